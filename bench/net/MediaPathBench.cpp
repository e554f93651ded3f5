// The real datagram path of an encoded frame against the raw cm256 encode of the same blocks:
// SendEncodedFrame (parity plan, numbering, CutMediaGroup into datagram buffers) and the pacer's
// EnqueueVideoFrame, with the pacer's sender running (its send does nothing) so that sent groups
// go back to the pool as they do when streaming.
//
// BM_MediaPath/<frame>/pooled: the buffers come from the pacer's pool, as the plug-in does.
// BM_MediaPath/<frame>/fresh: every datagram in a buffer of its own (a route without a pool), the
// cutting as it was before the pool.
// BM_RawCm256Parity/<frame>: cm256 alone on the same data and parity blocks as the path.
// Each reports `allocs_per_datagram`: heap allocations during the timed loop over the datagrams
// queued, on every thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "net/MediaPacket.h"
#include "net/Pacer.h"
#include "net/RawCm256.h"
#include "transmit/MediaOutput.h"
#include "transmit/VideoParity.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}  // namespace

// Counts every allocation of the program (Google Benchmark's own happen outside the timed loops).
void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace Glasswing;

constexpr size_t kChunk = 1440;

struct FrameCase {
  const char* label;
  size_t bytes;
  bool keyframe;
};
constexpr FrameCase kKeyframe{"keyframe_200KB", 200'000, true};
constexpr FrameCase kPFrame{"pframe_20KB", 20'000, false};

// The hub as the path sees it, over a pacer of its own.
class BenchRoute final : public IMediaRoute {
 public:
  explicit BenchRoute(bool pooled) : pooled_(pooled) {
    pacer_.SetBitrate(4'000'000'000u);
    pacer_.Start([this](const uint8_t*, size_t) { return Sent(); }, nullptr);
  }
  ~BenchRoute() override { pacer_.Stop(); }

  bool PeerKnown() const override { return true; }
  size_t FragmentPayload() const override { return kChunk; }
  uint16_t NextVideoFrameNumber() override { return frame_.fetch_add(1); }
  uint32_t ReserveVideoSequence(uint32_t count) override { return sequence_.fetch_add(count); }
  uint16_t NextAudioFrameNumber() override { return 0; }
  uint32_t ReserveAudioSequence(uint32_t count) override { return count; }
  void EnqueueVideoFrame(Pacer::Datagrams datagrams, bool keyframe, const void* key) override {
    pacer_.EnqueueVideoFrame(std::move(datagrams), keyframe, key);
  }
  void EnqueueAudioFrame(Pacer::Datagrams datagrams) override {
    pacer_.EnqueueAudioFrame(std::move(datagrams));
  }
  Pacer::Datagrams TakeDatagrams(size_t count) override {
    return pooled_ ? pacer_.TakeDatagrams(count) : Pacer::Datagrams{};
  }

  // Waits until the sender has sent `datagrams` in all, so the groups are back in the pool.
  void WaitForSent(uint64_t datagrams) {
    while (sent_.load() < datagrams) std::this_thread::yield();
  }
  uint64_t Unsent(uint64_t queued) const { return queued - sent_.load(); }
  uint64_t Dropped() const { return pacer_.GetBacklog().totalDropped; }

 private:
  bool Sent() {
    sent_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  const bool pooled_;
  std::atomic<uint16_t> frame_{0};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint64_t> sent_{0};
  Pacer pacer_;
};

void BM_MediaPath(benchmark::State& state, FrameCase c, bool pooled) {
  const auto frame = Bench::RandomFrame(c.bytes);
  BenchRoute route(pooled);
  int key = 0;
  uint64_t queued = 0;
  // Warm up: the pool fills with what a few frames need.
  for (int i = 0; i < 8; ++i) {
    queued += SendEncodedFrame(route, &key, frame.data(), frame.size(), c.keyframe, 0).datagrams;
    route.WaitForSent(queued);
  }
  const uint64_t before = gAllocations.load();
  uint64_t datagrams = 0;
  for (auto _ : state) {
    const VideoSendResult r =
        SendEncodedFrame(route, &key, frame.data(), frame.size(), c.keyframe, 0);
    datagrams += r.datagrams;
    // A stream leaves time for the sender; should it fall two frames behind here, it catches up
    // outside the measurement rather than have the queue evict.
    if (route.Unsent(queued + datagrams) > 2 * r.datagrams) {
      state.PauseTiming();
      route.WaitForSent(queued + datagrams);
      state.ResumeTiming();
    }
  }
  const uint64_t allocations = gAllocations.load() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["datagrams"] = static_cast<double>(datagrams) / state.iterations();
  state.counters["allocs_per_datagram"] =
      static_cast<double>(allocations) / static_cast<double>(datagrams);
  state.counters["dropped"] = static_cast<double>(route.Dropped());
}

void BM_RawCm256Parity(benchmark::State& state, FrameCase c) {
  const VideoFramePlan plan = PlanVideoFrame(c.bytes, kChunk);
  Bench::RunRawCm256Encode(state, Bench::RandomFrame(c.bytes), plan.dataFragments, plan.parity,
                           kChunk);
}

BENCHMARK_CAPTURE(BM_RawCm256Parity, keyframe_200KB, kKeyframe);
BENCHMARK_CAPTURE(BM_RawCm256Parity, pframe_20KB, kPFrame);
BENCHMARK_CAPTURE(BM_MediaPath, keyframe_200KB / pooled, kKeyframe, true);
BENCHMARK_CAPTURE(BM_MediaPath, pframe_20KB / pooled, kPFrame, true);
BENCHMARK_CAPTURE(BM_MediaPath, keyframe_200KB / fresh, kKeyframe, false);
BENCHMARK_CAPTURE(BM_MediaPath, pframe_20KB / fresh, kPFrame, false);

void Summary(const GlasswingBench::RatioReporter& r) {
  std::printf(
      "\nThe datagram path (SendEncodedFrame + the pacer's enqueue) against cm256 alone on the "
      "same blocks (same run, fastest of %d repetitions; C = %zu, the path's own parity)\n",
      r.Repetitions("BM_MediaPath/keyframe_200KB / pooled"), kChunk);
  std::printf("%-16s %10s %10s %9s %12s %10s %9s %12s\n", "frame", "cm256 us", "pooled us", "ratio",
              "allocs/dgram", "fresh us", "ratio", "allocs/dgram");
  for (const FrameCase& c : {kKeyframe, kPFrame}) {
    const std::string label = c.label;
    const double raw = r.SecondsPerIteration("BM_RawCm256Parity/" + label);
    const std::string pooled = "BM_MediaPath/" + label + " / pooled";
    const std::string fresh = "BM_MediaPath/" + label + " / fresh";
    const double p = r.SecondsPerIteration(pooled);
    const double f = r.SecondsPerIteration(fresh);
    if (raw <= 0 || p <= 0 || f <= 0) continue;
    std::printf("%-16s %10.2f %10.2f %9.3f %12.3f %10.2f %9.3f %12.3f\n", c.label, raw * 1e6,
                p * 1e6, p / raw, r.Counter(pooled, "allocs_per_datagram"), f * 1e6, f / raw,
                r.Counter(fresh, "allocs_per_datagram"));
  }
}
const bool kSummary = GlasswingBench::RegisterSummary(&Summary);

}  // namespace
