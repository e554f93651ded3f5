#include "vimage/VImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

TEST(VImageTest, PremultiplyScalesColourByAlphaInPlace) {
  // One pixel per case: B, G, R, A and the expected B, G, R (c * a / 255, rounded; one step of
  // rounding slack for the fixed-point arithmetic underneath).
  const struct {
    uint8_t b, g, r, a;
    int eb, eg, er;
  } cases[] = {
      {200, 100, 50, 255, 200, 100, 50},  // opaque: unchanged
      {200, 100, 50, 0, 0, 0, 0},         // transparent: black
      {255, 128, 10, 128, 128, 64, 5},
      {90, 180, 255, 51, 18, 36, 51},
  };
  std::vector<uint8_t> row;
  for (const auto& c : cases) row.insert(row.end(), {c.b, c.g, c.r, c.a});
  vImage_Buffer buffer{row.data(), 1, std::size(cases), row.size()};
  ASSERT_EQ(vImagePremultiplyData_RGBA8888(&buffer, &buffer, kvImageNoFlags), kvImageNoError);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(row[i * 4 + 0], cases[i].eb, 1) << i;
    EXPECT_NEAR(row[i * 4 + 1], cases[i].eg, 1) << i;
    EXPECT_NEAR(row[i * 4 + 2], cases[i].er, 1) << i;
    EXPECT_EQ(row[i * 4 + 3], cases[i].a) << i;
  }
}

TEST(VImageTest, HighQualityScaleAveragesAndKeepsPadding) {
  // 4x2 source, rows padded to 20 bytes; halving it averages 2x2 blocks.
  std::vector<uint8_t> src(20 * 2, 0);
  const uint8_t left[4] = {0, 40, 80, 120}, right[4] = {200, 160, 120, 255};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < 4; ++c) src[y * 20 + x * 4 + c] = x < 2 ? left[c] : right[c];
    }
  }
  std::vector<uint8_t> dst(12, 0xEE);  // 2x1 pixels in a 12-byte row: the last 4 bytes are padding
  vImage_Buffer in{src.data(), 2, 4, 20};
  vImage_Buffer out{dst.data(), 1, 2, 12};
  ASSERT_EQ(vImageScale_ARGB8888(&in, &out, nullptr, kvImageHighQualityResampling), kvImageNoError);
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(dst[c], left[c], 1);
    EXPECT_NEAR(dst[4 + c], right[c], 1);
  }
  for (int i = 8; i < 12; ++i) EXPECT_EQ(dst[i], 0xEE);
}

TEST(VImageTest, RefusesBadBuffers) {
  std::vector<uint8_t> a(64), b(64);
  vImage_Buffer small{a.data(), 2, 2, 8};
  vImage_Buffer other{b.data(), 2, 3, 12};
  vImage_Buffer null{nullptr, 2, 2, 8};
  vImage_Buffer shortRows{a.data(), 2, 4, 8};
  EXPECT_EQ(vImagePremultiplyData_RGBA8888(&small, &other, kvImageNoFlags),
            kvImageBufferSizeMismatch);
  EXPECT_EQ(vImagePremultiplyData_RGBA8888(&null, &small, kvImageNoFlags),
            kvImageNullPointerArgument);
  EXPECT_EQ(vImageScale_ARGB8888(&shortRows, &small, nullptr, kvImageNoFlags),
            kvImageRoiLargerThanInputBuffer);
}

}  // namespace
