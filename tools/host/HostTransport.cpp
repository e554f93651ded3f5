/*
 * Keeps one State under mutex_ and changes it along two paths. Commands go through Command, which
 * alters the state under the lock, bumps the version, then wakes WaitForChange and tells the
 * listeners. Advance and Finish carry the version the player last saw and do nothing once a
 * command has bumped it, so a late frame cannot undo a seek or a pause.
 */
#include "host/HostTransport.h"

#include <algorithm>

namespace Glasswing {
namespace StandInHost {
namespace {

constexpr int kMaxShuttleRate = 8;

}  // namespace

HostTransport::HostTransport(int64_t frames) {
  state_.frames = std::max<int64_t>(frames, 1);
  state_.outPoint = state_.frames - 1;
}

HostTransport::State HostTransport::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Needs mutex_ held, and relies on the constructor keeping frames at 1 or more: std::clamp is
// undefined when its upper bound is below the lower.
int64_t HostTransport::ClampLocked(int64_t frame) const {
  return std::clamp<int64_t>(frame, 0, state_.frames - 1);
}

template <typename F>
void HostTransport::Command(F&& change) {
  bool was = false;
  bool now = false;
  std::vector<std::function<void(bool)>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was = state_.Playing();
    change();
    ++state_.version;
    now = state_.Playing();
    // Copied under the lock and called after its release, so a listener can call the transport
    // without deadlocking. Going from rate 1 to 2 does not change Playing(), so listeners hear
    // nothing.
    if (was != now) listeners = listeners_;
  }
  changed_.notify_all();
  for (const auto& listener : listeners) listener(now);
}

void HostTransport::TogglePlay() {
  Command([&] { state_.rate = state_.Playing() ? 0 : 1; });
}

void HostTransport::Play() {
  Command([&] { state_.rate = 1; });
}

void HostTransport::Pause() {
  Command([&] { state_.rate = 0; });
}

void HostTransport::Step(int64_t frames) {
  Command([&] {
    state_.rate = 0;
    state_.playhead = ClampLocked(state_.playhead + frames);
  });
}

void HostTransport::Seek(int64_t frame) {
  Command([&] {
    state_.rate = 0;
    state_.playhead = ClampLocked(frame);
  });
}

void HostTransport::GotoIn() {
  Command([&] {
    state_.rate = 0;
    state_.playhead = state_.inPoint;
  });
}

void HostTransport::GotoOut() {
  Command([&] {
    state_.rate = 0;
    state_.playhead = state_.outPoint;
  });
}

void HostTransport::ShuttleLeft() {
  // From 4 forwards the first press gives -1; further presses give -2, -4 and -8, where max(-16,
  // -8) holds it.
  Command(
      [&] { state_.rate = state_.rate >= 0 ? -1 : std::max(state_.rate * 2, -kMaxShuttleRate); });
}

void HostTransport::ShuttleRight() {
  Command([&] { state_.rate = state_.rate <= 0 ? 1 : std::min(state_.rate * 2, kMaxShuttleRate); });
}

void HostTransport::SetInOut(int64_t inPoint, int64_t outPoint) {
  Command([&] {
    state_.inPoint = ClampLocked(inPoint);
    // In 50 with out 20 becomes in 50, out 50.
    state_.outPoint = std::max(state_.inPoint, ClampLocked(outPoint));
  });
}

// Leaves the version alone, so the player can pass the same one frame after frame.
bool HostTransport::Advance(uint64_t version, int64_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.version != version || !state_.Playing()) return false;
  state_.playhead = ClampLocked(frame);
  return true;
}

bool HostTransport::Finish(uint64_t version, int64_t frame) {
  std::vector<std::function<void(bool)>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.version != version || !state_.Playing()) return false;
    state_.playhead = ClampLocked(frame);
    state_.rate = 0;
    ++state_.version;
    listeners = listeners_;
  }
  changed_.notify_all();
  for (const auto& listener : listeners) listener(false);
  return true;
}

HostTransport::State HostTransport::WaitForChange(
    uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The version is tested before sleeping, so a command that came before this call is not missed.
  // At the deadline the returned version still equals seen.
  changed_.wait_until(lock, deadline, [&] { return state_.version != seen; });
  return state_;
}

void HostTransport::OnPlayStateChanged(std::function<void(bool playing)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

}  // namespace StandInHost
}  // namespace Glasswing
