// The pacer against a loopback UDP sink: achieved rate against the configured one at 15, 100 and
// 300 Mbit/s over a few seconds, and the spread of the gaps between bursts. The producer keeps the
// queue from running dry (and from overflowing), as an encoder at a higher rate would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "net/Pacer.h"

namespace {

using namespace Glasswing;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 3.0;
constexpr size_t kDatagram = 1462;      // a full data fragment at C = 1440
constexpr size_t kFrameDatagrams = 40;  // about 58 KB per frame group
// Sends closer together than this belong to one burst (one wake-up of the sender).
constexpr int64_t kBurstGapNanos = 20'000;

// Receives and counts everything sent to 127.0.0.1:port on its own thread.
class UdpSink {
 public:
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back for the
  // sender. The thread starts last, once the socket is bound and addr_ is filled.
  UdpSink() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
    thread_ = std::thread([this] { Run(); });
  }
  // Joins before closing, as the thread uses fd_ until it sees stop_. The 50 ms poll timeout
  // bounds that wait when nothing arrives.
  ~UdpSink() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  const sockaddr_in& Address() const { return addr_; }
  uint64_t ReceivedBytes() const { return received_.load(); }

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      // Drains what is queued after one wake-up; with MSG_DONTWAIT recv returns -1 on an empty
      // socket and control goes back to poll.
      while (true) {
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        received_.fetch_add(static_cast<uint64_t>(n));
      }
    }
  }
  int fd_ = -1;
  sockaddr_in addr_{};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

// Picks the sample nearest to position p * (n - 1), halves rounded up, without interpolation: for
// 4 values p50 gives 1.5 + 0.5 = index 2, the third smallest.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

