// The whole transmit path at live sizes, as the host drives it: frames pushed in real time through
// the plug-in's callback table (PushVideo) into the real encoder, out through the hub and the pacer
// over loopback to the test phone, which rebuilds and decodes them. The phone behaves like the app:
// its settings snapshot as soon as it is in, and a receiver report every second, which drives the
// adaptive bitrate. The host plays on its own clock as the stand-in host does: frame n is due at
// start + n periods, and a push that returns after the next frame's time makes the host skip the
// frames whose time has passed.
//
// BM_EntryLive/W/H/FPS: 4 s of frames at the stream's rate after a 1 s warm-up (not counted).
//   lat_p50_ms / lat_p99_ms  push-to-arrival at the phone: the frame's pts (microseconds since the
//                            plug-in's epoch, which this process shares) to the arrival of its last
//                            datagram;
//   push_p50_us / push_p99_us / push_mean_us  the host thread's time inside PushVideo;
//   enc_share_pct            of that time, the share spent inside IHardwareEncoder::EncodeBGRA
//                            (the compression-session stand-in with its pixel-buffer copy);
//   ours_mean_us             the rest: the entry, the instance's frame path, the cached-frame copy;
//   enc_p50_ms / enc_p99_ms  the encoder's own time: EncodeBGRA called to its access unit out;
//   skips                    frames the host skipped (measured part);
//   delivered / decoded      frames at the phone.
//
// Binds the fixed media ports and the control port: run it in a network namespace of its own,
//   scripts/in-netns.sh build/bench/bench/bench_entry
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TexturedFrames.h"
#include "encode/IHardwareEncoder.h"
#include "foundation/HostInfo.h"
#include "foundation/PtsClock.h"
#include "net/InstallIdentity.h"
#include "net/TrustedPeers.h"
#include "oslog/OsLog.h"
#include "phone/DecodingSink.h"
#include "phone/PhoneMessages.h"
#include "phone/TestPhone.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "transmit/EntryServices.h"
#include "transmit/PluginEntry.h"
#include "transmit/SharedTransport.h"

namespace {

using namespace Glasswing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Time the host's push thread spends inside the encoder's EncodeBGRA, and each frame's time from
// EncodeBGRA to its access unit; everything else forwarded.
struct EncoderClock {
  std::atomic<std::thread::id> pushThread{};
  std::atomic<int64_t> encodeNs{0};
  std::atomic<int64_t> encodeCalls{0};
  std::atomic<bool> measuring{false};

  void Submitted(uint64_t pts) {
    if (!measuring.load()) return;
    std::lock_guard<std::mutex> lock(mutex);
    started[pts] = Clock::now();
  }
  void Delivered(uint64_t pts) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = started.find(pts);
    if (it == started.end()) return;
    latencyMs.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    started.erase(it);
  }
  std::vector<double> LatencyMs() {
    std::lock_guard<std::mutex> lock(mutex);
    return latencyMs;
  }

  std::mutex mutex;
  std::map<uint64_t, Clock::time_point> started;  // by pts
  std::vector<double> latencyMs;
};

class TimedEncoder final : public IHardwareEncoder {
 public:
  TimedEncoder(std::unique_ptr<IHardwareEncoder> inner, EncoderClock& clock)
      : inner_(std::move(inner)), clock_(clock) {}
  bool Configure(int w, int h, uint32_t bps, int fps) override {
    return inner_->Configure(w, h, bps, fps);
  }
  void Shutdown() override { inner_->Shutdown(); }
  bool Ready() const override { return inner_->Ready(); }
  int Width() const override { return inner_->Width(); }
  int Height() const override { return inner_->Height(); }
  int Fps() const override { return inner_->Fps(); }
  std::string Description() const override { return inner_->Description(); }
  void EncodeBGRA(const uint8_t* pixels, int width, int height, int stride, uint64_t pts) override {
    clock_.Submitted(pts);
    const auto start = Clock::now();
    inner_->EncodeBGRA(pixels, width, height, stride, pts);
    if (std::this_thread::get_id() == clock_.pushThread.load()) {
      clock_.encodeNs +=
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      ++clock_.encodeCalls;
    }
  }
  bool EncodeHostGpu(const HostGpuFrame& frame, uint64_t pts) override {
    return inner_->EncodeHostGpu(frame, pts);
  }
  void RequestKeyframe() override { inner_->RequestKeyframe(); }
  void SetBitrate(uint32_t bps) override { inner_->SetBitrate(bps); }
  uint32_t BitrateBps() const override { return inner_->BitrateBps(); }
  void SetPeakBitrate(uint32_t bps) override { inner_->SetPeakBitrate(bps); }
  void SetGopMode(int gop) override { inner_->SetGopMode(gop); }
  int GopSize() const override { return inner_->GopSize(); }
  void SetCodec(Codec codec) override { inner_->SetCodec(codec); }
  Codec GetCodec() const override { return inner_->GetCodec(); }
  void SetRateControlMode(RateControl mode, float quality) override {
    inner_->SetRateControlMode(mode, quality);
  }
  RateControl GetRateControl() const override { return inner_->GetRateControl(); }
  void TriggerEmergencyCompression(int frames) override {
    inner_->TriggerEmergencyCompression(frames);
  }
  void SetHardFrameCapBytes(uint32_t bytes) override { inner_->SetHardFrameCapBytes(bytes); }
  uint32_t HardFrameCapBytes() const override { return inner_->HardFrameCapBytes(); }
  void SetCallback(OutputCallback callback) override {
    if (!callback) {
      inner_->SetCallback(nullptr);
      return;
    }
    inner_->SetCallback([this, callback = std::move(callback)](const uint8_t* data, size_t size,
                                                               bool keyframe, uint64_t pts) {
      clock_.Delivered(pts);
      callback(data, size, keyframe, pts);
    });
  }
  std::unique_ptr<IHardwareEncoder> Clone(const Config& config) override {
    auto clone = inner_->Clone(config);
    return clone ? std::make_unique<TimedEncoder>(std::move(clone), clock_) : nullptr;
  }
  bool IsReady() const override { return inner_->IsReady(); }
  void ForceKeyframe() override { inner_->ForceKeyframe(); }

