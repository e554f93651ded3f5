// What the platform encoder costs beyond the codec: EncodeBGRA against plain libx264 with libyuv's
// BGRA-to-I420 conversion, on the same frames with the same codec settings.
//
// BM_EncodeBGRA: one frame through HWEncoder (the caller's copy into the session's pixel buffer
// with its premultiply, the hand-over to the session's thread, conversion, encode, sample buffer,
// Annex-B output), waiting for its access unit before the next frame; `caller_us` is the part the
// caller's thread spends inside EncodeBGRA.
// BM_X264Libyuv: the same frame converted by libyuv::ARGBToI420 and encoded by the session's own
// x264 backend, opened with the settings the HWEncoder's session gave its codec, on the caller's
// thread.
// The summary prints EncodeBGRA's time over the baseline's for each size.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "TexturedFrames.h"
#include "encode/HWEncoder.h"
#include "videotoolbox/CodecBackend.h"
#include "videotoolbox/VTStandIn.h"

namespace {

using Glasswing::HWEncoder;
using Glasswing::IHardwareEncoder;
using Clock = std::chrono::steady_clock;

struct Size {
  const char* label;
  int width, height, fps;
  uint32_t bitrateBps;
};
constexpr Size kSizes[] = {{"720p60", 1280, 720, 60, 8000000},
                           {"1080p60", 1920, 1080, 60, 15000000}};
constexpr int kFrames = 8;

// An H.264 encoder as the instance sets one up for a phone: GOP of one second, bit rate mode.
bool ConfigureLikeTheInstance(HWEncoder& encoder, const Size& size) {
  encoder.SetCodec(IHardwareEncoder::Codec::H264);
  encoder.SetGopMode(size.fps);
  return encoder.Configure(size.width, size.height, size.bitrateBps, size.fps);
}

struct Delivered {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
  size_t bytes = 0;
};

void BM_EncodeBGRA(benchmark::State& state, Size size) {
  const auto frames = Glasswing::Bench::TexturedFrames(size.width, size.height, kFrames);
  HWEncoder encoder;
  Delivered delivered;
  encoder.SetCallback([&](const uint8_t*, size_t length, bool, uint64_t) {
    std::lock_guard<std::mutex> lock(delivered.mutex);
    ++delivered.count;
    delivered.bytes += length;
    delivered.changed.notify_all();
  });
  if (!ConfigureLikeTheInstance(encoder, size)) {
    state.SkipWithError("Configure failed");
    return;
  }
  const int stride = size.width * 4;
  uint64_t submitted = 0;
  double callerSeconds = 0;
  for (auto _ : state) {
    const auto& frame = frames[submitted % kFrames];
    const auto before = Clock::now();
    encoder.EncodeBGRA(frame.data(), size.width, size.height, stride, submitted);
    callerSeconds += std::chrono::duration<double>(Clock::now() - before).count();
    ++submitted;
    std::unique_lock<std::mutex> lock(delivered.mutex);
    delivered.changed.wait(lock, [&] { return delivered.count >= submitted; });
  }
  encoder.Shutdown();
  state.counters["caller_us"] = callerSeconds / static_cast<double>(state.iterations()) * 1e6;
  state.counters["bytes"] = static_cast<double>(delivered.bytes) / static_cast<double>(submitted);
}

void BM_X264Libyuv(benchmark::State& state, Size size) {
  const auto frames = Glasswing::Bench::TexturedFrames(size.width, size.height, kFrames);
  VTStandIn::EncoderSettings settings;
  {
    HWEncoder reference;
    if (!ConfigureLikeTheInstance(reference, size) ||
        !VTStandIn::NewestSessionSettings(&settings)) {
      state.SkipWithError("no reference session");
      return;
    }
  }
  auto backend = VTStandIn::CreateX264Backend();
  std::string error;
  if (!backend->Open(settings, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> y(static_cast<size_t>(size.width) * size.height);
  std::vector<uint8_t> u(y.size() / 4), v(y.size() / 4);
  const VTStandIn::I420Picture picture{{y.data(), u.data(), v.data()},
                                       {size.width, size.width / 2, size.width / 2}};
  int64_t sequence = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto& frame = frames[sequence % kFrames];
    libyuv::ARGBToI420(frame.data(), size.width * 4, y.data(), size.width, u.data(), size.width / 2,
                       v.data(), size.width / 2, size.width, size.height);
    VTStandIn::EncodedFrame out;
    if (!backend->Encode(picture, sequence, sequence == 0, -1, &out)) {
      state.SkipWithError("encode failed");
      break;
    }
    bytes += out.data.size();
    ++sequence;
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(sequence);
}

void Register() {
  for (const Size& size : kSizes) {
    benchmark::RegisterBenchmark((std::string("BM_EncodeBGRA/") + size.label).c_str(),
                                 BM_EncodeBGRA, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_X264Libyuv/") + size.label).c_str(),
                                 BM_X264Libyuv, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

void Summary(const GlasswingBench::RatioReporter& r) {
  std::printf(
      "\nEncodeBGRA against libx264 + libyuv, same settings and frames (H.264, GOP 1 s; same run, "
      "fastest of %d repetitions)\n",
      r.Repetitions("BM_EncodeBGRA/720p60/real_time"));
  std::printf("%-8s %12s %14s %10s %12s\n", "size", "x264+yuv ms", "EncodeBGRA ms", "ratio",
              "caller us");
  for (const Size& size : kSizes) {
    const std::string label = size.label;
    const double ours = r.SecondsPerIteration("BM_EncodeBGRA/" + label + "/real_time");
    const double base = r.SecondsPerIteration("BM_X264Libyuv/" + label + "/real_time");
    if (ours <= 0 || base <= 0) continue;
    std::printf("%-8s %12.3f %14.3f %10.3f %12.0f\n", size.label, base * 1e3, ours * 1e3,
                ours / base, r.Counter("BM_EncodeBGRA/" + label + "/real_time", "caller_us"));
  }
}

const bool kRegistered = (Register(), GlasswingBench::RegisterSummary(&Summary));

}  // namespace
