// The bit-rate controller of one transmit instance. The phone's receiver reports are summed into
// windows of at least two seconds; each window is judged clean, mildly or severely congested, and
// the rate moves: multiplicative cuts with a hold after each, rises after three clean windows in a
// row (gentler near the rate of the last cut), and a snap to the ceiling when close to it.
//
// A plain value type: no locks, no threads. The owner calls OnReport and Reset and reads currentBps
// from one thread at a time. Time comes in as nowMs (steady clock, milliseconds), so the controller
// never reads a clock itself.
#pragma once

#include <cstdint>
#include <string>

namespace Glasswing {

class AutoBitrate {
 public:
  // One receiver report, as read from the phone's report payload.
  struct Report {
    uint32_t windowMs = 0;         // milliseconds covered by the report
    uint32_t bytes = 0;            // bytes received
    uint32_t receivedPackets = 0;  // datagrams received
    uint32_t lostPackets = 0;      // datagrams lost
    uint32_t lateFrames = 0;       // frames that arrived too late to be shown
    uint32_t queueDelayUs = 0;     // queueing delay
  };

  // The sums of the reports of one window.
  struct Sample {
    uint32_t windowMs = 0;
    uint32_t bytes = 0;
    uint32_t receivedPackets = 0;
    uint32_t lostPackets = 0;
    uint32_t lateFrames = 0;
    uint64_t queueDelaySumUs = 0;
    uint32_t reports = 0;
  };

  // What a judged window did to the rate.
  struct Decision {
    bool changed = false;  // the rate moved by kChangeStepBps or more
    uint32_t newBps = 0;
    uint32_t oldBps = 0;
    std::string reason;  // why the last cut happened; empty when none stands
  };

  static constexpr int kClean = 0;
  static constexpr int kMild = 1;
  static constexpr int kSevere = 2;

  static constexpr uint32_t kMinFullBps = 15000000;
  static constexpr uint32_t kMaxFullBps = 150000000;
  static constexpr uint32_t kWindowMs = 2000;     // a window closes once its reports cover this
  static constexpr uint64_t kWarmUpMs = 4000;     // windows this soon after the first are dropped
  static constexpr uint64_t kHoldMs = 6000;       // no further cut this long after a cut
  static constexpr uint32_t kFloorBps = 1000000;  // lowest rate (unless the ceiling is lower)
  static constexpr uint32_t kChangeStepBps = 50000;  // rates are set in steps of this
  static constexpr uint32_t kLossMinPackets = 200;   // fewer packets than this never count as loss

  // The ceiling for a stream: bits per pixel by GOP length (more for H.264), times pixels and
  // frames per second, clamped to [kMinFullBps, kMaxFullBps].
  static uint32_t FullBitrateFor(int width, int height, int fps, int gopSize, bool isH264);

  // kClean, kMild or kSevere; writes reason only for kMild and kSevere.
  static int Judge(const Sample& sample, std::string& reason);

  // Adds one report at nowMs. Returns true exactly when a window was
  // judged after the warm-up; out is filled only then. full is the current ceiling
  // (FullBitrateFor); a ceiling of 0 is ignored (returns false, nothing changes).
  bool OnReport(const Report& report, uint64_t nowMs, uint32_t full, Decision& out);

  // Back to the state of a fresh controller.
  void Reset();

  // State, all zero or empty when fresh. Owners read currentBps; the rest is the controller's own.
  Sample running;              // the window being filled
  bool initialized = false;    // a report has been seen since construction or Reset
  uint64_t firstReportMs = 0;  // time of the first report
  uint64_t holdUntilMs = 0;    // no cut before this time
  uint32_t currentBps = 0;     // the rate the controller wants now
  uint32_t fullBps = 0;        // the ceiling seen at the previous report
  uint32_t lastCutBps = 0;     // the rate just before the last cut; 0 when none
  int mildStreak = 0;          // consecutive mild windows
  int cleanStreak = 0;         // consecutive clean windows
  std::string reason;          // text of the last cut
};

}  // namespace Glasswing
