// One transmit instance of the host: the object behind one output the host drives. It holds the
// host suites it reads frames and time through, keeps the host's audio and video format, owns its
// encoder pipeline, registers with the process-wide hub (through which it reaches the phone), takes
// video frames to the encoder, and keeps a copy of the last frame for a phone that needs a picture
// while the host is idle.
//
// The class is told by concern over several sources:
//   TransmitInstance.cpp        life cycle, host suites, activation, host format, output latency
//   TransmitInstanceVideo.cpp   the video frame path: PushVideo, encoder preparation, pts, timecode
//   TransmitInstanceCache.cpp   the cached last frame, its re-encode and the idle refresh
//   TransmitInstanceOutput.cpp  encoded output: access units onto the pacer, the wire overrun
//   TransmitInstanceAudio.cpp   audio (pushed and pulled), the playback clock, the audio state
//   TransmitInstanceControl.cpp the phone's control messages and the stream announcements
//
// Threads: host threads (construction, Start, Stop, the format setters, PushVideo, destruction);
// the phone's control reader (the hub's calls, re-encodes of the cached frame), with the hub's
// instance-list mutex held; the encoder's output thread (HandleEncodedOutput); the host's audio
// thread (PushAudio); the instance's playback-clock thread (the host's clock callback, the audio
// pull, SendAudioSamples).
//
// Lock order, outermost first: the hub's instance-list mutex -> prepareMutex_ -> announceMutex_
// (recursive) -> pipelineMutex_ shared (only to copy the pointer) -> the hub's and the control
// server's own locks inside the calls made from here. The frame cache's mutex is a leaf. The
// exclusive pipeline lock is taken with no other instance lock held. The playback clock's mutex ->
// the playing vote's (PlayingReport) -> the hub's preview mutex; none of them is held while the
// clock thread is joined, and the clock and audio paths take no other instance lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "encode/AutoBitrate.h"
#include "encode/EncoderPipeline.h"
#include "encode/IHardwareEncoder.h"
#include "foundation/Timecode.h"
#include "premiere_sdk/PremiereSdk.h"
#include "transmit/AudioPresence.h"
#include "transmit/ClockAudioPull.h"
#include "transmit/ClockTimer.h"
#include "transmit/FrameBench.h"
#include "transmit/FrameCache.h"
#include "transmit/HostTiming.h"
#include "transmit/HubInstance.h"
#include "transmit/PhoneSettingsPayloads.h"
#include "transmit/PlaybackClock.h"
#include "transmit/PlayingReport.h"
#include "transmit/PtsSmoother.h"
#include "transmit/SourceDebounce.h"
#include "transmit/StallWatchdog.h"
#include "transmit/SteadyClock.h"
#include "transmit/StressDriver.h"

namespace Glasswing {

class SharedTransport;
class TransmitInstance;

// The instance that last pushed a video frame, or kept one while no phone was connected; null at
// load. Only that instance keeps its cached frame across Stop and answers idle refreshes. Only
// exchanged and compared, never dereferenced; an instance clears it (compare-and-swap) on its way
// out.
extern std::atomic<const TransmitInstance*> gLastVideoPusher;

class TransmitInstance final : public IHubInstance {
 public:
  using EncoderFactory = std::function<std::unique_ptr<IHardwareEncoder>()>;
  using EngineFactory = std::function<std::unique_ptr<IHardwareEncoder>(const std::string& engine)>;
  // Runs one self-test of a test marker: writes its report into out, true when it passed.
  using SelfTestRunner =
      std::function<bool(SelfTestTarget target, const std::string& id, std::string& out)>;

  // Where the control layer reaches beyond the instance; each empty member has its default.
  struct ControlHooks {
    // The encoder for a named engine. Empty: IHardwareEncoder::CreateForEngine, or the options'
    // encoder factory when one was given.
    EngineFactory engineFactory;
    // The host control plug-in's bridge: true when it carried out the transport opcode. Empty:
    // Ipc::TryDispatchViaBridge.
    std::function<bool(uint8_t opcode)> dispatchViaBridge;
    // Key presses that make the host push a frame. Empty: NudgeForInitialFrame.
    std::function<void()> keyboardNudge;
    // Empty: EncoderPipeline::RunSelfTest, RunDedupSelfTest or NetworkTransport::RunSelfTest, by
    // the id's target.
    SelfTestRunner selfTests;
  };

