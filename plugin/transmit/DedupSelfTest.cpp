/*
 * Runs seven threads against two shared records and reports whether a copied frame was torn. Five
 * of them set, copy and clear the announcement record under one mutex; the other two write and
 * copy a frame under a second one. Run starts them through Crew, lets them work until letRun
 * returns, joins them, and only then reads the counters for its result. The verdict rests on the
 * frame copies alone; the announcement threads add load and operations.
 */
#include "transmit/DedupSelfTest.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace Glasswing {
namespace {

// What the announcement mutex guards in an instance: the last stream information and encoder
// description sent.
struct Cluster {
  std::recursive_mutex mutex;
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  std::string text;
};

constexpr size_t kInitialFrameBytes = 8192;
constexpr size_t kOddFrameBytes = 4096;
constexpr size_t kEvenFrameBytes = 12288;

// Stops and joins whatever threads were started, also when starting one more throws.
class Crew {
 public:
  explicit Crew(std::atomic<bool>& stop) : stop_(stop) {}
  ~Crew() { StopAndJoin(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  template <typename F>
  void Start(F body) {
    threads_.emplace_back(std::move(body));
  }
  void StopAndJoin() {
    // The flag goes up before the first join, or the loops would not end. The joinable test lets
    // the destructor repeat this after Run's explicit call.
    stop_.store(true);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::atomic<bool>& stop_;
  std::vector<std::thread> threads_;
};

}  // namespace

DedupSelfTest::DedupSelfTest() : DedupSelfTest(Functions{}) {}

DedupSelfTest::DedupSelfTest(Functions functions) : f_(std::move(functions)) {
  if (!f_.writeFrame) {
    f_.writeFrame = [](std::vector<uint8_t>& frame, uint8_t fill) {
      // The size follows the parity of the fill, so fills 1, 2 and 3 resize the frame to 4096,
      // 12288 and 4096 bytes while the reader keeps copying it.
      frame.resize(fill % 2 == 1 ? kOddFrameBytes : kEvenFrameBytes);
      std::fill(frame.begin(), frame.end(), fill);
    };
  }
  if (!f_.letRun) {
    f_.letRun = [](const Progress&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
  }
}

bool DedupSelfTest::Run(std::string& out) const {
  Cluster cluster;
  std::mutex frameMutex;
  std::vector<uint8_t> frame(kInitialFrameBytes, 0);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> ops{0};
  std::atomic<uint64_t> tornCopies{0};

  {
    // The inner scope ends the crew before the locals above, which the threads use by reference.
    Crew crew(stop);
    for (int k = 0; k < 2; ++k) {
      crew.Start([&, k] {
        const std::string text(static_cast<size_t>(40 + k), static_cast<char>('a' + k));
        while (!stop.load()) {
          {
            std::lock_guard lock(cluster.mutex);
            cluster.width = cluster.height = cluster.fps = k;
            cluster.text = text;
          }
          ops.fetch_add(1);
        }
      });
    }
    for (int r = 0; r < 2; ++r) {
      crew.Start([&] {
        std::string copy;
        while (!stop.load()) {
          {
            std::lock_guard lock(cluster.mutex);
            copy = cluster.text;
          }
          ops.fetch_add(1);
        }
      });
    }
    crew.Start([&] {
      while (!stop.load()) {
        {
          std::lock_guard lock(cluster.mutex);
          cluster.width = cluster.height = cluster.fps = 0;
          cluster.text.clear();
        }
        ops.fetch_add(1);
      }
    });
    crew.Start([&] {
      uint8_t fill = 1;
      while (!stop.load()) {
        {
          std::lock_guard lock(frameMutex);
          f_.writeFrame(frame, fill);
        }
        fill = fill == 255 ? 1 : static_cast<uint8_t>(fill + 1);
      }
    });
    crew.Start([&] {
      std::vector<uint8_t> copy;
      while (!stop.load()) {
        {
          std::lock_guard lock(frameMutex);
          // A supplied writeFrame may leave the frame empty, and front() on an empty copy would be
          // undefined, so this turn only counts as an operation.
          if (frame.empty()) {
            ops.fetch_add(1);
            continue;
          }
          copy = frame;
        }
        // The default writer fills a frame with one repeated byte, so a byte unlike the first
        // shows a mix of two writes. The scan works on the private copy, after the lock is
        // released.
        if (!std::all_of(copy.begin(), copy.end(), [&](uint8_t b) { return b == copy.front(); })) {
          tornCopies.fetch_add(1);
        }
        ops.fetch_add(1);
      }
    });
    f_.letRun(Progress{ops, tornCopies});
    crew.StopAndJoin();
  }

  out = "concurrent dedup+frame stress: " + std::to_string(ops.load()) +
        " ops, tornCopies=" + std::to_string(tornCopies.load()) + " (want 0)";
  return tornCopies.load() == 0;
}

}  // namespace Glasswing
