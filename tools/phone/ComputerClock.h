// Where the computer's media clock stands on the phone's steady clock.
//
// The computer stamps every frame with its pts: microseconds since its own process-wide epoch (a
// steady-clock reading it took once), cut to 32 bits. The phone cannot see that epoch, but a
// latency pong tells it the computer's time (since the same epoch, 64-bit) at which the ping came
// in and at which the pong left. When both programs run on one machine they read one
// CLOCK_MONOTONIC, so the epoch is a fixed instant on the phone's steady clock and each ping
// brackets it:
//
//   phone sent ping at S, got the pong at R (phone steady µs); computer received at a, sent at b
//   (µs since its epoch E):   S <= E + a   and   E + b <= R   =>   S - a <= E <= R - b
//
// The intersection over a few pings pins E to within the shortest round trip's slack; the push
// time of a frame is then E + pts, and push-to-arrival = arrival - (E + pts). On two machines the
// brackets do not intersect in general and no estimate is made.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Glasswing::Phone {

struct PingSample {
  int64_t sentMicros = 0;           // phone steady clock
  int64_t receivedMicros = 0;       // phone steady clock
  uint64_t computerReceivedUs = 0;  // from the pong, computer clock
  uint64_t computerSentUs = 0;
};

struct EpochEstimate {
  int64_t epochMicros = 0;        // the computer's epoch on the phone's steady clock
  int64_t uncertaintyMicros = 0;  // half the width of the bracket
  int samples = 0;
};

// nullopt without samples, or when the brackets do not meet (not one clock).
std::optional<EpochEstimate> EstimateEpoch(const std::vector<PingSample>& samples);

// The epoch from the first "[screen-host] stage=input" line of a log with latency diagnostics on
// (uncertainty 0, samples = the lines that agree with it); nullopt when the file has none or its
// lines disagree.
std::optional<EpochEstimate> EpochFromDiagnosticsLog(const std::string& path);

// arrival - (epoch + pts), where pts is the low 32 bits of the computer's microseconds; the 32-bit
// wrap is taken as the one that puts the push nearest to the arrival.
int64_t PushToArrivalMicros(int64_t epochMicros, uint32_t pts, int64_t arrivalMicros);

}  // namespace Glasswing::Phone
