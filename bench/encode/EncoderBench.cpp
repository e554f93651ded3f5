// The platform encoder at live sizes and rates.
//
// BM_EncoderLive: frames submitted at the stream's frame rate, as the host plays. Reports the
// encode latency (EncodeBGRA called -> access unit delivered) at p50/p99, the time the caller's
// thread is held inside EncodeBGRA at p50/p99, and the output rate.
// BM_EncoderSustained: frames submitted back to back; fps is the highest rate the encoder keeps.
// BM_EncoderThreads: the sustained rate at 1080p for a range of codec thread bounds (the bound the
// stand-in uses is picked from it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "TexturedFrames.h"
#include "encode/HWEncoder.h"
#include "videotoolbox/VTStandIn.h"

namespace {

using Glasswing::HWEncoder;
using Glasswing::IHardwareEncoder;
using Clock = std::chrono::steady_clock;

struct Shape {
  int width, height, fps;
  uint32_t bitrateBps;
};

// The indexes match the size argument in Cases and the sizes array in PrintTable, so the three
// must change together; any other index falls to 2160p30.
Shape ShapeFor(int index) {
  switch (index) {
    case 0:
      return {1280, 720, 60, 8000000};
    case 1:
      return {1920, 1080, 60, 15000000};
    default:
      return {3840, 2160, 30, 40000000};
  }
}

// Nearest-rank percentile on a sorted copy, so the result is a measured value and not an
// interpolation. For 180 samples p99 takes ceil(178.2) - 1 = index 178, the second largest, and
// p50 takes index 89.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(std::ceil(p * values.size())) - 1);
  return values[index];
}

struct Delivery {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> submitted;  // by pts (the frame index)
  std::vector<double> latencyMs;
  size_t delivered = 0;
  Clock::time_point last;
};

// Shared body of the three benchmarks: warms a session with one frame, submits `frames` pictures,
// paced or back to back, and turns the times into counters. `frames` must equal the iteration
// count, because it sizes the table of submission times and the loop indexes that table without a
// check.
void Run(benchmark::State& state, IHardwareEncoder::Codec codec, const Shape& shape, bool paced,
         int frames) {
  const auto pictures = Glasswing::Bench::TexturedFrames(shape.width, shape.height, 8);
  HWEncoder encoder;
  Delivery delivery;
  // One slot more than the measured frames: the warm-up frame uses pts = frames, so its index
  // stays in range and shares no slot with a measured frame.
  delivery.submitted.resize(static_cast<size_t>(frames) + 1);
  encoder.SetCallback([&](const uint8_t*, size_t, bool, uint64_t pts) {
    // Read before taking the lock, so that waiting for the mutex does not count as encode latency.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(delivery.mutex);
    if (pts < delivery.submitted.size()) {
      delivery.latencyMs.push_back(
          std::chrono::duration<double, std::milli>(now - delivery.submitted[pts]).count());
    }
    ++delivery.delivered;
    delivery.last = now;
    delivery.changed.notify_all();
  });
  encoder.SetCodec(codec);
  encoder.SetGopMode(shape.fps);
  if (!encoder.Configure(shape.width, shape.height, shape.bitrateBps, shape.fps)) {
    state.SkipWithError("Configure failed");
    return;
  }
  // Warm the session up (codec start, first keyframe) outside the measurement.
  encoder.EncodeBGRA(pictures[0].data(), shape.width, shape.height, shape.width * 4, frames);
  {
    std::unique_lock<std::mutex> lock(delivery.mutex);
    delivery.changed.wait(lock, [&] { return delivery.delivered >= 1; });
    // The warm-up's delivery is wiped once it has arrived: its latency came from a slot that was
    // never stamped, and a count left at 1 would end the final wait one frame early.
    delivery.delivered = 0;
    delivery.latencyMs.clear();
  }

  std::vector<double> heldMs;
  const auto interval = std::chrono::nanoseconds(1000000000LL / shape.fps);
  const auto start = Clock::now();
  int index = 0;
  for (auto _ : state) {
    // Deadlines are absolute, so a late frame does not shift those after it: at 60 fps frame 90 is
    // due about 1.5 s after the start. When the deadline has passed, the sleep returns at once.
    if (paced) std::this_thread::sleep_until(start + interval * index);
    const auto before = Clock::now();
    {
      // Stamped before the call, since the callback may run before EncodeBGRA returns. The lock is
      // released first because the callback takes the same mutex.
      std::lock_guard<std::mutex> lock(delivery.mutex);
      delivery.submitted[static_cast<size_t>(index)] = before;
    }
    encoder.EncodeBGRA(pictures[index % pictures.size()].data(), shape.width, shape.height,
                       shape.width * 4, static_cast<uint64_t>(index));
    heldMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    ++index;
  }
  {
    std::unique_lock<std::mutex> lock(delivery.mutex);
    delivery.changed.wait(lock, [&] { return delivery.delivered >= static_cast<size_t>(index); });
  }
  // Measured to the last delivery, not the last submission. A paced run of 180 frames at 60 fps
  // submits its last one at 2.98 s, so fps reads slightly above 60 unless that frame's latency
  // exceeds one interval.
  const double seconds = std::chrono::duration<double>(delivery.last - start).count();
  encoder.Shutdown();

  state.counters["lat_p50_ms"] = Percentile(delivery.latencyMs, 0.50);
  state.counters["lat_p99_ms"] = Percentile(delivery.latencyMs, 0.99);
  state.counters["held_p50_ms"] = Percentile(heldMs, 0.50);
  state.counters["held_p99_ms"] = Percentile(heldMs, 0.99);
  state.counters["fps"] = seconds > 0 ? index / seconds : 0;
  state.SetLabel(encoder.Description());
}

