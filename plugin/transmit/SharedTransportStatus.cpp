// The hub's status services: playback state and the preview watcher, network health, the timecode
// sender, and the records the setup window reads.
#include <utility>

#include "foundation/Log.h"
#include "foundation/ThreadBoundary.h"
#include "net/ControlProtocol.h"
#include "transmit/SharedTransport.h"

namespace Glasswing {
namespace {

const OsLog::Handle* const kSharedLog = LogHandle("shared");

// Fixed-point scale with 16 fraction bits: a stored 163840 reads as 2.5.
constexpr double kQ16 = 65536.0;

void LogHealth(const NetworkHealth& health) {
  GW_LOG_INFO(kSharedLog, "[net] health flags=0x%02x auto=%.2f/%.2f Mb/s",
              static_cast<unsigned>(health.flags), health.autoBitrate / 1e6,
              health.fullBitrate / 1e6);
}

}  // namespace

// --- Playback state ---

std::optional<SharedTransport::PendingPlayback> SharedTransport::PublishPlaybackLocked(
    std::optional<PlaybackState::Published> change, const char* reason) {
  // The caller holds previewMutex_, so the clock count and preview flag logged later belong to
  // this very change. reason is kept as a pointer and must outlive the send; callers pass
  // literals.
  if (!change) return std::nullopt;
  PendingPlayback pending;
  pending.published = *change;
  pending.reason = reason;
  pending.runningClocks = playback_.RunningClocks();
  pending.hostPreview = playback_.HostPreview();
  return pending;
}

// Checking, recording and sending under one mutex keeps the wire in sequence order: if 8 gets here
// before 7, 7 is dropped. An equal sequence passes, which lets OnNewClient repeat the current
// state to a phone that just connected.
void SharedTransport::SendPlayback(const PendingPlayback& pending) {
  std::lock_guard<std::mutex> lock(playbackSendMutex_);
  if (pending.reason != nullptr) {
    GW_LOG_INFO(kSharedLog, "playback state -> %d (%{public}s; running clocks=%d host preview=%d)",
                static_cast<int>(pending.published.state), pending.reason, pending.runningClocks,
                pending.hostPreview ? 1 : 0);
  }
  // Publications leave in their order; one that a newer publication overtook on the way here is
  // stale and stays home (the phone already has the newer state).
  if (pending.published.sequence < lastWireSequence_) return;
  lastWireSequence_ = pending.published.sequence;
  const uint8_t state = pending.published.state;
  server_->SendControl(ToPhone::kPlaybackState, &state, 1);
}

// The change is decided under previewMutex_ but sent after its release, so a slow send does not
// hold up NoteHostPreviewFrame.
void SharedTransport::NotifyPlaybackClock(bool running) {
  std::optional<PendingPlayback> pending;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    pending = PublishPlaybackLocked(playback_.NoteClock(running), "clock");
  }
  if (pending) SendPlayback(*pending);
}

void SharedTransport::NoteHostPreviewToggle() {
  std::optional<PendingPlayback> pending;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    pending = PublishPlaybackLocked(playback_.NoteToggle(now_()), "host preview command");
    // One watcher serves successive previews: it starts with the first and sleeps between them.
    // Started under the lock, it cannot look at the state until this block ends.
    if (playback_.HostPreview() && !previewThread_.joinable() && !previewStop_) {
      StartGuardedThread(previewThread_, kSharedLog, "preview watcher",
                         [this] { PreviewWatchLoop(); });
    }
  }
  // Ends the watcher's untimed wait when a preview has begun. During its timed poll only
  // previewStop_ counts, so this does not shorten it.
  previewCv_.notify_all();
  if (pending) SendPlayback(*pending);
}

void SharedTransport::NoteHostPreviewFrame() {
  std::lock_guard<std::mutex> lock(previewMutex_);
  playback_.NoteFrame(now_());
}

void SharedTransport::PreviewWatchLoop() {
  std::unique_lock<std::mutex> lock(previewMutex_);
  while (!previewStop_) {
    if (!playback_.HostPreview()) {
      previewCv_.wait(lock, [this] { return previewStop_ || playback_.HostPreview(); });
      continue;
    }
    previewCv_.wait_for(lock, kPreviewPoll, [this] { return previewStop_; });
    if (previewStop_) break;
    if (!playback_.PreviewEnded(now_())) continue;
    // Still under the lock that PreviewEnded was asked under, so no frame or toggle can come
    // between the test and the ending.
    const std::optional<PendingPlayback> pending =
        PublishPlaybackLocked(playback_.EndPreview(), "host preview stopped pushing frames");
    if (pending) {
      lock.unlock();
      SendPlayback(*pending);
      lock.lock();
    }
  }
}

// --- Network health ---

void SharedTransport::SendHealthLocked(const NetworkHealth& health) {
  uint8_t payload[kNetworkHealthPayloadSize];
  EncodeNetworkHealth(health, payload);
  server_->SendControl(ToPhone::kNetworkHealth, payload, sizeof payload);
}

// statusMutex_ spans change and send, so healths leave in the order they were made, while
// healthMutex_ is free during the send. change runs under both and must not call anything that
// locks them. Without a peer the health is just stored, and OnNewClient sends it later.
void SharedTransport::UpdateHealth(const std::function<bool(NetworkHealth&)>& change) {
  std::lock_guard<std::mutex> status(statusMutex_);
  NetworkHealth copy;
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    if (!change(health_)) return;
    copy = health_;
  }
  LogHealth(copy);
  if (server_->PeerKnown()) SendHealthLocked(copy);
}

