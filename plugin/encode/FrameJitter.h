// Timing statistics along the video path: five stages each hand in one number of milliseconds per
// event; about every five seconds one "jitter" log line gives each stage's 10th, 50th and 90th
// percentile and maximum over the window just ended. Process-wide, no state per instance.
//
// Every function here may be called from any thread; Record serialises on one mutex (held while the
// line is built, at most once per window).
#pragma once

#include <cstdint>

namespace Glasswing {
namespace FrameJitter {

enum class Stage : unsigned {
  PushInterval = 0,  // "push_iv": interval between two successive video pushes from the host
  PushResidual = 1,  // "push_res": a push's time against the frame's nominal time
  Encode = 2,        // "enc": MsSincePts when the encoder hands the frame back
  Wire = 3,          // "wire": MsSincePts when the frame's last data datagram is sent
  SleepOver = 4,     // "sleep_over": how much longer the pacer slept than it asked for
};

inline constexpr unsigned kStageCount = 5;
// A window closes at the first sample at least this long after it opened...
inline constexpr uint64_t kWindowMicros = 5'000'000;
// ...and is thrown away unlogged when that sample comes more than this long after it opened.
inline constexpr uint64_t kStaleWindowMicros = 15'000'000;
// The log line's text buffer.
inline constexpr int kLineBufferSize = 512;

// Adds one sample (stored as float); may write the log line. A stage above 4 is ignored.
void Record(Stage stage, double ms);

// Milliseconds since `pts` (microseconds since the PtsClock epoch, low 32 bits), measured across
// the wrap of the 32-bit counter for timestamps up to 2^31 microseconds old; 0 for now or the
// future.
double MsSincePts(uint32_t pts);

// Microseconds since the PtsClock epoch. The default reads the steady clock; tests install their
// own (nullptr restores the default).
using Clock = uint64_t (*)();
void SetClock(Clock clock);

}  // namespace FrameJitter
}  // namespace Glasswing
