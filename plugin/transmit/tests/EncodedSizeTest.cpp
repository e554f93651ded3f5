/*
 * Runs EncodedSizeFor and WithinReconfigureTolerance over tables of literal inputs and expected
 * results. The first scales a picture down until its short side meets a cap; the second decides
 * whether two sizes are close enough. Rows share no state, and SCOPED_TRACE names the row when an
 * expectation fails.
 */
#include "transmit/EncodedSize.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

struct SizeCase {
  const char* name;
  int width;
  int height;
  int cap;
  int outWidth;
  int outHeight;
};

// The scale is cap / short side, whichever side that is: 3840 x 2160 at cap 1080 halves both.
// Sizes that need no scaling come back untouched, even odd ones such as 1281 x 721.
TEST(EncodedSizeFor, CapTable) {
  const SizeCase cases[] = {
      {"UHD capped to 1080", 3840, 2160, 1080, 1920, 1080},
      {"1080 capped to 720", 1920, 1080, 720, 1280, 720},
      {"cap below the minimum", 1000, 1000, 15, 16, 16},
      // 1921 x 1080 / 1081 + 0.5 = 1919.72 -> 1919 -> lowest bit cleared.
      {"odd source", 1921, 1081, 1080, 1918, 1080},
      {"odd source, portrait", 1081, 1921, 1080, 1080, 1918},
      {"odd source, odd result made even", 1279, 719, 480, 854, 480},
      {"8K capped to 2160", 7680, 4320, 2160, 3840, 2160},
      {"portrait", 1080, 1920, 720, 720, 1280},
      {"long strip keeps the minimum", 4000, 20, 16, 3200, 16},
      {"no cap", 3840, 2160, 0, 3840, 2160},
      {"negative cap", 3840, 2160, -5, 3840, 2160},
      {"short side equal to the cap", 1920, 1080, 1080, 1920, 1080},
      {"short side below the cap", 1280, 720, 1080, 1280, 720},
      {"odd size within the cap stays odd", 1281, 721, 1080, 1281, 721},
      {"unknown width", 0, 1080, 720, 0, 1080},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodedSize out = EncodedSizeFor(c.width, c.height, c.cap);
    EXPECT_EQ(out.width, c.outWidth);
    EXPECT_EQ(out.height, c.outHeight);
  }
}

struct ToleranceCase {
  const char* name;
  EncodedSize target;
  EncodedSize want;
  bool within;
};

// The 5 % is taken from target, side by side, and the bound itself passes: 1920 allows 96, so 1824
// and 2016 pass while 1823 and 2017 fail. The overflow row differs by 4,000,000,000, more than a
// 32-bit int holds.
TEST(WithinReconfigureTolerance, FivePercentTable) {
  const ToleranceCase cases[] = {
      {"same size", {1920, 1080}, {1920, 1080}, true},
      {"1900x1070 is within 5 %", {1920, 1080}, {1900, 1070}, true},
      {"1800x1080 is not", {1920, 1080}, {1800, 1080}, false},
      {"width exactly 5 % smaller", {1920, 1080}, {1824, 1080}, true},
      {"width just past 5 % smaller", {1920, 1080}, {1823, 1080}, false},
      {"width exactly 5 % larger", {1920, 1080}, {2016, 1080}, true},
      {"width just past 5 % larger", {1920, 1080}, {2017, 1080}, false},
      {"height exactly 5 %", {1920, 1080}, {1920, 1026}, true},
      {"height just past 5 %", {1920, 1080}, {1920, 1025}, false},
      {"nothing configured yet", {0, 0}, {1920, 1080}, false},
      {"huge difference does not overflow", {2'000'000'000, 1080}, {-2'000'000'000, 1080}, false},
  };
  for (const ToleranceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithinReconfigureTolerance(c.target, c.want), c.within);
  }
}

}  // namespace
}  // namespace Glasswing
