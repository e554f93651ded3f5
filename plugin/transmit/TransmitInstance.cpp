// Life cycle, host suites, activation and host format of the transmit instance.
#include "transmit/TransmitInstance.h"

#include <utility>

#include "encode/OutputLatency.h"
#include "foundation/DebugLog.h"
#include "transmit/BridgeClient.h"
#include "transmit/DiagnosticSwitches.h"
#include "transmit/KeyFallback.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {

std::atomic<const TransmitInstance*> gLastVideoPusher{nullptr};

namespace {

bool IsGpuTransmitFormat(PrPixelFormat format) {
  // The two GPU formats differ only in bit 29.
  return (format & ~(1u << 29)) == kPrPixelFormatGpuBgra32f;
}

template <class Suite>
SPErr AcquireInto(SPBasicSuite* basic, const char* name, int32_t version,
                  std::atomic<const Suite*>& slot) {
  const void* suite = nullptr;
  const SPErr err = basic->AcquireSuite(name, version, &suite);
  // A host may answer success with no suite: that holds nothing.
  slot.store(err == kSPNoError ? static_cast<const Suite*>(suite) : nullptr);
  return err;
}

template <class Suite>
void ReleaseFrom(SPBasicSuite* basic, const char* name, int32_t version,
                 std::atomic<const Suite*>& slot) {
  if (slot.exchange(nullptr) != nullptr) {
    basic->ReleaseSuite(name, version);
  }
}

}  // namespace

namespace {

// The plug-in's own roads for the initial-frame nudge where a caller gave none: the host control
// plug-in's bridge, else the host's keys.
TransmitInstance::ControlHooks WithDefaultRoads(TransmitInstance::ControlHooks hooks) {
  if (!hooks.dispatchViaBridge) {
    hooks.dispatchViaBridge = [](uint8_t op) {
      return Ipc::TryDispatchViaBridge(static_cast<GWCtrlOpcode>(op));
    };
  }
  if (!hooks.keyboardNudge) hooks.keyboardNudge = [] { NudgeForInitialFrame(); };
  return hooks;
}

}  // namespace

TransmitInstance::TransmitInstance(SPBasicSuite* basic) : TransmitInstance(basic, Options{}) {}

TransmitInstance::TransmitInstance(SPBasicSuite* basic, Options options)
    : basic_(basic),
      hub_(options.hub != nullptr ? options.hub : &SharedTransport::Instance()),
      clock_(options.clock != nullptr ? options.clock : &ISteadyClock::System()),
      encoderFactory_(options.encoderFactory ? options.encoderFactory
                                             : EncoderFactory(&IHardwareEncoder::Create)),
      transmitPixelFormat_(options.transmitPixelFormat),
      // A test's encoder factory also makes the engines, so that no platform encoder is built.
      engineFactory_(options.control.engineFactory ? options.control.engineFactory
                     : options.encoderFactory
                         ? EngineFactory([factory = options.encoderFactory](const std::string&) {
                             return factory();
                           })
                         : EngineFactory(&IHardwareEncoder::CreateForEngine)),
      controlHooks_(WithDefaultRoads(std::move(options.control))),
      playing_([this](bool playing) { hub_->NotifyPlaybackClock(playing); }),
      playbackClock_(playing_, options.clockTimer, std::move(options.clockThreadStarter)),
      gpuBench_(options.diagnostics.gpuBench.value_or(GpuBenchEnabled())),
      alphaProbe_(options.diagnostics.alphaProbe.value_or(AlphaProbeEnabled())),
      stressSetting_(
          options.diagnostics.stressSetting
              ? std::move(options.diagnostics.stressSetting)
              : std::function<std::optional<std::string>()>(&StressSettingFromEnvironment)),
      stress_([this] { return Pipeline(); }, *clock_) {
  DebugLog::Init();
  std::unique_ptr<IHardwareEncoder> encoder = encoderFactory_();
  if (!encoder) {
    // Dormant: no pipeline, not registered; the entry layer deletes it and fails the creation.
    GW_LOG_ERROR(TransmitLog(), "TransmitInstance: encoder factory returned null — dormant");
    return;
  }
  auto pipeline = std::make_shared<EncoderPipeline>(std::move(encoder));
  {
    std::unique_lock lock(pipelineMutex_);
    pipeline_ = pipeline;
  }
  GW_LOG_INFO(TransmitLog(), "TransmitInstance created");
  if (DebugLog::IsEnabled(DebugTopic::Encoder)) {
    DebugLog::Write(DebugTopic::Encoder, "TransmitInstance created — pipeline active");
  }
  InstallEncoderCallback(pipeline);
  // May replay the phone's cached settings into OnControlEvent on this thread before returning.
  hub_->Acquire(this);
}