  // The diagnostics' switches; each empty member reads the environment (DiagnosticSwitches.h).
  struct DiagnosticsOptions {
    std::optional<bool> gpuBench;    // GW_GPU_BENCH
    std::optional<bool> alphaProbe;  // GW_ALPHA_PROBE
    // GW_STRESS, asked at every Start; nullopt = unset.
    std::function<std::optional<std::string>()> stressSetting;
  };

  // What the instance works with besides the host's suites. The defaults are the plug-in's own.
  struct Options {
    SharedTransport* hub = nullptr;       // null: SharedTransport::Instance()
    const ISteadyClock* clock = nullptr;  // null: ISteadyClock::System(); must outlive us
    EncoderFactory encoderFactory;        // empty: IHardwareEncoder::Create
    PrPixelFormat transmitPixelFormat = kPrPixelFormatBgra8;  // the format asked of the host
    IClockTimer* clockTimer = nullptr;  // null: the playback clock sleeps on steady time
    PlaybackClock::ThreadStarter clockThreadStarter;  // empty: std::thread
    ControlHooks control;
    DiagnosticsOptions diagnostics;
  };

  // The engine identifier an instance starts with, before the phone names one.
  static constexpr const char* kAutoEngineId = "auto";
  // The host control bridge's opcode that asks the host for a first frame.
  static constexpr uint8_t kInitialFrameNudgeOpcode = 10;

  // The encoded-session bitrate every (re)configure starts from; the phone's rate settings and
  // the adaptive bitrate move it afterwards.
  static constexpr uint32_t kSessionBitrateBps = 150'000'000;
  // The pacing rate set with every (re)configure, far above any session bitrate.
  static constexpr uint32_t kPacingAfterConfigureBps = 300'000'000;
  static constexpr int64_t kChainBreakKeyframeSpacingNs = 500'000'000;
  // Copy intervals of the cached frame while the host plays: with and without a phone.
  static constexpr int64_t kCacheIntervalNs = 250'000'000;
  static constexpr int64_t kCacheIntervalNoPhoneNs = 1'000'000'000;
  static constexpr int64_t kTimecodeQuerySpacingNs = 1'000'000'000;
  static constexpr int64_t kImmediateLogSpacingNs = 5'000'000'001;
  // Frames of 15 pixels or less in either direction are not encoded.
  static constexpr int kMinFrameDimension = 16;

  explicit TransmitInstance(SPBasicSuite* basic);
  TransmitInstance(SPBasicSuite* basic, Options options);
  // Leaves the hub first, then stops the instance's threads and the pipeline, then gives the
  // suites back.
  ~TransmitInstance() override;
  TransmitInstance(const TransmitInstance&) = delete;
  TransmitInstance& operator=(const TransmitInstance&) = delete;

  // ---- Life cycle, suites and host format (host threads) ----

  // Acquires the suites (once; a repeated Start acquires nothing held already), activates and
  // makes the next frames announce themselves again.
  void Start();
  // Deactivates; the cached frame is kept only by the last video pusher. Suites, pipeline and hub
  // registration stay.
  void Stop();
  bool IsActive() const override { return active_.load(); }

  // Stored by the entry layer after construction; 0 = none.
  void SetTimelineId(int32_t timelineId) { timelineId_.store(timelineId); }
  int32_t TimelineId() const { return timelineId_.load(); }

  void SetAudioFormat(float sampleRate, uint32_t channels);
  uint32_t AudioSampleRate() const { return audioSampleRate_.load(); }
  uint32_t AudioChannelCount() const { return audioChannels_.load(); }

