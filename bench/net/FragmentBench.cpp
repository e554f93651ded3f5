// FragmentAndSend against its two baselines on the same frame: a raw cm256 encode of the same
// padded blocks, and a plain memcpy of the frame. The summary prints our overhead beyond the raw
// encode as a ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "net/MediaPacket.h"
#include "net/RawCm256.h"

namespace {

using namespace Glasswing;

constexpr size_t kFragment = 1440;

struct FrameCase {
  const char* label;
  size_t bytes;
};
constexpr FrameCase kKeyframe{"keyframe_200KB", 200'000};
constexpr FrameCase kPFrame{"pframe_20KB", 20'000};

// Rounds up, so a partial last fragment still counts: 200,000 bytes give (200,000 + 1,439) / 1,440
// = 139 fragments, and 20,000 bytes give 14.
size_t DataFragments(size_t bytes) { return (bytes + kFragment - 1) / kFragment; }
// 20 % parity, rounded up.
uint8_t Parity(size_t bytes) {
  // 139 data fragments give (2,780 + 99) / 100 = 28 parity blocks, and 14 give 3. A larger frame
  // case must keep the result within 255, the limit of uint8_t.
  return static_cast<uint8_t>((DataFragments(bytes) * 20 + 99) / 100);
}

void BM_Memcpy(benchmark::State& state, FrameCase c) {
  const auto frame = Bench::RandomFrame(c.bytes);
  std::vector<uint8_t> out(c.bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size());
    // Letting the pointer escape and then clobbering memory makes the compiler assume the copy is
    // read, so it cannot drop the memcpy.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

// Block size and parity count are the ones BM_FragmentAndSend passes, so the time between the two
// is what fragmenting adds to the encode.
void BM_RawCm256Encode(benchmark::State& state, FrameCase c) {
  Bench::RunRawCm256Encode(state, Bench::RandomFrame(c.bytes), DataFragments(c.bytes),
                           Parity(c.bytes), kFragment);
}

// `parity` and `sendTime` each switch one part of the work on or off, so comparing a variant with
// the full run shows what that part costs.
void BM_FragmentAndSend(benchmark::State& state, FrameCase c, bool parity, bool sendTime) {
  const auto frame = Bench::RandomFrame(c.bytes);
  const uint8_t p = parity ? Parity(c.bytes) : 0;
  // The cheapest sink that still looks at every datagram: the measurement is of our own code.
  size_t emitted = 0;
  const PacketSink sink = [&emitted](const uint8_t* data, size_t length) {
    benchmark::DoNotOptimize(data[length - 1]);
    emitted += length;
  };
  uint32_t sequence = 0;
  for (auto _ : state) {
    if (!FragmentAndSend(PacketType::Video, true, p, 1, sequence, 0, frame.data(), frame.size(),
                         kFragment, sink, sendTime)) {
      state.SkipWithError("FragmentAndSend failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["datagrams"] = static_cast<double>(FragmentCount(c.bytes, kFragment, p));
  benchmark::DoNotOptimize(emitted);
}

// The capture name must equal the case's label, with _notrailer or _noparity added for the
// variants, because Summary builds its lookups from the label.
BENCHMARK_CAPTURE(BM_Memcpy, keyframe_200KB, kKeyframe);
BENCHMARK_CAPTURE(BM_Memcpy, pframe_20KB, kPFrame);
BENCHMARK_CAPTURE(BM_RawCm256Encode, keyframe_200KB, kKeyframe);
BENCHMARK_CAPTURE(BM_RawCm256Encode, pframe_20KB, kPFrame);
BENCHMARK_CAPTURE(BM_FragmentAndSend, keyframe_200KB, kKeyframe, true, true);
BENCHMARK_CAPTURE(BM_FragmentAndSend, pframe_20KB, kPFrame, true, true);
// Without the sendTime trailer: what the per-datagram clock read costs.
BENCHMARK_CAPTURE(BM_FragmentAndSend, keyframe_200KB_notrailer, kKeyframe, true, false);
BENCHMARK_CAPTURE(BM_FragmentAndSend, pframe_20KB_notrailer, kPFrame, true, false);
BENCHMARK_CAPTURE(BM_FragmentAndSend, keyframe_200KB_noparity, kKeyframe, false, true);
BENCHMARK_CAPTURE(BM_FragmentAndSend, pframe_20KB_noparity, kPFrame, false, true);

void Summary(const GlasswingBench::RatioReporter& r) {
  std::printf(
      "\nFragmentAndSend against its baselines (same run, fastest of %d repetitions; "
      "C = %zu, 20%% parity)\n",
      r.Repetitions("BM_FragmentAndSend/keyframe_200KB"), kFragment);
  std::printf("%-16s %10s %10s %11s %10s %12s %13s %16s\n", "frame", "memcpy us", "encode us",
              "fragment us", "frag MB/s", "frag/encode", "overhead>enc", "w/o trailer");
  for (const FrameCase& c : {kKeyframe, kPFrame}) {
    const std::string label = c.label;
    const double copy = r.SecondsPerIteration("BM_Memcpy/" + label);
    const double encode = r.SecondsPerIteration("BM_RawCm256Encode/" + label);
    const double fragment = r.SecondsPerIteration("BM_FragmentAndSend/" + label);
    const double bare = r.SecondsPerIteration("BM_FragmentAndSend/" + label + "_notrailer");
    // An absent run reads as -1, so a benchmark that was filtered out or failed drops the row
    // instead of yielding a meaningless ratio.
    if (copy <= 0 || encode <= 0 || fragment <= 0 || bare <= 0) continue;
    // With encode at 100 us and fragment at 112 us, frag/encode is 1.120 and overhead>enc is
    // 12.0%. The last column applies the same formula to the run without the trailer. The rate is
    // in decimal megabytes of frame data per second.
    std::printf("%-16s %10.2f %10.2f %11.2f %10.1f %12.3f %12.1f%% %15.1f%%\n", c.label, copy * 1e6,
                encode * 1e6, fragment * 1e6, static_cast<double>(c.bytes) / fragment / 1e6,
                fragment / encode, (fragment - encode) / encode * 100.0,
                (bare - encode) / encode * 100.0);
  }
  // A loop of its own, since this comparison needs just the memcpy and noparity runs and still
  // prints when the encode runs were filtered out.
  for (const FrameCase& c : {kKeyframe, kPFrame}) {
    const std::string label = c.label;
    const double copy = r.SecondsPerIteration("BM_Memcpy/" + label);
    const double plain = r.SecondsPerIteration("BM_FragmentAndSend/" + label + "_noparity");
    if (copy <= 0 || plain <= 0) continue;
    std::printf("%-16s without parity: %.2f us = %.2f x memcpy\n", c.label, plain * 1e6,
                plain / copy);
  }
}
const bool kSummary = GlasswingBench::RegisterSummary(&Summary);

}  // namespace