TransmitInstance::~TransmitInstance() {
  // First, so that the hub neither calls in any more nor counts this instance as active.
  hub_->Release(this);
  if (Pipeline()) {
    GW_LOG_INFO(TransmitLog(), "TransmitInstance destroyed");
  }
  // Also for a dormant instance: it may have kept a frame (and become the last pusher) or held
  // suites if the host started it anyway.
  StopAndShutdown();
  ReleaseSuites();
}

void TransmitInstance::StopAndShutdown() {
  StopStressDriver();
  StopPlaybackClockForShutdown();
  Stop();
  ReleaseCachedFrame();  // also when this instance is the last pusher
  const TransmitInstance* self = this;
  gLastVideoPusher.compare_exchange_strong(self, nullptr);
  if (std::shared_ptr<EncoderPipeline> pipeline = Pipeline()) {
    // Joins the pipeline's workers and clears its output callback before the encoders stop: no
    // encoded output reaches this instance afterwards.
    pipeline->Shutdown();
  }
}

void TransmitInstance::AcquireSuites() {
  if (basic_ == nullptr) {
    return;
  }
  // Each suite is asked for only while it is not held, so a repeated Start acquires nothing held
  // already and every acquire is matched by exactly one release.
  SPErr ppixErr = kSPNoError;
  if (ppixSuite_.load() == nullptr) {
    ppixErr = AcquireInto(basic_, kPrPPixSuiteName, kPrPPixSuiteVersion, ppixSuite_);
  } else {
    return;
  }
  if (IsGpuTransmitFormat(transmitPixelFormat_) && gpuSuite_.load() == nullptr) {
    const SPErr err =
        AcquireInto(basic_, kPrGpuDeviceSuiteName, kPrGpuDeviceSuiteVersion, gpuSuite_);
    GW_LOG_INFO(TransmitLog(), "[gpu-probe] acquire_device_suite err=%d available=%d",
                static_cast<int>(err), gpuSuite_.load() != nullptr ? 1 : 0);
  }
  if (sequenceInfoSuite_.load() == nullptr) {
    AcquireInto(basic_, kPrSequenceInfoSuiteName, kPrSequenceInfoSuiteVersion, sequenceInfoSuite_);
  }
  SPErr audioErr = kSPNoError;
  if (playmodAudioSuite_.load() == nullptr) {
    audioErr = AcquireInto(basic_, kPrPlaymodAudioSuiteName, kPrPlaymodAudioSuiteVersion,
                           playmodAudioSuite_);
  }
  GW_LOG_INFO(TransmitLog(), "AcquireSuites: err=%d ppix=%p audioErr=%d audio=%p",
              static_cast<int>(ppixErr), static_cast<const void*>(ppixSuite_.load()),
              static_cast<int>(audioErr), static_cast<const void*>(playmodAudioSuite_.load()));
}

void TransmitInstance::ReleaseSuites() {
  if (basic_ == nullptr) {
    return;
  }
  ReleaseFrom(basic_, kPrGpuDeviceSuiteName, kPrGpuDeviceSuiteVersion, gpuSuite_);
  ReleaseFrom(basic_, kPrSequenceInfoSuiteName, kPrSequenceInfoSuiteVersion, sequenceInfoSuite_);
  ReleaseFrom(basic_, kPrPlaymodAudioSuiteName, kPrPlaymodAudioSuiteVersion, playmodAudioSuite_);
  ReleaseFrom(basic_, kPrPPixSuiteName, kPrPPixSuiteVersion, ppixSuite_);
  GW_LOG_INFO(TransmitLog(), "ReleaseSuites done");
}

void TransmitInstance::Start() {
  GW_LOG_INFO(TransmitLog(), "Start()");
  AcquireSuites();
  active_.store(true);
  ResetSendDedup(true);
  GW_LOG_DEBUG(TransmitLog(), "[dx] Start: dedup state invalidated for re-emit");
  StartStressDriverIfEnabled();
}

void TransmitInstance::Stop() {
  if (!active_.exchange(false)) {
    return;
  }
  GW_LOG_INFO(TransmitLog(), "Stop()");
  // The last pusher keeps its frame, so that a phone connecting while the host is idle still
  // gets a picture.
  if (gLastVideoPusher.load() != this) {
    ReleaseCachedFrame();
  }
}