  // Reads the host's time base through its time suite and stores it with the frame duration and
  // the whole frame rate; keeps the previous values when either is missing.
  void SetVideoFrameRate(int64_t ticksPerFrame);
  int FrameRate() const { return frameRate_.load(); }
  int64_t TicksPerSecond() const { return ticksPerSecond_.load(); }
  int64_t TicksPerFrame() const { return ticksPerFrame_.load(); }

  // The latency to declare to the host, from the process hub's phone and settings; reads no
  // instance state (the host may ask before an instance exists).
  static DeclaredLatency ResolveOutputLatency(int width, int height, int64_t ticksPerFrame,
                                              int64_t ticksPerSecond);
  // Resolves with this instance's time base and hub and keeps the result for the host.
  void FreezeOutputLatency(int width, int height);
  int64_t FrozenOutputLatency() const { return frozenOutputLatency_.load(); }

  // A copy of the pipeline pointer, taken under the shared lock; null for a dormant instance.
  std::shared_ptr<EncoderPipeline> Pipeline() const;
  // Points the pipeline's output at HandleEncodedOutput (a callable holding only this pointer).
  void InstallEncoderCallback(const std::shared_ptr<EncoderPipeline>& pipeline);
  // Forgets what stream information and encoder description were sent, and with alsoSource the
  // committed source size; the candidate size is kept.
  void ResetSendDedup(bool alsoSource);
  void ReleaseCachedFrame();

  // ---- Video frame path (host push thread; the announcement and preparation operations also on
  // the control reader) ----

  void PushVideo(const tmPushVideo* pushVideo);
  // Announces a new source size once it has held for half a second.
  void EmitSourceChangedIfNew(int width, int height, int fps);
  // Announces a size at once (the encoder is being configured for it).
  void PromoteSource(int width, int height, int fps);
  // Chooses the encoded size from the phone's cap and configures or reconfigures the encoder when
  // it is not ready or runs at another rate or a size more than 5 % away.
  void PrepareEncoderFor(const std::shared_ptr<EncoderPipeline>& pipeline, int width, int height,
                         int fps, int& outWidth, int& outHeight);
  uint64_t SmoothPts(uint64_t nowMicros, const tmPushVideo* pushVideo);
  // The sequence timecode at a host time; false without a timeline, its suite or a frame duration.
  bool TimecodeAt(int64_t inTime, Timecode& out);
  // Microseconds since the PtsClock epoch, on the instance's clock.
  uint64_t NowMicros() const;

  // ---- Cached last frame (push thread; re-encodes on the control reader) ----

  void CacheLastFrame(const uint8_t* pixels, int width, int height, int rowBytes,
                      const Timecode* tc, bool force, int64_t minIntervalNs);
  void CacheFrameWithoutClient(const tmPushVideo* pushVideo, PPixHand frame);
  bool HasLatestCachedFrame() const { return cache_.HasLatest(); }
  // Re-encodes the cached copy as a keyframe; true when the pipeline was ready for it.
  bool EncodeCachedFrame(bool requireLatest, int& width, int& height);
  // True when the new phone needs no further prodding for a picture.
  bool ReplayLastFrameForNewClient(bool anotherInstanceActive);
  // True while the host plays into this instance: its playback clock runs, it pushes audio, or
  // its last frame came while playing and not 300 ms ago. A new phone then needs no nudge.
  bool HostPlaying() const;
  void ResendCachedFrameIfIdle(const char* reason);
  void RefreshIfIdle(bool phoneAsked);

  // ---- Calls of the hub (IHubInstance), under its instance-list mutex ----

  void OnControlEvent(uint8_t opcode, const uint8_t* payload, size_t length) override;
  void OnNewClient(bool anyInstanceActive) override;
  void OnSendFailure() override;

  // ---- Control handling (the phone's control reader, or the hub's replay on a host thread) ----

