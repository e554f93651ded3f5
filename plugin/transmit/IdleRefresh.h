// When a paused host counts as idle for re-sending the cached frame. Pure functions; any thread.
// Times are steady nanoseconds, 0 = never.
#pragma once

#include <cstdint>

namespace Glasswing {

// Frames closer together than this mean the host is pushing: the next pushed frame serves a
// keyframe request, no re-encode is needed.
inline constexpr int64_t kIdleAfterNs = 300'000'000;
// Idle refreshes are at least this far apart.
inline constexpr int64_t kIdleRefreshSpacingNs = 1'000'000'000;

// A settings change may re-send the cached frame: nothing was ever pushed, or not for 300 ms.
inline bool IdleForResend(int64_t nowNs, int64_t lastPushNs) {
  return lastPushNs == 0 || nowNs - lastPushNs >= kIdleAfterNs;
}

// An idle refresh may be considered: something was pushed once, nothing for 300 ms, and the last
// refresh decision is at least 1 s old.
inline bool IdleRefreshAllowed(int64_t nowNs, int64_t lastPushNs, int64_t lastIdleRefreshNs) {
  return lastPushNs != 0 && nowNs - lastPushNs >= kIdleAfterNs &&
         nowNs - lastIdleRefreshNs >= kIdleRefreshSpacingNs;
}

}  // namespace Glasswing