void BM_PacerRate(benchmark::State& state) {
  const auto mbps = static_cast<uint32_t>(state.range(0));
  // A 32-bit product, so rates up to 4,294 Mbit/s fit.
  const uint32_t bps = mbps * 1'000'000u;
  UdpSink sink;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  connect(fd, reinterpret_cast<const sockaddr*>(&sink.Address()), sizeof(sockaddr_in));

  std::vector<int64_t> stamps;
  uint64_t sentBytes = 0;
  uint64_t failed = 0;
  uint64_t dropped = 0;
  for (auto _ : state) {
    stamps.clear();
    // Room for half as many sends again as the rate needs, so that the vector does not reallocate
    // on the sender thread and widen a gap: at 300 Mbit/s, 112,500,000 / 1462 * 1.5 + 1024 =
    // 116,448 entries.
    stamps.reserve(static_cast<size_t>(bps / 8.0 * kSeconds / kDatagram * 1.5) + 1024);
    sentBytes = 0;
    failed = 0;
    Pacer pacer;
    pacer.SetBitrate(bps);
    // Runs on the sender thread only; read after Stop has joined it.
    const Pacer::SendFn send = [&](const uint8_t* data, size_t length) {
      const bool ok = ::send(fd, data, length, 0) == static_cast<ssize_t>(length);
      // Failed sends are stamped too, so bursts and gaps describe the pacer's attempts, while
      // sentBytes counts just the complete ones.
      stamps.push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
              .count());
      if (ok) {
        sentBytes += length;
      } else {
        ++failed;
      }
      return ok;
    };
    pacer.Start(send, send);
    const Pacer::Datagrams frame(kFrameDatagrams, Pacer::Datagram(kDatagram, 0x5A));
    const auto end = Clock::now() + std::chrono::duration<double>(kSeconds);
    while (Clock::now() < end) {
      // Tops the queue up to three groups. One group is 40 * 1462 = 58,480 bytes and lasts 1.56 ms
      // at 300 Mbit/s, so the 0.5 ms sleep leaves a margin before the queue runs dry.
      if (pacer.GetBacklog().videoFrames < 3) {
        pacer.EnqueueVideoFrame(frame, true, &sink);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    dropped = pacer.GetBacklog().totalDropped;
    pacer.Stop();
    // Manual time is the nominal length of the run; the achieved rate comes from the stamps.
    state.SetIterationTime(kSeconds);
  }
  close(fd);

  // Rate over the sends after the first: the bucket starts empty, so there is no opening burst.
  std::vector<double> gaps;
  // The first send opens a burst and each gap of 20 us or more opens another. Sends at 0, 5, 10,
  // 100 and 104 us make two bursts, 2.5 datagrams per burst and a single recorded gap of 90 us.
  size_t bursts = 1;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const int64_t gap = stamps[i] - stamps[i - 1];
    if (gap >= kBurstGapNanos) {
      gaps.push_back(static_cast<double>(gap) / 1000.0);
      ++bursts;
    }
  }
  const double span =
      stamps.size() > 1 ? static_cast<double>(stamps.back() - stamps.front()) / 1e9 : 0;
  // A run of n sends spans n - 1 intervals, so one datagram's bytes are left out: three datagrams
  // at 0, 1 and 2 ms count as 2 * 1462 * 8 bits in 2 ms, or 11.7 Mbit/s. Counting all three would
  // read 17.5.
  const double achieved = span > 0 ? static_cast<double>(sentBytes - kDatagram) * 8.0 / span : 0;
  double mean = 0;
  for (double g : gaps) mean += g;
  mean = gaps.empty() ? 0 : mean / static_cast<double>(gaps.size());
  double var = 0;
  for (double g : gaps) var += (g - mean) * (g - mean);
  const double stddev = gaps.empty() ? 0 : std::sqrt(var / static_cast<double>(gaps.size()));

  state.counters["set_Mbps"] = mbps;
  state.counters["achieved_Mbps"] = achieved / 1e6;
  state.counters["achieved_vs_set"] = achieved / bps;
  state.counters["received_vs_sent"] =
      sentBytes > 0 ? static_cast<double>(sink.ReceivedBytes()) / static_cast<double>(sentBytes)
                    : 0;
  state.counters["datagrams_per_burst"] =
      static_cast<double>(stamps.size()) / static_cast<double>(bursts);
  state.counters["gap_mean_us"] = mean;
  state.counters["gap_sd_us"] = stddev;
  state.counters["gap_p10_us"] = Percentile(gaps, 0.10);
  state.counters["gap_p50_us"] = Percentile(gaps, 0.50);
  state.counters["gap_p90_us"] = Percentile(gaps, 0.90);
  state.counters["gap_p99_us"] = Percentile(gaps, 0.99);
  state.counters["gap_max_us"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  state.counters["failed_sends"] = static_cast<double>(failed);
  state.counters["dropped_groups"] = static_cast<double>(dropped);
}

// The single iteration matters: stamps and sentBytes restart with each pass while the sink's total
// runs on, so received_vs_sent compares equal spans for one pass only. The iteration count is also
// part of the name Summary looks up.
BENCHMARK(BM_PacerRate)
    ->Arg(15)
    ->Arg(100)
    ->Arg(300)
    ->Iterations(1)
    ->Repetitions(1)  // 3 s of wall time per rate is the measurement; repeats add nothing
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void Summary(const GlasswingBench::RatioReporter& r) {
  std::printf("\nPacer against a loopback UDP sink (%.0f s per rate, %zu-byte datagrams)\n",
              kSeconds, kDatagram);
  std::printf("%8s %12s %10s %10s %9s %9s %9s %9s %9s %8s\n", "set", "achieved", "ratio",
              "recv/sent", "dg/burst", "gap p10", "gap p50", "gap p90", "gap p99", "gap sd");
  // These rates must match the Arg values of BM_PacerRate. One that did not run has no counters,
  // reads as NaN and is skipped.
  for (int mbps : {15, 100, 300}) {
    // The reporter keys runs without "/repeats:N".
    const std::string name = "BM_PacerRate/" + std::to_string(mbps) + "/iterations:1/manual_time";
    const double achieved = r.Counter(name, "achieved_Mbps");
    if (std::isnan(achieved)) continue;
    std::printf("%5d Mb %9.3f Mb %10.5f %10.5f %9.2f %7.1fus %7.1fus %7.1fus %7.1fus %6.1fus\n",
                mbps, achieved, r.Counter(name, "achieved_vs_set"),
                r.Counter(name, "received_vs_sent"), r.Counter(name, "datagrams_per_burst"),
                r.Counter(name, "gap_p10_us"), r.Counter(name, "gap_p50_us"),
                r.Counter(name, "gap_p90_us"), r.Counter(name, "gap_p99_us"),
                r.Counter(name, "gap_sd_us"));
  }
}
const bool kSummary = GlasswingBench::RegisterSummary(&Summary);

}  // namespace