void BM_EncoderLive(benchmark::State& state) {
  const auto codec = static_cast<IHardwareEncoder::Codec>(state.range(0));
  const Shape shape = ShapeFor(static_cast<int>(state.range(1)));
  Run(state, codec, shape, true, static_cast<int>(state.max_iterations));
}

void BM_EncoderSustained(benchmark::State& state) {
  const auto codec = static_cast<IHardwareEncoder::Codec>(state.range(0));
  const Shape shape = ShapeFor(static_cast<int>(state.range(1)));
  Run(state, codec, shape, false, static_cast<int>(state.max_iterations));
}

void BM_EncoderThreads(benchmark::State& state) {
  // The thread bound outlives this run, so it is set before Run creates its encoder and put back
  // for the benchmarks that follow.
  const int previous = VTStandIn::MaxEncoderThreads();
  VTStandIn::SetMaxEncoderThreads(static_cast<int>(state.range(1)));
  Run(state, static_cast<IHardwareEncoder::Codec>(state.range(0)), ShapeFor(1), false,
      static_cast<int>(state.max_iterations));
  VTStandIn::SetMaxEncoderThreads(previous);
}

// Codec (1 = H.264, 0 = HEVC) x size (0 = 720p60, 1 = 1080p60, 2 = 2160p30).
void Cases(benchmark::internal::Benchmark* b) {
  for (int codec : {1, 0}) {
    for (int size : {0, 1, 2}) b->Args({codec, size});
  }
  b->ArgNames({"h264", "size"});
}

BENCHMARK(BM_EncoderLive)
    ->Apply(Cases)
    ->Iterations(180)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncoderSustained)
    ->Apply(Cases)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncoderThreads)
    ->ArgsProduct({{1, 0}, {1, 2, 4, 6, 8, 12, 16}})
    ->ArgNames({"h264", "threads"})
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One line per live and sustained run, figures only.
void PrintTable(const GlasswingBench::RatioReporter& reporter) {
  const char* sizes[] = {"720p60", "1080p60", "2160p30"};
  std::printf("\nencoder            fps   lat p50 / p99 ms   held p50 / p99 ms\n");
  for (const char* kind : {"Live", "Sustained"}) {
    for (int codec : {1, 0}) {
      for (int size = 0; size < 3; ++size) {
        // Rebuilds the name the library gives a run: arguments with their ArgNames, the fixed
        // iterations, then real_time. Changing any of these in the registrations without this
        // string makes the lookup miss, and the row vanishes through the NaN check below.
        const std::string name = std::string("BM_Encoder") + kind +
                                 "/h264:" + std::to_string(codec) +
                                 "/size:" + std::to_string(size) +
                                 "/iterations:" + (kind[0] == 'L' ? "180" : "120") + "/real_time";
        const double fps = reporter.Counter(name, "fps");
        if (std::isnan(fps)) continue;
        std::printf("%-9s %-5s %-7s %6.1f  %7.1f / %7.1f  %7.1f / %7.1f\n", kind,
                    codec == 1 ? "H.264" : "HEVC", sizes[size], fps,
                    reporter.Counter(name, "lat_p50_ms"), reporter.Counter(name, "lat_p99_ms"),
                    reporter.Counter(name, "held_p50_ms"), reporter.Counter(name, "held_p99_ms"));
      }
    }
  }
}

const bool kTableRegistered = GlasswingBench::RegisterSummary(PrintTable);

}  // namespace
