/*
 * A rate given as text, a fraction such as "30000/1001" or a decimal, becomes a whole number of
 * ticks per frame; FramesPerSecond goes the other way. Fractions are computed in integers,
 * decimals in doubles, except that a decimal close to an NTSC rate is taken as the exact 1000/1001
 * ratio. Rates outside 1 to 240 are refused.
 */
#include "host/FrameRate.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace Glasswing {
namespace StandInHost {
namespace {

bool ParseInt(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The number must use up the whole text, so "30x" fails.
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars also reads "inf" and "nan", hence the finite test.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

constexpr int64_t kMaxDenominator = 1000000;

// a / b rounded to the nearest integer; a >= 0, b > 0.
int64_t RoundedQuotient(int64_t a, int64_t b) { return a / b + (a % b >= b - a % b ? 1 : 0); }

bool Accept(double fps) { return fps >= 1.0 && fps <= 240.0; }

}  // namespace

bool ParseFrameRate(std::string_view text, PrTime ticksPerSecond, PrTime& ticksPerFrame) {
  if (ticksPerSecond <= 0) return false;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    int64_t num = 0, den = 0;
    if (!ParseInt(text.substr(0, slash), num) || !ParseInt(text.substr(slash + 1), den))
      return false;
    // The bound on the denominator keeps tps x den inside 64 bits for any sane time base.
    if (num <= 0 || den <= 0 || den > kMaxDenominator || ticksPerSecond > INT64_MAX / den ||
        !Accept(static_cast<double>(num) / static_cast<double>(den))) {
      return false;
    }
    // With 1000000 ticks per second, "30000/1001" gives 1001000000 / 30000 = 33366.67, rounded to
    // 33367.
    ticksPerFrame = RoundedQuotient(ticksPerSecond * den, num);
    return ticksPerFrame > 0;
  }
  double fps = 0;
  if (!ParseDouble(text, fps) || !Accept(fps)) return false;
  // The NTSC family: a whole rate times 1000/1001, written with two or three decimals.
  for (const int nominal : {24, 30, 48, 60, 120}) {
    const double ntsc = nominal * 1000.0 / 1001.0;
    // Wide enough for "23.98" (0.004 off), narrow enough that a plain 24 (0.024 off) stays a whole
    // rate.
    if (std::fabs(fps - ntsc) < 0.006) {
      ticksPerFrame = RoundedQuotient(ticksPerSecond / 1000 * 1001, nominal);
      // Dividing by 1000 first is exact only for a multiple of 1000; other time bases are computed
      // again in doubles.
      if (ticksPerSecond % 1000 != 0) {
        ticksPerFrame =
            static_cast<PrTime>(std::llround(static_cast<double>(ticksPerSecond) / ntsc));
      }
      return ticksPerFrame > 0;
    }
  }
  ticksPerFrame = static_cast<PrTime>(std::llround(static_cast<double>(ticksPerSecond) / fps));
  // A coarse time base can round to nothing: 100 ticks at 240 frames per second gives 0, which is
  // refused.
  return ticksPerFrame > 0;
}

double FramesPerSecond(PrTime ticksPerFrame, PrTime ticksPerSecond) {
  if (ticksPerFrame <= 0 || ticksPerSecond <= 0) return 0.0;
  return static_cast<double>(ticksPerSecond) / static_cast<double>(ticksPerFrame);
}

}  // namespace StandInHost
}  // namespace Glasswing
