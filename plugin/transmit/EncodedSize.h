// The size the encoder runs at for a source size and the phone's short-side cap, and the tolerance
// within which a running encoder is kept rather than reconfigured. Pure functions; any thread.
#pragma once

namespace Glasswing {

struct EncodedSize {
  int width = 0;
  int height = 0;
};

// The smallest encoded dimension; encoders refuse anything smaller.
inline constexpr int kMinEncodedDimension = 16;

// The source size unchanged when there is no cap (cap <= 0), the size is unknown or its short side
// is within the cap. Otherwise both sides are scaled so that the short side becomes the cap
// (rounded to nearest, then made even), and neither falls below 16.
EncodedSize EncodedSizeFor(int width, int height, int maxShortSide);

// True when want is within 5 % of the running target in both dimensions:
// |target - want| x 20 <= target. A target of 0 accepts only 0.
bool WithinReconfigureTolerance(const EncodedSize& target, const EncodedSize& want);

}  // namespace Glasswing