void TransmitInstance::SetAudioFormat(float sampleRate, uint32_t channels) {
  audioSampleRate_.store(sampleRate > 0 ? static_cast<uint32_t>(sampleRate) : 48000u);
  audioChannels_.store(channels != 0 ? channels : 2u);
  GW_LOG_INFO(TransmitLog(), "SetAudioFormat rate=%u ch=%u", audioSampleRate_.load(),
              audioChannels_.load());
}

void TransmitInstance::SetVideoFrameRate(int64_t ticksPerFrame) {
  if (ticksPerFrame <= 0 || basic_ == nullptr) {
    GW_LOG_INFO(TransmitLog(), "SetVideoFrameRate: ticksPerFrame=%lld — keeping fallback %d fps",
                static_cast<long long>(ticksPerFrame), frameRate_.load());
    return;
  }
  const void* suite = nullptr;
  const SPErr err = basic_->AcquireSuite(kPrTimeSuiteName, kPrTimeSuiteVersion, &suite);
  if (err != kSPNoError || suite == nullptr) {
    GW_LOG_ERROR(TransmitLog(), "SetVideoFrameRate: AcquireSuite(Time) failed err=%d",
                 static_cast<int>(err));
    return;
  }
  PrTime ticksPerSecond = 0;
  static_cast<const PrTimeSuite*>(suite)->GetTicksPerSecond(&ticksPerSecond);
  basic_->ReleaseSuite(kPrTimeSuiteName, kPrTimeSuiteVersion);
  if (ticksPerSecond < 1) {
    GW_LOG_ERROR(TransmitLog(), "SetVideoFrameRate: GetTicksPerSecond returned %lld",
                 static_cast<long long>(ticksPerSecond));
    return;
  }
  ticksPerSecond_.store(ticksPerSecond);
  ticksPerFrame_.store(ticksPerFrame);
  const Glasswing::FrameRate rate = FrameRateFor(ticksPerSecond, ticksPerFrame);
  frameRate_.store(rate.fps);
  GW_LOG_INFO(TransmitLog(), "SetVideoFrameRate: %lld ticks/frame → %.3f → %d fps",
              static_cast<long long>(ticksPerFrame), rate.quotient, rate.fps);
}

DeclaredLatency TransmitInstance::ResolveOutputLatency(int width, int height, int64_t ticksPerFrame,
                                                       int64_t ticksPerSecond) {
  SharedTransport& hub = SharedTransport::Instance();
  return DeclareOutputLatency(OutputLatency::Shared(), width, height, ticksPerFrame, ticksPerSecond,
                              hub.GetClientSettings().maxShortSide, hub.PeerKnown());
}

void TransmitInstance::FreezeOutputLatency(int width, int height) {
  const DeclaredLatency declared = DeclareOutputLatency(
      OutputLatency::Shared(), width, height, ticksPerFrame_.load(), ticksPerSecond_.load(),
      Hub().GetClientSettings().maxShortSide, Hub().PeerKnown());
  frozenOutputLatency_.store(declared.latencyTicks);
  if (declared.phoneConnected) {
    GW_LOG_INFO(TransmitLog(), "[latency] declared ms=%d src=%{public}s bucket=%d fps=%.2f",
                declared.ms,
                declared.source == OutputLatency::kSourceMeasured ? "measured" : "table",
                declared.bucket, declared.fps);
  } else {
    GW_LOG_INFO(TransmitLog(),
                "[latency] declared ms=0 (no phone connected; would be %d) bucket=%d fps=%.2f",
                declared.ms, declared.bucket, declared.fps);
  }
}

std::shared_ptr<EncoderPipeline> TransmitInstance::Pipeline() const {
  std::shared_lock lock(pipelineMutex_);
  return pipeline_;
}

void TransmitInstance::InstallEncoderCallback(const std::shared_ptr<EncoderPipeline>& pipeline) {
  if (!pipeline) {
    return;
  }
  pipeline->SetOutputCallback(
      [this](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
        HandleEncodedOutput(data, size, keyframe, pts);
      });
}

void TransmitInstance::ResetSendDedup(bool alsoSource) {
  std::lock_guard lock(announceMutex_);
  lastStreamInfo_ = SourceDims{};
  lastEncoderInfo_.clear();
  if (alsoSource) {
    source_.ForgetCommitted();
  }
}

void TransmitInstance::ReleaseCachedFrame() { cache_.Release(); }

}  // namespace Glasswing
