/*
 * Checks a ten-byte health payload in both directions: encoding against literal bytes, decoding
 * against a table of leading bytes and stated lengths. The flag values are pinned as numbers
 * because they go into the payload unchanged.
 */
#include "foundation/NetworkHealth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace Glasswing {
namespace {

TEST(NetworkHealthTest, EncodesTheTenByteLittleEndianPayload) {
  // 0x08 | 0x01 gives 0x09 as the second byte; each bitrate follows lowest byte first, so
  // 0x01020304 becomes 04 03 02 01.
  const NetworkHealth health{kHealthLocalNetworkDenied | kHealthPublicProfile, 0x01020304u,
                             0xA0B0C0D0u};
  std::array<uint8_t, kNetworkHealthPayloadSize> out{};
  EncodeNetworkHealth(health, out.data());
  const std::array<uint8_t, 10> expected = {9,    0x09, 0x04, 0x03, 0x02,
                                            0x01, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(out, expected);
}

TEST(NetworkHealthTest, FlagBitsAreTheWireBits) {
  EXPECT_EQ(kHealthPublicProfile, 0x01);
  EXPECT_EQ(kHealthFirewallRulesMissing, 0x02);
  EXPECT_EQ(kHealthFirewallBlocksHost, 0x04);
  EXPECT_EQ(kHealthLocalNetworkDenied, 0x08);
  EXPECT_EQ(kHealthFirewallBlocksInbound, 0x10);
  EXPECT_EQ(kHealthFirewallRuleBlocksPort, 0x20);
}

TEST(NetworkHealthTest, DecoderAcceptsOnlyWhenByteZeroFitsTheLength) {
  // A row passes when first is at least 9 and length is greater than first: 9/10 fits, 9/9 is one
  // byte short.
  struct Case {
    uint8_t first;
    size_t length;
    bool accepted;
  } cases[] = {
      {9, 9, false},   {9, 10, true}, {11, 12, true}, {8, 10, false},
      {10, 10, false}, {0, 1, false}, {9, 0, false},  {255, 300, true},
  };
  for (const auto& c : cases) {
    // At least ten bytes even for a stated length of 0, since the writes below reach data[9].
    std::vector<uint8_t> data(std::max<size_t>(c.length, 10), 0);
    data[0] = c.first;
    data[1] = 0x3f;
    data[2] = 0x10;  // autoBitrate 0x27100010
    data[3] = 0x00;
    data[4] = 0x10;
    data[5] = 0x27;
    data[9] = 0x80;  // fullBitrate 0x80000000
    // Marker values that show whether a refused decode wrote to the struct.
    NetworkHealth out{0xEE, 1, 2};
    EXPECT_EQ(DecodeNetworkHealth(data.data(), c.length, out), c.accepted)
        << int{c.first} << "/" << c.length;
    if (c.accepted) {
      EXPECT_EQ(out.flags, 0x3f);
      EXPECT_EQ(out.autoBitrate, 0x27100010u);
      EXPECT_EQ(out.fullBitrate, 0x80000000u);
    } else {
      EXPECT_EQ(out.flags, 0xEE);
      EXPECT_EQ(out.autoBitrate, 1u);
      EXPECT_EQ(out.fullBitrate, 2u);
    }
  }
  NetworkHealth out;
  EXPECT_FALSE(DecodeNetworkHealth(nullptr, 10, out));
}

}  // namespace
}  // namespace Glasswing