  // Feeds one receiver report to the adaptive bitrate and lets the encoder follow it.
  void ApplyAutoBitrate(const uint8_t* payload, size_t length);
  // Rebuilds the pipeline around the named engine's encoder: the new pipeline is swapped in under
  // the exclusive pipeline lock, the old one shut down after it is released.
  void HandleEngineSwitchRequest(const std::string& id);
  // The manual encoder state the setup window shows (SharedTransport::PublishPhase6State).
  void PublishManualState();
  std::string EngineId() const;
  // The encoder rate control last chosen by the phone, and whether the adaptive bitrate drives it.
  IHardwareEncoder::RateControl RateControlMode() const {
    return static_cast<IHardwareEncoder::RateControl>(rateControl_.load());
  }
  bool AutoBitrateOn() const { return autoBitrateOn_.load(); }

  // ---- Diagnostics (dormant unless a switch or a test marker asks) ----

  // Self-test "P3": the announcement state's locking, on state of its own (DedupSelfTest.h).
  static bool RunDedupSelfTest(std::string& out);
  // Start (host thread): the stress driver when GW_STRESS asks for it and no other instance of
  // the process runs one. Stop: joins it and gives the process's claim back.
  void StartStressDriverIfEnabled();
  void StopStressDriver();
  bool StressDriverRunning() const { return stress_.Running(); }
  // The GPU frame path (push thread): a look at frames 1 to 4 and every 120th, and the encode of a
  // frame that stays in the host's GPU memory (false when it was not encoded).
  void ProbeGpuFrame(PPixHand frame, PrPixelFormat format);
  bool EncodeGpuFrame(PPixHand frame, PrPixelFormat format, int width, int height, int rowBytes,
                      uint64_t pts, const std::shared_ptr<EncoderPipeline>& pipeline);
  // The push-to-decode benchmark (GW_GPU_BENCH): frames taken (push thread), their encoded output
  // (output thread) and the phone's acknowledgement (control reader).
  bool GpuBenchOn() const { return gpuBench_; }
  void RecordBenchFrame(uint64_t pts, uint64_t timeUs, bool gpu);
  void RecordBenchOutput(uint64_t pts, size_t bytes);
  void RecordBenchAck(const std::string& text);

  // ---- Stream announcements (the push thread and the control reader) ----

  // kStreamInfo once the source is committed and whenever it differs from what was last sent.
  void SendStreamInfoIfReady();
  // kEncoderInfo whenever the pipeline's description changes.
  void SendEncoderInfoIfChanged();
  // kHostPlatform and kEncoderEngineList: nothing of an instance goes into them. True when sent.
  static bool SendHostPlatform(SharedTransport& hub);
  static bool SendEncoderEngineList(SharedTransport& hub);

  // ---- Encoded output (the encoder's output thread) ----

  // Every access unit of the pipeline arrives here (Annex-B, valid during the call).
  void HandleEncodedOutput(const uint8_t* data, size_t size, bool keyframe, uint64_t pts);
  // The key under which this instance's video frames are queued on the pacer.
  const void* ChainKey() const { return static_cast<const void*>(this); }
  // The maximum short side the phone asked for; 0 = none.
  int MaxShortSide() const { return maxShortSide_.load(); }

  // ---- Audio and playback clock (host threads, the host's audio thread, the clock thread) ----

  // One buffer of the host's audio; ignored without samples, channels or buffers.
  void PushAudio(const tmPushAudio* pushAudio);
  // Samples from either road: they mark the playback as having audio; with the instance active
  // and a phone connected they go out as one audio block.
  void SendAudioSamples(const float* const* channels, uint32_t frames, uint32_t channelCount);
  // The host starts playback on the plug-in's clock.
  void OnStartPlayback(const tmPlaybackClock* clock, int playId);
  // Only play mode 1 with a callback starts the clock thread, and only when it is not running;
  // counts the instance as playing with the hub. False when nothing was started, also when the
  // thread could not be started (then nothing stays counted or marked running).
  bool StartClock(tmClockCallback callback, void* context, int playMode, int playId);
  // Stops the clock thread (joined, or left to end by itself when called from inside the host's
  // clock callback) and ends the playing count it took; nothing without a running clock.
  void OnStopPlayback();
  void StopClock() { OnStopPlayback(); }
  bool ClockRunning() const { return playbackClock_.Running(); }
  // Audio push started or stopped; a push that is not scrubbing counts the instance as playing.
  void SetAudioPushActive(bool active, bool scrubbing);
  bool AudioPushActive() const { return audioPushActive_.load(); }
  // Whether the phone hears that this instance has audio; each change is sent once (kAudioState).
  void SetAudioOutputEnabled(bool enabled);
  bool AudioOutputEnabled() const { return audioPresence_.Enabled(); }
  // Sends the current audio state (the new-client sequence); true when it reached the phone.
  bool SendAudioState();

