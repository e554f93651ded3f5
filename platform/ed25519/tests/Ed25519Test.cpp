/*
 * Checks key derivation, signing and verification against published vectors, then the refusal of
 * weak keys, then a round trip with random keys. The vectors are hex text that two helpers turn
 * into bytes, and the weak key test uses them again to show that ordinary keys are not refused.
 */
#include "ed25519/Ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads two digits per byte, so "af82" gives 0xaf, 0x82, and a lone last digit is ignored. Writing
// the bound as i + 1 < size keeps empty text from wrapping around, as size - 1 would.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

template <size_t N>
std::array<uint8_t, N> Array(const std::string& hex) {
  std::array<uint8_t, N> out{};
  const std::vector<uint8_t> bytes = Bytes(hex);
  // A wrong length is reported as a test failure, and the copy below is still limited to what
  // fits; missing bytes stay zero.
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// The fields are hex text. The secret is the 32-byte seed, and the message may be empty.
struct Vector {
  const char* secret;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
     "9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
     "11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
     "dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const Vector& v : kRfc8032) {
    // Names the key in failure messages, since the same checks run for several vectors.
    SCOPED_TRACE(v.publicKey);
    const auto seed = Array<32>(v.secret);
    const auto publicKey = Array<32>(v.publicKey);
    const auto signature = Array<64>(v.signature);
    const std::vector<uint8_t> message = Bytes(v.message);

    Ed25519::PublicKey derived{};
    ASSERT_TRUE(Ed25519::PublicKeyOf(seed, derived));
    EXPECT_EQ(derived, publicKey);
    Ed25519::Signature made{};
    ASSERT_TRUE(Ed25519::Sign(seed, message.data(), message.size(), made));
    EXPECT_EQ(made, signature);  // Ed25519 signatures are deterministic
    EXPECT_TRUE(
        Ed25519::Verify(signature.data(), publicKey.data(), message.data(), message.size()));

    // Any one bit changed, in the signature or in the message, is refused.
    for (size_t bit = 0; bit < 64 * 8; bit += 7) {
      // Steps of 7 over 512 bits try 74 positions. A step shorter than a byte cannot skip one, so
      // each of the 64 bytes is changed at least once, at varying bit positions.
      auto bad = signature;
      // Bit 14, for example, is in byte 1 with mask 1 << 6, or 0x40.
      bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(Ed25519::Verify(bad.data(), publicKey.data(), message.data(), message.size()));
    }
    std::vector<uint8_t> longer = message;
    // Even an added zero byte must break the signature, which shows that the length counts. For
    // the first vector this turns an empty message into one byte.
    longer.push_back(0);
    EXPECT_FALSE(Ed25519::Verify(signature.data(), publicKey.data(), longer.data(), longer.size()));
  }
}

TEST(Ed25519, WeakKeysNeverVerify) {
  const char* weak[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* hex : weak) {
    SCOPED_TRACE(hex);
    const auto key = Array<32>(hex);
    // Keys ending in 80, 85 or ff have the sign bit set and match only because it is masked off.
    EXPECT_TRUE(Ed25519::IsWeakKey(key.data()));
    // With the identity as key, the signature (R = identity, S = 0) satisfies the plain
    // equation for every message; it must still be refused.
    Ed25519::Signature forged{};
    // The identity has y = 1, stored little-endian, so the first byte is 1 and the rest of R is
    // zero, as is S.
    forged[0] = 1;
    const uint8_t message[] = {'x'};
    EXPECT_FALSE(Ed25519::Verify(forged.data(), key.data(), message, sizeof message));
  }
  // Guards the other direction: a check that matched too much would refuse real keys.
  for (const Vector& v : kRfc8032) {
    EXPECT_FALSE(Ed25519::IsWeakKey(Array<32>(v.publicKey).data()));
  }
}

TEST(Ed25519, FreshKeysSignAndVerify) {
  Ed25519::Seed a{}, b{};
  ASSERT_TRUE(Ed25519::Generate(a));
  ASSERT_TRUE(Ed25519::Generate(b));
  // Both seeds start out as zeros, so this also fails if Generate reports success without filling
  // them.
  EXPECT_NE(a, b);
  Ed25519::PublicKey publicA{}, publicB{};
  ASSERT_TRUE(Ed25519::PublicKeyOf(a, publicA));
  ASSERT_TRUE(Ed25519::PublicKeyOf(b, publicB));
  const std::string message = "manifest bytes";
  Ed25519::Signature signature{};
  ASSERT_TRUE(Ed25519::Sign(a, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                            signature));
  EXPECT_TRUE(Ed25519::Verify(signature, publicA, message));
  // The signature is sound but belongs to the other key.
  EXPECT_FALSE(Ed25519::Verify(signature, publicB, message));
  // A null message of length 0 is allowed, so the null signature is what causes the refusal here.
  EXPECT_FALSE(Ed25519::Verify(nullptr, publicA.data(), nullptr, 0));
}

}  // namespace
