// The playback clock's arithmetic: its tick period, the host ticks one tick reports, and the audio
// samples one tick pulls. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace Glasswing {

inline constexpr int64_t kClockNanosPerSecond = 1'000'000'000;
// The host's time base when it has not told one.
inline constexpr int64_t kClockDefaultTicksPerSecond = 254'016'000'000;
inline constexpr int kClockMinFps = 1;
inline constexpr int kClockMaxFps = 240;
// Playback without a single audio sample for this long is playback without audio.
inline constexpr int64_t kAudioSilenceLimitNs = 1'501'000'000;

// The frame rate clamped to 1..240.
int ClockFps(int frameRate);
// The ticks per second, kClockDefaultTicksPerSecond below 1.
int64_t ClockTicksPerSecond(int64_t ticksPerSecond);
// One tick: 1e9 / fps ns, in whole nanoseconds (fps clamped as ClockFps).
int64_t ClockPeriodNs(int fps);
// A stall this many periods long or shorter is caught up tick by tick; a longer one is not.
inline constexpr int64_t kClockMaxCatchUpTicks = 2;
// The clock's n-th tick is due at startNs + n x periodNs. After tick `tick` ran, woken at nowNs:
// the tick due next. A wake-up late by less than a period keeps the next tick on time. A short
// stall (deadlines of at most kClockMaxCatchUpTicks later ticks passed meanwhile) is caught up:
// those ticks follow at once, one by one, so no period goes without its tick. After a longer stall
// the ticks it overran are dropped rather than fired in a burst, and the next tick is the first
// still ahead; the tick after the stall reports all the time that passed.
int64_t NextClockTick(int64_t startNs, int64_t periodNs, int64_t tick, int64_t nowNs);
// The host ticks in elapsedNs at ticksPerSecond, truncated; exact in 64 bits (a tick at 1 fps
// would overflow the plain product). Negative inputs give 0.
int64_t HostTicksElapsed(int64_t ticksPerSecond, int64_t elapsedNs);
// The samples one tick pulls: ticksPerFrame x sampleRate / ticksPerSecond (double, truncated) when
// both tick values are at least 1, else sampleRate / fps (fps at least 1).
uint32_t SamplesPerTick(int64_t ticksPerFrame, uint32_t sampleRate, int64_t ticksPerSecond,
                        int fps);

}  // namespace Glasswing