 private:
  std::unique_ptr<IHardwareEncoder> inner_;
  EncoderClock& clock_;
};

class BenchServices final : public IEntryServices {
 public:
  explicit BenchServices(EncoderClock& clock) : clock_(clock) {}
  void StartUpdateChecker(const fs::path&, const fs::path&) override {}
  void StopUpdateChecker() override {}
  void OpenSetupDialog(void*) override {}
  TransmitInstance::EncoderFactory EncoderFactory() override {
    return [this]() -> std::unique_ptr<IHardwareEncoder> {
      return std::make_unique<TimedEncoder>(IHardwareEncoder::Create(), clock_);
    };
  }

 private:
  EncoderClock& clock_;
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t k = static_cast<size_t>(
      std::clamp(q * static_cast<double>(v.size()) + 0.999999, 1.0, static_cast<double>(v.size())));
  return v[k - 1];
}

void BM_EntryLive(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int fps = static_cast<int>(state.range(2));
  const int warmupFrames = fps;
  const int measuredFrames = 4 * fps;

  // A private HOME: not advertised, the phone trusted as pairing would leave it.
  char pattern[] = "/tmp/gw-bench-entry-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path home = pattern;
  fs::create_directories(home / "Library" / "Application Support");
  setenv("HOME", home.c_str(), 1);
  SaveDiscoverable(false);
  TrustedPeer peer{"BENCH-PHONE", "Bench Phone", GenerateSessionToken(), "2025-05-01T09:30:00Z"};
  UpsertTrustedPeer(peer);

  EncoderClock encoderClock;
  BenchServices services(encoderClock);
  PluginEntry::SetServices(&services);
  HostKit::FakeHost host;
  tmModule table{};
  PluginEntry::TransmitEntry(kTmInterfaceVersion, 1, host.HostSuites(), &table);
  tmPluginInfo info{};
  table.Startup(host.StdParms(), &info);
  tmInstance inst{};
  inst.inTimelineID = 1;
  inst.inPlayID = 1;
  inst.inAudioChannelCount = 2;
  inst.inAudioSampleRate = 48000;
  inst.inVideoWidth = width;
  inst.inVideoHeight = height;
  inst.inVideoFrameDuration = PluginEntry::kTicksPerSecond / fps;
  HostKit::TimelineInfo timeline;
  timeline.ticksPerFrame = inst.inVideoFrameDuration;
  host.SequenceInfo().SetTimeline(inst.inTimelineID, timeline);
  if (table.CreateInstance(host.StdParms(), &inst) != 0) {
    state.SkipWithError("CreateInstance failed");
    return;
  }

  Phone::DecodingSink decoder;
  Phone::PhoneConfig pc;
  pc.controlPort = static_cast<uint16_t>(HostInfo::ControlPort(HostInfo::DetectedHost()));
  pc.id = peer.id;
  pc.name = peer.name;
  pc.sink = &decoder;
  Phone::TestPhone phone(pc);
  phone.SetToken(peer.token);
  bool connected = phone.StartMedia();
  Phone::PairResult pair;
  for (int i = 0; connected && i < 500; ++i) {
    pair = phone.Connect();
    if (pair.outcome != Phone::PairOutcome::Closed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  connected = connected && pair.outcome == Phone::PairOutcome::Trusted &&
              phone.Control().WaitFor(Phone::FromComputer::kTransmitState, std::chrono::seconds(5));
  if (!connected) {
    state.SkipWithError("the phone did not connect (run in a network namespace of its own)");
  }
  // The phone's settings as the app sends them: no cap below the source, H.264, short GOP, auto.
  phone.Send(*Phone::BuildAppSettingsSnapshot(
      {static_cast<uint16_t>(std::min(width, height)), 1, 1, 3, std::string()}));
  // Same process, same epoch: the phone's clock needs no placing.
  decoder.SetComputerEpoch({PtsClock::EpochSinceSteadyMicros(), 0, 1});

  const auto frames = Bench::TexturedFrames(width, height, 8);
  encoderClock.pushThread = std::this_thread::get_id();
  std::vector<double> pushUs;
  int64_t measuredEncodeNs = 0;
  int64_t skips = 0;
  int64_t pushed = 0;
  int64_t warmupPushed = 0;
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / fps);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto nextReport = start + std::chrono::seconds(1);
    int64_t last = -1;
    for (int64_t n = 0; connected && n < warmupFrames + measuredFrames;) {
      std::this_thread::sleep_until(start + n * period);
      // The host's clock: the frame under the playhead now, skipping those whose time has passed.
      const int64_t now = static_cast<int64_t>((Clock::now() - start) / period);
      n = std::max(n, now);
      if (n >= warmupFrames + measuredFrames) break;
      if (last >= warmupFrames - 1) skips += n - last - 1;
      last = n;
      ++pushed;
      if (n < warmupFrames) ++warmupPushed;
      encoderClock.measuring = n >= warmupFrames;
      if (Clock::now() >= nextReport) {
        phone.SendReceiverReport(1000);
        nextReport += std::chrono::seconds(1);
      }
      HostKit::FrameSpec spec;
      spec.width = width;
      spec.height = height;
      PPixHand handle = host.PPix().Create(spec);
      std::memcpy(host.PPix().Data(handle), frames[n % frames.size()].data(), frames[0].size());
      tmPushedFrame entry{handle, 0};
      tmPushVideo push{};
      push.inTime = n * inst.inVideoFrameDuration;
      push.inPlayMode = tmPlayMode_Playing;
      push.inFrames = &entry;
      push.inFrameCount = 1;
      const int64_t encodeBefore = encoderClock.encodeNs.load();
      const auto t0 = Clock::now();
      table.PushVideo(host.StdParms(), &inst, &push);
      const auto t1 = Clock::now();
      if (n >= warmupFrames) {
        pushUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        measuredEncodeNs += encoderClock.encodeNs.load() - encodeBefore;
      }
      ++n;
    }
  }
  encoderClock.pushThread = std::thread::id();
  if (connected) {
    phone.Media()->WaitUntil(
        [&](const Phone::MediaStats& v, const Phone::MediaStats&) {
          return v.FramesDelivered() + v.framesLost >= static_cast<uint64_t>(pushed);
        },
        std::chrono::seconds(5));
  }
  const Phone::MediaStats video = phone.Media() ? phone.Media()->VideoStats() : Phone::MediaStats{};
  phone.Stop();
  decoder.Stop();
  table.DisposeInstance(host.StdParms(), &inst);
  table.Shutdown(host.StdParms());
  PluginEntry::SetServices(nullptr);
  std::error_code ignored;
  fs::remove_all(home, ignored);

  const auto latency = decoder.Latency(static_cast<size_t>(warmupPushed));
  double pushTotal = 0;
  for (double v : pushUs) pushTotal += v;
  const double pushMean = pushUs.empty() ? 0 : pushTotal / static_cast<double>(pushUs.size());
  const double encodeUs = static_cast<double>(measuredEncodeNs) / 1000.0;
  state.counters["lat_p50_ms"] = latency ? latency->p50Micros / 1000.0 : 0;
  state.counters["lat_p99_ms"] = latency ? latency->p99Micros / 1000.0 : 0;
  state.counters["push_p50_us"] = Percentile(pushUs, 0.50);
  state.counters["push_p99_us"] = Percentile(pushUs, 0.99);
  state.counters["push_mean_us"] = pushMean;
  state.counters["enc_share_pct"] = pushTotal > 0 ? 100.0 * encodeUs / pushTotal : 0;
  state.counters["ours_mean_us"] =
      pushUs.empty() ? 0 : (pushTotal - encodeUs) / static_cast<double>(pushUs.size());
  const std::vector<double> encodeMs = encoderClock.LatencyMs();
  state.counters["enc_p50_ms"] = Percentile(encodeMs, 0.50);
  state.counters["enc_p99_ms"] = Percentile(encodeMs, 0.99);
  state.counters["skips"] = static_cast<double>(skips);
  state.counters["delivered"] = static_cast<double>(video.FramesDelivered());
  state.counters["decoded"] = static_cast<double>(decoder.Stats().decoded);
}

BENCHMARK(BM_EntryLive)
    ->Args({1280, 720, 30})
    ->Args({1280, 720, 60})
    ->Args({1920, 1080, 30})
    ->Args({1920, 1080, 60})
    ->ArgNames({"w", "h", "fps"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  OsLog::SetOutput(OsLog::Output::None);
  Glasswing::Phone::VideoDecoder::SetLibraryLogQuiet(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
