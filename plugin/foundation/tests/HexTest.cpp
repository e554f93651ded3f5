/*
 * Pins down the conversion between bytes and hex text in both directions, including what FromHex
 * leaves in the output buffer when it refuses a text.
 */
#include "foundation/Hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace Glasswing {
namespace {

TEST(HexTest, ToHexIsLowerCaseHighNibbleFirst) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF, 0x10, 0x0F, 0x5a};
  // The count is in bytes, so 3 covers half of the array and gives six digits.
  EXPECT_EQ(ToHex(bytes, 3), "00abff");
  EXPECT_EQ(ToHex(bytes, 6), "00abff100f5a");
  EXPECT_EQ(ToHex(bytes, 0), "");
  EXPECT_EQ(ToHex(nullptr, 0), "");
}

TEST(HexTest, FromHexAcceptsBothCasesAndRoundTripsEveryByte) {
  std::array<uint8_t, 3> out{};
  EXPECT_TRUE(FromHex("00ABff", out.data(), out.size()));
  EXPECT_EQ(out, (std::array<uint8_t, 3>{0x00, 0xAB, 0xFF}));

  // A nibble swap made in both directions would survive this round trip; the fixed strings above
  // catch it.
  std::array<uint8_t, 256> all{};
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  std::array<uint8_t, 256> back{};
  ASSERT_TRUE(FromHex(ToHex(all.data(), all.size()), back.data(), back.size()));
  EXPECT_EQ(back, all);

  EXPECT_TRUE(FromHex("", nullptr, 0));
}

TEST(HexTest, FromHexRejectsWrongLengthsAndBadDigits) {
  // The text must hold exactly two digits per requested byte. "ab-d00" has the right length for 3,
  // so ab is stored before "-d" fails, leaving 22 33.
  struct Case {
    const char* text;
    size_t length;
    std::array<uint8_t, 3> after;  // out starts as 11 22 33
  } cases[] = {
      {"00abf", 3, {0x11, 0x22, 0x33}},     // 5 characters: nothing written
      {"00abff00", 3, {0x11, 0x22, 0x33}},  // too long
      {"", 3, {0x11, 0x22, 0x33}},         {"ab", 0, {0x11, 0x22, 0x33}},
      {"0g", 1, {0x11, 0x22, 0x33}},       {"g0", 1, {0x11, 0x22, 0x33}},
      {"abcdzz", 3, {0xab, 0xcd, 0x33}},  // pairs before the bad one are already stored
      {"ab-d00", 3, {0xab, 0x22, 0x33}},   {"ab d00", 3, {0xab, 0x22, 0x33}},
      {"0x1234", 3, {0x11, 0x22, 0x33}},
  };
  for (const auto& c : cases) {
    // Refilled for each case, so bytes stored by an earlier one cannot affect the comparison.
    std::array<uint8_t, 3> out{0x11, 0x22, 0x33};
    EXPECT_FALSE(FromHex(c.text, out.data(), c.length)) << c.text;
    EXPECT_EQ(out, c.after) << c.text;
  }
}

}  // namespace
}  // namespace Glasswing
