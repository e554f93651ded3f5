#include "encode/AutoBitrate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Glasswing {

namespace {

// Verdict thresholds. Loss is in percent of the datagrams sent in the window, the queue is the mean
// of the reports' queueing delays.
constexpr double kSevereLossPct = 10.0;
constexpr double kSevereQueueMs = 300.0;
constexpr double kMildLossPct = 3.0;
constexpr double kMildQueueMs = 120.0;

// Cuts: a severe window halves the rate (from the measured throughput when that is believable),
// the second mild window in a row takes 20 % off.
constexpr double kSevereCut = 0.5;
constexpr double kMildCut = 0.8;
// A throughput below this share of the current rate says more about the report than the link.
constexpr double kBelievableThroughput = 0.25;

// Rises: 10 % plus a fixed step, or 4 % inside the band around the rate of the last cut.
constexpr double kRiseFactor = 1.1;
constexpr double kRiseStepBps = 100000.0;
constexpr double kNearCutRise = 1.04;
constexpr double kNearCutLow = 0.85;
constexpr double kNearCutHigh = 1.1;
constexpr int kCleanWindowsBeforeRise = 2;  // the third clean window in a row is the first to rise

// Within this share of the ceiling the rate goes to the ceiling itself.
constexpr double kSnapShare = 0.98;

// Reason texts are at most 95 characters.
constexpr size_t kReasonCapacity = 96;

std::string FormatLoss(double lossPct) {
  char text[kReasonCapacity];
  std::snprintf(text, sizeof text, "%.0f%% loss", lossPct);
  return text;
}

std::string FormatQueue(double queueMs) {
  char text[kReasonCapacity];
  std::snprintf(text, sizeof text, "a %.0f ms queue", queueMs);
  return text;
}

std::string FormatLate(uint32_t lateFrames) {
  char text[kReasonCapacity];
  std::snprintf(text, sizeof text, "%u late frame%s", lateFrames, lateFrames == 1 ? "" : "s");
  return text;
}

}  // namespace

uint32_t AutoBitrate::FullBitrateFor(int width, int height, int fps, int gopSize, bool isH264) {
  if (width <= 0 || height <= 0) return kMaxFullBps;
  // Bits per pixel by GOP length; H.264 needs 1.4 times as many. The product is taken in doubles
  // as it stands: 0.35 × 1.4 is a hair below 0.49, so a ceiling that would be a whole number
  // truncates to one bit/s less.
  double bitsPerPixel = gopSize < 2 ? 0.6 : gopSize <= 10 ? 0.35 : 0.2;
  if (isH264) bitsPerPixel *= 1.4;
  const double rate = fps > 0 ? static_cast<double>(fps) : 30.0;
  const double raw = rate * static_cast<double>(width) * static_cast<double>(height) * bitsPerPixel;
  const double clamped =
      std::clamp(raw, static_cast<double>(kMinFullBps), static_cast<double>(kMaxFullBps));
  return static_cast<uint32_t>(clamped);
}

int AutoBitrate::Judge(const Sample& sample, std::string& reason) {
  // 64-bit sum: two 32-bit counts may not fit in 32 bits together.
  const uint64_t sent = static_cast<uint64_t>(sample.receivedPackets) + sample.lostPackets;
  const double lossPct = sent < kLossMinPackets ? 0.0
                                                : static_cast<double>(sample.lostPackets) * 100.0 /
                                                      static_cast<double>(sent);
  const bool haveQueue = sample.reports > 0;
  const double queueMs = haveQueue ? static_cast<double>(sample.queueDelaySumUs) /
                                         static_cast<double>(sample.reports) / 1000.0
                                   : 0.0;

  if (lossPct >= kSevereLossPct) {
    reason = FormatLoss(lossPct);
    return kSevere;
  }
  if (haveQueue && queueMs >= kSevereQueueMs) {
    reason = FormatQueue(queueMs);
    return kSevere;
  }
  if (lossPct >= kMildLossPct) {
    reason = FormatLoss(lossPct);
    return kMild;
  }
  if (haveQueue && queueMs >= kMildQueueMs) {
    reason = FormatQueue(queueMs);
    return kMild;
  }
  if (sample.lateFrames > 0) {
    reason = FormatLate(sample.lateFrames);
    return kMild;
  }
  return kClean;
}