void SharedTransport::HealthLoop() {
  for (;;) {
    const std::string peer = server_->GetPeerIPString();
    const uint8_t probe = probeNetworkFlags_(peer);
    // Kept apart from probe: the unreachable flag goes into the stored health, but the advertised
    // flags below come from the probe alone.
    uint8_t flags = probe;
    if (server_->HostUnreachableStreak() >= kUnreachableStreakLimit) {
      flags |= kHealthLocalNetworkDenied;
    }
    UpdateHealth([flags](NetworkHealth& health) {
      if (health.flags == flags) return false;
      health.flags = flags;
      return true;
    });
    if (!server_->PeerKnown()) {
      server_->SetAdvertisedNetworkHealth(static_cast<uint8_t>(probe & kAdvertisedHealthMask));
    }
    server_->RefreshAdvertisedVpnAddresses();

    std::unique_lock<std::mutex> lock(healthMutex_);
    // A refresh asked for during the probe has already set healthRefresh_, so the wait ends at
    // once and another round follows. A stop is noticed only here, after the current round.
    healthCv_.wait_for(lock, kHealthPeriod, [this] { return healthRefresh_ || healthStop_; });
    if (healthStop_) return;
    healthRefresh_ = false;
  }
}

NetworkHealth SharedTransport::CurrentNetworkHealth() {
  std::lock_guard<std::mutex> lock(healthMutex_);
  // A thread started here cannot store its first result until this lock is released, so the caller
  // that starts it gets the health from before that probe.
  EnsureHealthThreadLocked();
  return health_;
}

void SharedTransport::RefreshNetworkHealthSoon() {
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    EnsureHealthThreadLocked();
    healthRefresh_ = true;
  }
  healthCv_.notify_all();
}

void SharedTransport::PublishAutoBitrate(uint32_t autoBitrate, uint32_t fullBitrate) {
  UpdateHealth([autoBitrate, fullBitrate](NetworkHealth& health) {
    if (health.autoBitrate == autoBitrate && health.fullBitrate == fullBitrate) return false;
    health.autoBitrate = autoBitrate;
    health.fullBitrate = fullBitrate;
    return true;
  });
}

// --- Timecode ---

void SharedTransport::PostTimecode(uint32_t pts, const Timecode& timecode) {
  // Dropped before encoding: without a peer no thread is started and nothing queues up.
  if (!server_->PeerKnown()) return;
  TimecodeQueue::Payload payload;
  EncodeTimecode(pts, timecode, payload.data());
  {
    std::lock_guard<std::mutex> lock(timecodeMutex_);
    if (timecodeStop_) return;
    if (!timecodeThread_.joinable() &&
        !StartGuardedThread(timecodeThread_, kSharedLog, "timecode sender",
                            [this] { TimecodeLoop(); })) {
      timecodeStop_ = true;  // no timecode until the hub starts again, rather than a try per frame
      return;
    }
    timecodeQueue_.Push(payload);
  }
  timecodeCv_.notify_one();
}

void SharedTransport::TimecodeLoop() {
  std::unique_lock<std::mutex> lock(timecodeMutex_);
  for (;;) {
    timecodeCv_.wait(lock, [this] { return timecodeStop_ || !timecodeQueue_.Empty(); });
    // Stop wins over waiting payloads, which then stay unsent in the queue.
    if (timecodeStop_) return;
    // Taken whole and sent unlocked, so PostTimecode can queue more meanwhile; those go in a later
    // batch.
    const std::vector<TimecodeQueue::Payload> batch = timecodeQueue_.TakeAll();
    lock.unlock();
    for (const TimecodeQueue::Payload& payload : batch) {
      server_->SendControl(ToPhone::kTimecode, payload.data(), payload.size());
    }
    lock.lock();
  }
}

// --- Records for the setup window ---

SharedTransport::LiveStatusSnapshot SharedTransport::GetLiveStatus() const {
  // Each field is loaded by itself, so a snapshot taken during an update may mix old and new
  // values.
  LiveStatusSnapshot s;
  s.valid = live_.valid.load();
  s.controllerKind = live_.controllerKind.load();
  s.phase = live_.phase.load();
  s.bitrateBps = live_.bitrateBps.load();
  s.shortSide = live_.shortSide.load();
  s.level = live_.level.load();
  s.gopSize = live_.gopSize.load();
  s.gopAuto = live_.gopAuto.load();
  s.fecParityPermille = 100;
  s.lastReason = live_.lastReason.load();
  s.lossPercent = live_.lossPercentQ16.load() / kQ16;
  s.backlogFraction = live_.backlogFractionQ16.load() / kQ16;
  s.owdTrendUs = live_.owdTrendUs.load();
  return s;
}

// Copies the fields one by one and ignores state.valid: once anything is published, the stored
// record counts as valid.
void SharedTransport::PublishPhase6State(const Phase6State& state) {
  std::lock_guard<std::mutex> lock(phase6Mutex_);
  phase6_.legacyEngine = state.legacyEngine;
  phase6_.encoderInfo = state.encoderInfo;
  phase6_.isH264 = state.isH264;
  phase6_.gopClass = state.gopClass;
  phase6_.valid = true;
}

SharedTransport::Phase6State SharedTransport::GetPhase6State() const {
  std::lock_guard<std::mutex> lock(phase6Mutex_);
  return phase6_;
}

}  // namespace Glasswing
