/*
 * Encodes byte strings and text with QrCode and checks that the symbols can be read back. A
 * payload goes through EncodeBytes or EncodeText to ExpectBothRead, which has RenderTile draw the
 * symbol as a grey image and compares what zbar and zxing return with the original bytes. Other
 * tests look at the version, size or modules directly, where the exact switch from one version to
 * the next or the result for oversized data matters. The tests share no state, and random payloads
 * come from fixed seeds, so a failure repeats.
 */
#include "ui/QrCode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ui/tests/QrReaders.h"

namespace Glasswing {
namespace {

using Bytes = std::vector<uint8_t>;
using Testing::Payloads;

// Byte-mode capacity at level H as the standard tabulates it, versions 1-40. Our encoder keeps one
// byte below it in every version.
constexpr int kStandardCapacityH[41] = {0,   7,   14,  24,   34,   44,   58,   64,  84,  98,  119,
                                        137, 155, 177, 194,  220,  250,  280,  310, 338, 382, 403,
                                        439, 461, 511, 535,  593,  625,  658,  698, 742, 790, 842,
                                        898, 958, 983, 1051, 1093, 1139, 1219, 1273};

// Valid for versions 1 to 40, giving 6 bytes for version 1 and 1272 for version 40. Entry 0 is
// only a filler and would give -1, which becomes a huge length once cast to size_t.
int OurCapacity(int version) { return kStandardCapacityH[version] - 1; }

// The same seed gives the same bytes on each run; the cast keeps the low eight bits of each 32-bit
// draw.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A scale that keeps every version's image a few hundred pixels wide.
int PixelsPerModule(const QrCode& code) { return code.size < 60 ? 4 : 3; }

// Both decoders find exactly one symbol holding exactly `data`.
void ExpectBothRead(const QrCode& code, const Bytes& data) {
  // An ASSERT in a helper leaves only the helper, so the calling test carries on after a failed
  // encode.
  ASSERT_GT(code.size, 0);
  const Testing::GrayImage image = Testing::RenderTile(code, PixelsPerModule(code));
  // The expected list has one element, so a missed symbol, a second one or a single changed byte
  // fails the comparison.
  EXPECT_EQ(Testing::ReadWithZbar(image), Payloads{data}) << "zbar, version " << code.version;
  EXPECT_EQ(Testing::ReadWithZxing(image), Payloads{data}) << "zxing, version " << code.version;
}

class QrVersionTest : public ::testing::TestWithParam<int> {};

TEST_P(QrVersionTest, FullVersionAndOneByteOverReadBack) {
  const int version = GetParam();
  const Bytes full = RandomBytes(static_cast<size_t>(OurCapacity(version)), version);
  const QrCode code = QrCode::EncodeBytes(full);
  EXPECT_EQ(code.version, version);
  EXPECT_EQ(code.size, 4 * version + 17);
  ExpectBothRead(code, full);

  // One byte more must move to the next version: 6 bytes fill version 1, 7 need version 2. Version
  // 40 has no successor, so there the result must be the empty code.
  Bytes over = full;
  over.push_back(0xA5);
  const QrCode bigger = QrCode::EncodeBytes(over);
  if (version == 40) {
    EXPECT_EQ(bigger.size, 0);
    EXPECT_EQ(bigger.version, 0);
    EXPECT_FALSE(bigger.GetModule(0, 0));
  } else {
    EXPECT_EQ(bigger.version, version + 1);
    ExpectBothRead(bigger, over);
  }
}

// Range excludes its end, so this runs versions 1 to 40.
INSTANTIATE_TEST_SUITE_P(AllVersions, QrVersionTest, ::testing::Range(1, 41));

TEST(QrCodeTest, SmallestVersionAtTheBoundaries) {
  const std::pair<size_t, int> cases[] = {
      {0, 1},   {6, 1},    {7, 2},    {13, 2},   {14, 3},   {97, 9},
      {98, 10}, {118, 10}, {119, 11}, {136, 11}, {137, 12}, {1272, 40},
  };
  for (const auto& [n, version] : cases) {
    EXPECT_EQ(QrCode::EncodeBytes(Bytes(n, 'a')).version, version) << n << " bytes";
  }
  // 1273 bytes is the standard's own limit for version 40, yet one more than this encoder accepts.
  EXPECT_EQ(QrCode::EncodeBytes(Bytes(1273, 'a')).size, 0);
  EXPECT_EQ(QrCode::EncodeBytes(Bytes(5000, 'a')).size, 0);
}

TEST(QrCodeTest, PairingLinkReadsBack) {
  const std::string link =
      "glasswing://pair?v=3&id=3F2504E0-4F89-11D3-9A0C-0305E82C3301&name=StudioMac2"
      "&pv=0.3.2&ts=100.101.102.103&vpn=10.8.0.2";
  const QrCode code = QrCode::EncodeText(link);
  ExpectBothRead(code, Bytes(link.begin(), link.end()));
  // Without the VPN items, as on most computers.
  const std::string plain =
      "glasswing://pair?v=3&id=3F2504E0-4F89-11D3-9A0C-0305E82C3301&name=StudioMac2&pv=0.3.2";
  ExpectBothRead(QrCode::EncodeText(plain), Bytes(plain.begin(), plain.end()));
}

TEST(QrCodeTest, EmptyUtf8AndBinaryReadBack) {
  const QrCode empty = QrCode::EncodeText("");
  EXPECT_EQ(empty.version, 1);
  // One symbol with an empty payload is expected here, which differs from finding no symbol at
  // all.
  ExpectBothRead(empty, Bytes());

  const std::string utf8 = "Café · Ana’s iPhone ✓";
  ExpectBothRead(QrCode::EncodeText(utf8), Bytes(utf8.begin(), utf8.end()));

  // Covers each byte value once, including zero, so a reader that stopped at a zero byte or
  // converted the text would fail.
  Bytes every(256);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
  ExpectBothRead(QrCode::EncodeBytes(every), every);
}

TEST(QrCodeTest, DamagedSymbolStillReads) {
  // Level H recovers a lost patch: blank an 8 x 8 square of the data area of a version-7 symbol
  // (version information present) and both decoders still read every byte.
  const Bytes data = RandomBytes(static_cast<size_t>(OurCapacity(7)), 77);
  const QrCode code = QrCode::EncodeBytes(data);
  ASSERT_EQ(code.version, 7);
  Testing::GrayImage image = Testing::RenderTile(code, 4);
  // These repeat RenderTile's geometry at 4 pixels per module: a 16-pixel margin, then 8 pixels of
  // quiet zone. Module (12, 20) therefore starts at pixel (72, 104). If the drawing changes, these
  // must follow or the damage lands elsewhere.
  const int margin = 4 * 4;
  const int offset = 2 * 4;
  for (int my = 20; my < 28; ++my) {
    for (int mx = 12; mx < 20; ++mx) {
      // Walks the 16 pixels of one module, with d % 4 as the column and d / 4 as the row.
      for (int d = 0; d < 16; ++d) {
        const int px = margin + offset + mx * 4 + d % 4;
        const int py = margin + offset + my * 4 + d / 4;
        auto& p = image.pixels[static_cast<size_t>(py) * static_cast<size_t>(image.width) +
                               static_cast<size_t>(px)];
        // Inverting makes all 64 modules of the patch wrong, whether they were dark or light.
        p = static_cast<uint8_t>(255 - p);
      }
    }
  }
  EXPECT_EQ(Testing::ReadWithZbar(image), Payloads{data});
  EXPECT_EQ(Testing::ReadWithZxing(image), Payloads{data});
}

TEST(QrCodeTest, ModulesOutsideTheGridAreLight) {
  const QrCode code = QrCode::EncodeText("Tide");
  // The coordinates below depend on this size: 21 is the first index past the grid.
  ASSERT_EQ(code.size, 21);
  EXPECT_TRUE(code.GetModule(0, 0));  // the top-left finder's corner
  const std::pair<int, int> outside[] = {{-1, 0}, {0, -1}, {21, 0}, {0, 21}, {-100, 500}};
  for (const auto& [x, y] : outside) EXPECT_FALSE(code.GetModule(x, y)) << x << "," << y;
  const QrCode none;
  EXPECT_EQ(none.size, 0);
  EXPECT_FALSE(none.GetModule(0, 0));
}

TEST(QrCodeTest, SameTextGivesTheSameSymbol) {
  // Flattens the grid row by row so that two symbols can be compared as a whole.
  const auto modules = [](const QrCode& code) {
    std::vector<bool> all;
    for (int y = 0; y < code.size; ++y) {
      for (int x = 0; x < code.size; ++x) all.push_back(code.GetModule(x, y));
    }
    return all;
  };
  const std::string link = "glasswing://pair?v=3&id=abc&name=Mac&pv=0.3.2";
  EXPECT_EQ(modules(QrCode::EncodeText(link)), modules(QrCode::EncodeText(link)));
  EXPECT_NE(modules(QrCode::EncodeText(link)), modules(QrCode::EncodeText(link + "x")));
}

}  // namespace
}  // namespace Glasswing
