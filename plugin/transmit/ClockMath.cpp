/*
 * Keeps a periodic clock on its deadlines and converts elapsed time to host ticks and audio
 * samples. The functions hold no state; ClockPeriodNs clamps through ClockFps, so its divisor is
 * at least 1.
 */
#include "transmit/ClockMath.h"

#include <algorithm>

namespace Glasswing {

int ClockFps(int frameRate) { return std::clamp(frameRate, kClockMinFps, kClockMaxFps); }

int64_t ClockTicksPerSecond(int64_t ticksPerSecond) {
  return ticksPerSecond >= 1 ? ticksPerSecond : kClockDefaultTicksPerSecond;
}

int64_t ClockPeriodNs(int fps) { return kClockNanosPerSecond / ClockFps(fps); }

int64_t NextClockTick(int64_t startNs, int64_t periodNs, int64_t tick, int64_t nowNs) {
  if (periodNs <= 0 || nowNs < startNs) return tick + 1;
  const int64_t reached = (nowNs - startNs) / periodNs;  // the latest deadline already passed
  // With start 0, period 10 and tick 5 done, waking at 79 gives reached 7, so tick 6 follows at
  // once; waking at 80 gives reached 8, so ticks 6 to 8 are dropped and 9 is next.
  if (reached - tick <= kClockMaxCatchUpTicks) return tick + 1;
  return reached + 1;
}

int64_t HostTicksElapsed(int64_t ticksPerSecond, int64_t elapsedNs) {
  if (ticksPerSecond <= 0 || elapsedNs <= 0) return 0;
  // tps x (s + r/1e9) = tps x s + (tps / 1e9) x r + (tps % 1e9) x r / 1e9; every product fits.
  const int64_t seconds = elapsedNs / kClockNanosPerSecond;
  const int64_t rest = elapsedNs % kClockNanosPerSecond;
  const int64_t whole = ticksPerSecond / kClockNanosPerSecond;
  const int64_t fraction = ticksPerSecond % kClockNanosPerSecond;
  return ticksPerSecond * seconds + whole * rest + fraction * rest / kClockNanosPerSecond;
}

uint32_t SamplesPerTick(int64_t ticksPerFrame, uint32_t sampleRate, int64_t ticksPerSecond,
                        int fps) {
  if (ticksPerFrame >= 1 && ticksPerSecond >= 1) {
    // A frame of 10584000000 ticks at 254016000000 ticks per second and 48000 Hz gives 2000
    // samples.
    return static_cast<uint32_t>(static_cast<double>(ticksPerFrame) * sampleRate /
                                 static_cast<double>(ticksPerSecond));
  }
  return sampleRate / static_cast<uint32_t>(std::max(fps, 1));
}

}  // namespace Glasswing
