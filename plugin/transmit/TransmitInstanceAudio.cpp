// The transmit instance's audio and playback clock: host audio pushed (PushAudio) or pulled by the
// clock thread from the host's playmod audio suite becomes audio blocks on the hub's pacer; the
// clock thread drives the host's clock callback once per frame period; the instance tells the hub
// whether it plays and the phone whether it has audio.
#include "net/ControlProtocol.h"
#include "transmit/ClockMath.h"
#include "transmit/MediaOutput.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {

namespace {

// PushAudio's debug line: the first push and every 200th after it, counted over the process.
constexpr uint64_t kPushLogEvery = 200;
std::atomic<uint64_t> gAudioPushes{0};

}  // namespace

void TransmitInstance::PushAudio(const tmPushAudio* pushAudio) {
  const uint64_t n = gAudioPushes.fetch_add(1);
  if (pushAudio == nullptr || pushAudio->inSampleFrameCount == 0 ||
      pushAudio->inChannelCount == 0 || pushAudio->inBuffers == nullptr) {
    return;
  }
  if (n % kPushLogEvery == 0) {
    GW_LOG_DEBUG(TransmitLog(), "[dx] PushAudio #%llu: samples=%u ch=%u",
                 static_cast<unsigned long long>(n), pushAudio->inSampleFrameCount,
                 pushAudio->inChannelCount);
  }
  SendAudioSamples(pushAudio->inBuffers, pushAudio->inSampleFrameCount, pushAudio->inChannelCount);
}

void TransmitInstance::SendAudioSamples(const float* const* channels, uint32_t frames,
                                        uint32_t channelCount) {
  if (frames == 0 || channels == nullptr || channelCount == 0) {
    return;
  }
  if (const std::optional<bool> change = audioPresence_.NoteSamples()) {
    AnnounceAudioOutput(*change);
  }
  if (!active_.load()) {
    return;
  }
  HubMediaRoute route(Hub());
  QueueAudioSamples(route, audioSampleRate_.load(), channels, frames, channelCount);
}

void TransmitInstance::OnStartPlayback(const tmPlaybackClock* clock, int playId) {
  if (clock == nullptr) {
    return;
  }
  playId_.store(playId);
  StartClock(clock->inClockCallback, clock->inCallbackContext, clock->inPlayMode, playId);
}

bool TransmitInstance::StartClock(tmClockCallback callback, void* context, int playMode,
                                  int playId) {
  const PlaybackClock::StartResult result =
      playbackClock_.Start(callback, context, playMode, [&] { return PrepareClockRun(playId); });
  return result == PlaybackClock::StartResult::Started;
}

PlaybackClock::RunParams TransmitInstance::PrepareClockRun(int playId) {
  playId_.store(playId);
  if (ticksPerSecond_.load() < 1 && basic_ != nullptr) {
    const void* suite = nullptr;
    if (basic_->AcquireSuite(kPrTimeSuiteName, kPrTimeSuiteVersion, &suite) == kSPNoError &&
        suite != nullptr) {
      PrTime ticks = 0;
      static_cast<const PrTimeSuite*>(suite)->GetTicksPerSecond(&ticks);
      if (ticks > 0) {
        ticksPerSecond_.store(ticks);
      }
      basic_->ReleaseSuite(kPrTimeSuiteName, kPrTimeSuiteVersion);
    }
  }
  const int fps = ClockFps(frameRate_.load());
  const int64_t tps = ClockTicksPerSecond(ticksPerSecond_.load());
  const PrPlaymodAudioSuite* audioSuite = playmodAudioSuite_.load();
  GW_LOG_INFO(TransmitLog(), "StartClock: fps=%d ticksPerSecond=%lld playID=%d audioSuite=%p", fps,
              static_cast<long long>(tps), playId, static_cast<const void*>(audioSuite));
  audioPresence_.BeginPlayback();

  // The pull's buffers and counters belong to this run of the clock thread.
  auto pull = std::make_shared<ClockAudioPull>();
  PlaybackClock::RunParams params;
  params.ticksPerSecond = tps;
  params.fps = fps;
  params.onTick = [this, pull, audioSuite, playId, tps, fps](const PlaybackClock::Tick& tick) {
    OnClockTick(tick, *pull, audioSuite, playId, tps, fps);
  };
  return params;
}

void TransmitInstance::OnClockTick(const PlaybackClock::Tick& tick, ClockAudioPull& pull,
                                   const PrPlaymodAudioSuite* audioSuite, int32_t playId,
                                   int64_t ticksPerSecond, int fps) {
  if (const std::optional<bool> change = audioPresence_.NoteClockTick(tick.sinceStartNs)) {
    // This playback has no audio; the next samples turn it back on.
    AnnounceAudioOutput(*change);
  }
  if (audioSuite == nullptr || playId == 0 || audioSuite->GetNextAudioBuffer == nullptr) {
    return;
  }
  const uint32_t rate = audioSampleRate_.load();
  const uint32_t samples = SamplesPerTick(ticksPerFrame_.load(), rate, ticksPerSecond, fps);
  pull.Pull([audioSuite](int32_t id, float** buffers,
                         uint32_t n) { return audioSuite->GetNextAudioBuffer(id, 0, buffers, n); },
            playId, samples, rate,
            [this](const float* const* channels, uint32_t frames, uint32_t channelCount) {
              SendAudioSamples(channels, frames, channelCount);
            });
}

void TransmitInstance::OnStopPlayback() { playbackClock_.Stop(); }

void TransmitInstance::StopPlaybackClockForShutdown() {
  playbackClock_.Stop();
  // Playback reported by audio push without a clock.
  playing_.Withdraw();
}

void TransmitInstance::SetAudioPushActive(bool active, bool scrubbing) {
  audioPushActive_.store(active);
  playing_.Set(active && !scrubbing);
}

void TransmitInstance::SetAudioOutputEnabled(bool enabled) {
  if (const std::optional<bool> change = audioPresence_.Set(enabled)) {
    AnnounceAudioOutput(*change);
  }
}

void TransmitInstance::AnnounceAudioOutput(bool enabled) {
  GW_LOG_INFO(TransmitLog(), "SetAudioOutputEnabled: %d", enabled ? 1 : 0);
  SendAudioState();
}

bool TransmitInstance::SendAudioState() {
  const bool enabled = audioPresence_.Enabled();
  const uint8_t payload = enabled ? 1 : 0;
  if (!Hub().SendControl(ToPhone::kAudioState, &payload, 1)) {
    return false;
  }
  GW_LOG_INFO(TransmitLog(), "SendControl: kAudioState enabled=%d", enabled ? 1 : 0);
  return true;
}

}  // namespace Glasswing
