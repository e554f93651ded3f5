/*
 * Checks the hello proof and its answer against fixed, independently computed values, then checks
 * what they depend on. The inputs are constants, time and nonce included, so results are
 * reproducible and can be compared as hex text. The later cases cover an id too long for its
 * one-byte length and a change to each input in turn.
 */
#include <gtest/gtest.h>

#include <string>

#include "phone/HelloProof.h"

namespace Glasswing::Phone {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}
std::string Hex(const std::string& s) {
  return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
std::string Hex(const Digest& d) { return Hex(d.data(), d.size()); }

// Expected values below were computed with python3's hmac module from the layout of the proof:
//   msg = label + addr + bytes([len(id)]) + id + pack('<Q', ts) + nonce
//   proof = b'\x01' + pack('<Q', ts) + nonce + hmac(token, msg, sha256)
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kId = "6F1C2E3A-1111-4222-8333-444455556666";
const uint8_t kLoopback[4] = {127, 0, 0, 1};
const uint8_t kNonce[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(HelloProof, HmacMatchesRfc4231TestCase2) {
  const std::string key = "Jefe", msg = "what do ya want for nothing?";
  const Digest d = HmacSha256(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                              reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
  EXPECT_EQ(Hex(d), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HelloProof, ProofAndAnswerMatchAnIndependentComputation) {
  const HelloLabels labels;
  ASSERT_EQ(labels.proof.size(), kHelloProofLabelSize);
  ASSERT_EQ(labels.answer.size(), kHelloAnswerLabelSize);
  const std::string proof = MakeHelloProof(labels, kToken, kId, kLoopback, 1700000000, kNonce);
  ASSERT_EQ(proof.size(), kHelloProofSize);
  // Reads as the byte 01, the time 1700000000 = 0x6553f100 in eight bytes with the low one first,
  // the nonce 00 to 0f, and on the second line the 32-byte MAC. The MAC therefore starts at byte 1
  // + 8 + 16 = 25, the offset used by the tests below.
  EXPECT_EQ(Hex(proof),
            "0100f1536500000000000102030405060708090a0b0c0d0e0f"
            "1b6a2144bb65b90aeee6e39dc646591c32d76581bf88547634de79a73c9c5ece");
  EXPECT_EQ(Hex(ExpectedHelloAnswer(labels, kToken, proof)),
            "dd8d416c9cfe3e9cba1e7bf14a4e0befdbaef7714c0df0575f117a086829aa33");
}

TEST(HelloProof, LongIdContributesOnly255Bytes) {
  const std::string id(300, 'x');
  const std::string proof =
      MakeHelloProof(HelloLabels{}, kToken, id, kLoopback, 1700000000, kNonce);
  EXPECT_EQ(Hex(proof.substr(25)),
            "efce2848a825066aefa4845c391360199e782c73c13519edabc88bec336f0674");
  // The + 1 steps over the leading byte of the proof, so the pointer is at the 24 bytes of time
  // and nonce that end the message.
  const auto msg = HelloProofMessage(HelloLabels{}, kLoopback, id,
                                     reinterpret_cast<const uint8_t*>(proof.data()) + 1);
  EXPECT_EQ(msg.size(), 23u + 4 + 1 + 255 + 24);
  // The id length sits behind the 23-byte label and the 4-byte address, at 27, and holds the
  // shortened length, not 300.
  EXPECT_EQ(msg[27], 255);
}

TEST(HelloProof, EveryInputChangesTheMac) {
  const HelloLabels labels;
  const std::string base = MakeHelloProof(labels, kToken, kId, kLoopback, 1700000000, kNonce);
  const uint8_t otherAddress[4] = {192, 168, 1, 2};
  uint8_t otherNonce[16];
  std::copy(kNonce, kNonce + 16, otherNonce);
  otherNonce[15] ^= 1;
  std::string otherToken = kToken;
  otherToken[0] = '1';
  HelloLabels otherLabels;
  otherLabels.proof[0] = 'G';
  // Each entry differs from base in one argument; the longer id also changes the length byte in
  // front of it.
  const std::string variants[] = {
      MakeHelloProof(labels, otherToken, kId, kLoopback, 1700000000, kNonce),
      MakeHelloProof(labels, kToken, kId + "7", kLoopback, 1700000000, kNonce),
      MakeHelloProof(labels, kToken, kId, otherAddress, 1700000000, kNonce),
      MakeHelloProof(labels, kToken, kId, kLoopback, 1700000001, kNonce),
      MakeHelloProof(labels, kToken, kId, kLoopback, 1700000000, otherNonce),
      MakeHelloProof(otherLabels, kToken, kId, kLoopback, 1700000000, kNonce),
  };
  // Only the MACs are compared: time and nonce stand in the first 25 bytes, so whole proofs would
  // differ there even if the MAC ignored them.
  for (const auto& v : variants) EXPECT_NE(v.substr(25), base.substr(25));
  std::string flipped = base;
  // Byte 3 belongs to the time, so this shows that the answer depends on that part of the proof
  // and not just on the MAC.
  flipped[3] ^= 0x40;
  EXPECT_NE(Hex(ExpectedHelloAnswer(labels, kToken, flipped)),
            Hex(ExpectedHelloAnswer(labels, kToken, base)));
}

}  // namespace
}  // namespace Glasswing::Phone