bool AutoBitrate::OnReport(const Report& report, uint64_t nowMs, uint32_t full, Decision& out) {
  if (full == 0) return false;
  const double fullD = static_cast<double>(full);

  // cur is the wanted rate in double precision until it is stored again.
  double cur = 0.0;
  if (!initialized) {
    initialized = true;
    firstReportMs = nowMs;
    currentBps = full;
    fullBps = full;
    cur = fullD;
  } else {
    cur = static_cast<double>(currentBps);
    if (full != fullBps && fullBps != 0) {
      // The stream changed size, rate, GOP or codec: keep the same share of the new ceiling.
      const double m = fullD / static_cast<double>(fullBps);
      cur *= m;
      lastCutBps = static_cast<uint32_t>(static_cast<double>(lastCutBps) * m);
    }
    fullBps = full;
  }

  running.windowMs += report.windowMs;
  running.bytes += report.bytes;
  running.receivedPackets += report.receivedPackets;
  running.lostPackets += report.lostPackets;
  running.lateFrames += report.lateFrames;
  running.queueDelaySumUs += report.queueDelayUs;
  running.reports += 1;

  const double old = std::min(fullD, cur);
  if (running.windowMs < kWindowMs) {
    currentBps = static_cast<uint32_t>(old);
    return false;
  }

  const Sample window = running;
  running = Sample{};
  std::string text;
  const int verdict = Judge(window, text);

  // Windows this soon after the first report are judged and dropped; the streaks stay as they are.
  if (nowMs < firstReportMs + kWarmUpMs) {
    currentBps = static_cast<uint32_t>(old);
    return false;
  }

  mildStreak = verdict == kMild ? mildStreak + 1 : 0;
  const bool firstMild = verdict == kMild && mildStreak < 2;

  double wanted = cur;
  if (verdict == kSevere || (verdict == kMild && !firstMild)) {
    if (nowMs >= holdUntilMs) {
      // 64 bits: bytes × 8000 passes 32 bits from about 537 kB per window.
      const uint64_t throughput =
          window.windowMs == 0 ? 0
                               : static_cast<uint64_t>(window.bytes) * 8u * 1000u / window.windowMs;
      const double throughputD = static_cast<double>(throughput);
      double base = cur;
      if (verdict == kSevere && kBelievableThroughput * cur <= throughputD) {
        base = std::min(throughputD, cur);
      }
      lastCutBps = static_cast<uint32_t>(cur);
      holdUntilMs = nowMs + kHoldMs;
      reason = text;
      wanted = base * (verdict == kSevere ? kSevereCut : kMildCut);
    }
    cleanStreak = 0;
  } else if (verdict == kMild) {
    cleanStreak = 0;  // a single mild window is watched, not acted on
  } else {
    const bool rise = cleanStreak >= kCleanWindowsBeforeRise && nowMs >= holdUntilMs && cur < fullD;
    ++cleanStreak;
    if (rise) {
      const double lastCut = static_cast<double>(lastCutBps);
      if (lastCutBps != 0 && kNearCutLow * lastCut <= cur && cur < kNearCutHigh * lastCut) {
        wanted = cur * kNearCutRise;
      } else {
        wanted = cur * kRiseFactor + kRiseStepBps;
      }
    }
  }

  const double floorBps = std::min(fullD, static_cast<double>(kFloorBps));
  const double v = wanted < floorBps ? floorBps : std::min(fullD, wanted);
  double final = 0.0;
  if (v >= kSnapShare * fullD) {
    final = fullD;
    reason.clear();
    lastCutBps = 0;
  } else {
    const double step = static_cast<double>(kChangeStepBps);
    const double rounded = std::max(std::round(v / step) * step, step);
    final = rounded < floorBps ? floorBps : std::min(fullD, rounded);
  }

  currentBps = static_cast<uint32_t>(final);
  out.newBps = currentBps;
  out.oldBps = static_cast<uint32_t>(old);
  // From the unrounded rate: after a rescale it has a fraction that truncation would add to a rise.
  out.changed = std::fabs(final - old) >= static_cast<double>(kChangeStepBps);
  out.reason = reason;
  return true;
}

void AutoBitrate::Reset() { *this = AutoBitrate{}; }

}  // namespace Glasswing
