/*
 * Checks HmacSha256 against known digests and ConstantTimeEqual against buffers that differ in a
 * single bit. Bytes builds keys of counting bytes, and Hmac feeds one table row to the function
 * and returns lower-case hex to compare. The tests share no state, so they can run in any order.
 */
#include "net/HmacSha256.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/Hex.h"

namespace Glasswing {
namespace {

// Passes explicit lengths, so keys with zero bytes in them, such as Bytes(0, 63), are hashed
// whole.
std::string Hmac(const std::string& key, const std::string& msg) {
  const Sha256::Digest mac = HmacSha256(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                        reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
  return ToHex(mac.data(), mac.size());
}

// Both ends are included: Bytes(0, 63) is 64 bytes, exactly one block, and Bytes(0, 64) is one
// byte over it.
std::string Bytes(int from, int to) {
  std::string out;
  for (int b = from; b <= to; ++b) out += static_cast<char>(b);
  return out;
}

// RFC 4231 test cases 1-7 (case 5 publishes only the first 128 bits), then keys at and around the
// 64-byte block; the last three digests were computed with python3's hmac module:
//   hmac.new(bytes(range(64)), b"", hashlib.sha256).hexdigest(), likewise (b"", b"") and
//   (bytes(range(65)), b"x").
TEST(HmacSha256Test, MatchesPublishedAndIndependentVectors) {
  struct Case {
    std::string key;
    std::string msg;
    std::string hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Bytes(1, 25), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key "
       "needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {Bytes(0, 63), "", "3499f163f48604c0b15ac89e4e7c66f314fb3b203b8ac2f564828e62f6be9d9d"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {Bytes(0, 64), "x", "839c2a8225cd27fb5d7ed3f6dc9a67cc7210572d15a39a276bf53b59d64033f0"},
  };
  // The digest is cut to the length of the expected text, so case 5 with its 32 digits checks 128
  // bits and the 64-digit rows check the full 256.
  for (const auto& c : cases) EXPECT_EQ(Hmac(c.key, c.msg).substr(0, c.hex.size()), c.hex) << c.msg;
}

TEST(HmacSha256Test, ConstantTimeEqualSeesEveryByte) {
  const uint8_t base[32] = {1, 2, 3};
  for (size_t i = 0; i < sizeof(base); ++i) {
    // A fresh copy each round keeps earlier flips out, so byte i is the one difference; a
    // comparison that stopped early would miss i = 31.
    uint8_t other[32];
    std::copy(std::begin(base), std::end(base), other);
    EXPECT_TRUE(ConstantTimeEqual(base, other, sizeof(base)));
    other[i] ^= 0x80;
    EXPECT_FALSE(ConstantTimeEqual(base, other, sizeof(base))) << i;
  }
  // Zero length compares nothing and counts as equal.
  EXPECT_TRUE(ConstantTimeEqual(base, base, 0));
}

}  // namespace
}  // namespace Glasswing
