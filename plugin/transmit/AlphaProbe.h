// The alpha probe: tells from the host's BGRA pixels whether their colour is premultiplied by
// alpha or straight, by testing the premultiplied invariant max(B, G, R) <= A on a sample of the
// frame, and logs what it found. Dormant unless GW_ALPHA_PROBE asks for it.
//
// Threads: the host's push thread; the per-instance time of the last probe is an atomic, so
// instances never share anything else.
#pragma once

#include <atomic>
#include <cstdint>

namespace Glasswing {

struct AlphaSample {
  int x = 0;
  int y = 0;
  uint8_t b = 0, g = 0, r = 0, a = 0;
};

// What one frame's sample showed: every fourth pixel of every fourth row.
struct AlphaReport {
  uint64_t samples = 0;
  double alphaMean = 0;
  // Alpha 0, 1-63, 64-191, 192-254 and 255.
  uint64_t histogram[5] = {};
  uint64_t nonOpaque = 0;
  uint64_t violations = 0;  // non-opaque samples with max(B, G, R) > A
  bool hasWorst = false;
  AlphaSample worst;  // the violation with the largest excess (the first of equals)
  int midAlphaCount = 0;
  AlphaSample midAlpha[3];  // the first samples with alpha 32 to 224
};

AlphaReport AnalyzeAlpha(const uint8_t* pixels, int width, int height, int rowBytes);

// Probes one frame of an instance at most every 2 s (nowNs on the instance's steady clock) and
// logs the report as "[alpha][inst=...]" lines.
void ProbeAlpha(const void* instance, std::atomic<int64_t>& lastProbeNs, int64_t nowNs,
                const uint8_t* pixels, int width, int height, int rowBytes);

}  // namespace Glasswing
