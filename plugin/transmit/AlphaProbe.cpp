/*
 * Samples a frame's pixels on a coarse grid, sums up how colour relates to alpha, and logs a
 * verdict. ProbeAlpha first claims a time slot through the caller's atomic, then passes the pixels
 * to AnalyzeAlpha and formats the report it returns. AnalyzeAlpha keeps no state between calls.
 */
#include "transmit/AlphaProbe.h"

#include <algorithm>

#include "transmit/TransmitLog.h"

namespace Glasswing {
namespace {

constexpr int64_t kProbeSpacingNs = 2'000'000'000;
constexpr int kStep = 4;

// A whole of 0 does occur: a fully opaque frame has no non-opaque samples to divide by.
double Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

int Bucket(uint8_t alpha) {
  if (alpha == 0) return 0;
  if (alpha < 64) return 1;
  if (alpha < 192) return 2;
  if (alpha < 255) return 3;
  return 4;
}

// The product is an int, so it does not wrap at 8 bits, and the division rounds down: 200 at alpha
// 128 gives 25600 / 255 = 100.
int Matte(uint8_t channel, uint8_t alpha) { return channel * alpha / 255; }

}  // namespace

AlphaReport AnalyzeAlpha(const uint8_t* pixels, int width, int height, int rowBytes) {
  AlphaReport report;
  if (pixels == nullptr || width <= 0 || height <= 0) return report;
  uint64_t alphaSum = 0;
  int worstExcess = 0;
  for (int y = 0; y < height; y += kStep) {
    // Rows are stepped by rowBytes, not width * 4, so padding at the end of a row is skipped.
    const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    for (int x = 0; x < width; x += kStep) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      const AlphaSample s{x, y, p[0], p[1], p[2], p[3]};
      ++report.samples;
      alphaSum += s.a;
      ++report.histogram[Bucket(s.a)];
      // No channel can exceed 255, so an opaque sample says nothing about the invariant.
      if (s.a == 255) continue;
      ++report.nonOpaque;
      // B=200 with A=128 gives an excess of 72, which premultiplied colour cannot have.
      const int excess = std::max({s.b, s.g, s.r}) - s.a;
      if (excess > 0) {
        ++report.violations;
        if (!report.hasWorst || excess > worstExcess) {
          report.hasWorst = true;
          report.worst = s;
          worstExcess = excess;
        }
      }
      if (s.a >= 32 && s.a <= 224 && report.midAlphaCount < 3) {
        report.midAlpha[report.midAlphaCount++] = s;
      }
    }
  }
  // samples is at least 1 here, since pixel (0,0) is taken for any positive size.
  report.alphaMean = static_cast<double>(alphaSum) / static_cast<double>(report.samples);
  return report;
}

void ProbeAlpha(const void* instance, std::atomic<int64_t>& lastProbeNs, int64_t nowNs,
                const uint8_t* pixels, int width, int height, int rowBytes) {
  int64_t last = lastProbeNs.load();
  if (last != 0 && nowNs - last < kProbeSpacingNs) return;
  // A stored 0 means not probed yet. If another call changed the time since the load, the exchange
  // fails and this one leaves the frame to it.
  if (!lastProbeNs.compare_exchange_strong(last, nowNs)) return;

  const AlphaReport r = AnalyzeAlpha(pixels, width, height, rowBytes);
  const auto* h = r.histogram;
  GW_LOG_INFO(TransmitLog(),
              "[alpha][inst=%p] %dx%d samples=%llu aMean=%.1f | A hist: zero=%.2f%% 1-63=%.2f%% "
              "64-191=%.2f%% 192-254=%.2f%% 255=%.2f%%",
              instance, width, height, static_cast<unsigned long long>(r.samples), r.alphaMean,
              Percent(h[0], r.samples), Percent(h[1], r.samples), Percent(h[2], r.samples),
              Percent(h[3], r.samples), Percent(h[4], r.samples));
  // One violation settles it, but none is only "consistent": dark straight colour, such as 10 at
  // alpha 100, also stays below its alpha.
  const char* verdict = r.violations > 0 ? "STRAIGHT (matte over black is correct)"
                        : r.nonOpaque > 0
                            ? "consistent with PREMULTIPLIED (do NOT matte)"
                            : "INCONCLUSIVE (frame fully opaque — no coverage to test)";
  GW_LOG_INFO(TransmitLog(),
              "[alpha][inst=%p] premult invariant max(RGB)<=A: nonOpaque=%llu violations=%llu "
              "(%.2f%% of nonOpaque) => %s",
              instance, static_cast<unsigned long long>(r.nonOpaque),
              static_cast<unsigned long long>(r.violations), Percent(r.violations, r.nonOpaque),
              verdict);
  if (r.hasWorst) {
    const AlphaSample& w = r.worst;
    GW_LOG_INFO(TransmitLog(),
                "[alpha][inst=%p] worst violation at (%d,%d): B=%d G=%d R=%d A=%d excess=+%d",
                instance, w.x, w.y, w.b, w.g, w.r, w.a, std::max({w.b, w.g, w.r}) - w.a);
  }
  for (int i = 0; i < r.midAlphaCount; ++i) {
    const AlphaSample& s = r.midAlpha[i];
    GW_LOG_INFO(TransmitLog(),
                "[alpha][inst=%p] mid-alpha px (%d,%d): B=%d G=%d R=%d A=%d -> matted over black "
                "would be B=%d G=%d R=%d",
                instance, s.x, s.y, s.b, s.g, s.r, s.a, Matte(s.b, s.a), Matte(s.g, s.a),
                Matte(s.r, s.a));
  }
}

}  // namespace Glasswing