 private:
  SharedTransport& Hub() const { return *hub_; }
  int64_t NowNs() const { return clock_->NowNs(); }

  void AcquireSuites();
  void ReleaseSuites();
  // Stops every thread of the instance and the pipeline; the destructor's.
  void StopAndShutdown();
  // The playback clock's part of the shut-down (its thread and the playing state it reported).
  void StopPlaybackClockForShutdown();

  // Encoded output: more than 65535 data datagrams. The encoder is told to compress hard.
  void HandleWireOverrun(size_t size, size_t dataFragments);
  // Runs on the starting thread as the clock starts: the host's time base, the start line, and the
  // tick work of this run.
  PlaybackClock::RunParams PrepareClockRun(int playId);
  // One tick of the clock thread after the host's callback: the audio time-out and the pull.
  void OnClockTick(const PlaybackClock::Tick& tick, ClockAudioPull& pull,
                   const PrPlaymodAudioSuite* audioSuite, int32_t playId, int64_t ticksPerSecond,
                   int fps);
  // Logs and sends a change of the audio state.
  void AnnounceAudioOutput(bool enabled);

  // Steps of PushVideo for its first frame.
  void PushFrame(const tmPushVideo* pushVideo, PPixHand frame, bool hasClient);
  // Returns true when the timecode was posted for the phone.
  bool PostTimecodeFor(const tmPushVideo* pushVideo, uint64_t pts, Timecode& tc);
  void RunStallWatchdog(const std::shared_ptr<EncoderPipeline>& pipeline, int encWidth,
                        int encHeight, int fps);
  // Replaces a stalled pipeline by one around a new encoder, configured at the same size and rate
  // with the phone's settings carried over; the stalled one is shut down.
  void RebuildStalledSession(const std::shared_ptr<EncoderPipeline>& stalled, int encWidth,
                             int encHeight, int fps);
  // kSourceChanged; true when it was handed to the phone. Caller holds announceMutex_.
  bool SendSourceChangedLocked(const SourceDims& dims);
  float SessionQuality() const;

  // Steps of OnControlEvent, each with the pipeline copy it took first.
  void HandleSetGopMode(const std::shared_ptr<EncoderPipeline>& pipeline, const uint8_t* payload,
                        size_t length);
  void HandleSetCodec(const std::shared_ptr<EncoderPipeline>& pipeline, const uint8_t* payload,
                      size_t length);
  void HandleSetMaxResolution(const uint8_t* payload, size_t length);
  void HandleSetEncoderMode(const std::shared_ptr<EncoderPipeline>& pipeline,
                            const uint8_t* payload, size_t length);
  void HandleSetEncoderEngine(const uint8_t* payload, size_t length);
  void HandleSettingsSnapshot(const uint8_t* payload, size_t length);
  void HandleTestMarker(const uint8_t* payload, size_t length);
  bool RunSelfTest(SelfTestTarget target, const std::string& id, std::string& out);

  // Host.
  SPBasicSuite* const basic_;
  std::atomic<const PrPPixSuite*> ppixSuite_{nullptr};
  std::atomic<const PrGpuDeviceSuite*> gpuSuite_{nullptr};
  std::atomic<const PrSequenceInfoSuite*> sequenceInfoSuite_{nullptr};
  std::atomic<const PrPlaymodAudioSuite*> playmodAudioSuite_{nullptr};
  std::atomic<int32_t> timelineId_{0};

  // What the instance works with.
  SharedTransport* const hub_;
  const ISteadyClock* const clock_;
  const EncoderFactory encoderFactory_;
  const PrPixelFormat transmitPixelFormat_;
  const EngineFactory engineFactory_;
  const ControlHooks controlHooks_;

  // Encoder.
  mutable std::shared_mutex pipelineMutex_;
  std::shared_ptr<EncoderPipeline> pipeline_;

  // Format.
  std::atomic<uint32_t> audioSampleRate_{48000};
  std::atomic<uint32_t> audioChannels_{2};
  std::atomic<int64_t> ticksPerSecond_{0};
  std::atomic<int64_t> ticksPerFrame_{0};
  std::atomic<int32_t> frameRate_{30};
  std::atomic<int64_t> frozenOutputLatency_{0};

  // State.
  std::atomic<bool> active_{false};

  // Phone settings.
  std::atomic<int32_t> maxShortSide_{0};
  std::atomic<int32_t> rateControl_{0};  // IHardwareEncoder::RateControl
  std::atomic<bool> autoBitrateOn_{false};
  // The controller is driven by receiver reports and reset by SetEncoderMode; the hub's replay may
  // run on a host thread while the reader delivers. A leaf: nothing is called while it is held.
  std::mutex autoBitrateMutex_;
  AutoBitrate autoBitrate_;
  std::atomic<uint8_t> legacyEngine_{0};
  // Serialises engine switches and guards engineId_. Only the engine switch holds it while it
  // takes other locks (the exclusive pipeline lock, the announcement mutex); nothing that holds
  // one of those takes it.
  mutable std::mutex engineMutex_;
  std::string engineId_{kAutoEngineId};

  // Announcements, under announceMutex_.
  mutable std::recursive_mutex announceMutex_;
  SourceDebounce source_;
  SourceDims lastStreamInfo_;
  std::string lastEncoderInfo_;

  // Frame path. The plain members are the push thread's alone.
  std::mutex prepareMutex_;
  std::atomic<int64_t> lastPushNs_{0};
  std::atomic<bool> lastPushPlaying_{false};  // the last frame pushed came while the host played
  int64_t lastChainBreakKeyframeNs_ = 0;
  uint32_t lastUnsupportedFormat_ = 0;
  int64_t lastShortRowsLogged_ =
      0;  // (width << 32 | row bytes) of the last refused short-row frame
  StallWatchdog watchdog_;
  uint64_t previousRawPts_ = 0;
  PtsSmoother smoother_;
  TimecodeFormat timecodeFormat_{};
  int64_t timecodeZeroPoint_ = 0;
  int64_t timecodeTicksPerFrame_ = 0;
  int64_t timecodeLastQueryNs_ = 0;
  bool noTimecodeLogged_ = false;
  uint32_t immediateCount_ = 0;
  int32_t lastImmediateMode_ = -1;
  int64_t lastImmediateLogNs_ = 0;

  // Audio and playback clock. playing_ is the instance's one vote in the hub's count of playing
  // instances, shared by the clock and audio push; the clock is declared after it (it holds a
  // reference) and goes first.
  PlayingReport playing_;
  AudioPresence audioPresence_;
  std::atomic<bool> audioPushActive_{false};
  std::atomic<int32_t> playId_{0};
  PlaybackClock playbackClock_;

  // Cached last frame.
  FrameCache cache_;
  std::atomic<int64_t> lastIdleRefreshNs_{0};
  bool firstFrameKeptLogged_ = false;

  // Diagnostics. The benchmark's mutex is a leaf.
  const bool gpuBench_;
  const bool alphaProbe_;
  const std::function<std::optional<std::string>()> stressSetting_;
  FrameBench bench_;
  std::atomic<int64_t> lastAlphaProbeNs_{0};
  std::atomic<uint64_t> gpuProbeFrames_{0};
  StressDriver stress_;
};

}  // namespace Glasswing
