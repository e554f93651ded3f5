/*
 * Pins down the hello proof byte by byte: how it is made, how it is checked and how the answer to
 * it is derived. Fixed vectors give the expected bytes, and the mutation tests start from the
 * first vector's valid proof and change one input at a time. The current time is passed in as an
 * argument, so no test depends on the real clock. A proof is 57 bytes: version, 8 bytes of time,
 * 16 of nonce and 32 of MAC.
 */
#include "net/HelloProof.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/Hex.h"
#include "net/tests/HelloVectors.h"

namespace Glasswing {
namespace {

using Testing::HelloVector;
using Testing::kHelloVectors;
using Testing::kVectorId;
using Testing::kVectorToken;

// Two digits make one byte. Bad hex marks the test as failed but still returns a string, so the
// caller runs on with wrong bytes.
std::string FromHexText(const std::string& hex) {
  std::string out(hex.size() / 2, '\0');
  EXPECT_TRUE(FromHex(hex, reinterpret_cast<uint8_t*>(out.data()), out.size())) << hex;
  return out;
}

std::string Hex(const std::string& bytes) {
  return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Hex(const Sha256::Digest& digest) { return ToHex(digest.data(), digest.size()); }

TEST(HelloProofTest, LabelsAreTheSharedConstants) {
  // Written out as literals so that a change to either constant fails here by name. The first
  // label is 23 bytes long, which the message size below relies on.
  EXPECT_EQ(std::string(kHelloProofLabel), "glasswing-hello-proof-1");
  EXPECT_EQ(std::string(HelloAnswer::kLabel), "glasswing-hello-ack1");
}

TEST(HelloProofTest, ProofAndAnswerMatchIndependentVectors) {
  for (const HelloVector& v : kHelloVectors) {
    const std::string nonce = FromHexText(v.nonceHex);
    const std::string proof = MakeHelloProof(kVectorToken, v.id, v.ip, v.time,
                                             reinterpret_cast<const uint8_t*>(nonce.data()));
    EXPECT_EQ(Hex(proof), v.proofHex) << v.name;
    // The answer is computed from the vector's proof rather than the one just made, so a fault in
    // making proofs does not also show up as a wrong answer.
    EXPECT_EQ(Hex(HelloAnswer(kVectorToken, FromHexText(v.proofHex))), v.answerHex) << v.name;
    EXPECT_EQ(CheckHelloProof(FromHexText(v.proofHex), kVectorToken, v.id, v.ip,
                              static_cast<int64_t>(v.time)),
              kHelloProofValid)
        << v.name;
  }
}

// The id is preceded by a single length byte, which can hold no more than 255, so a longer id is
// cut and gives the same message as its first 255 bytes.
TEST(HelloProofTest, MessageCapsTheIdAt255Bytes) {
  const uint8_t ip[4] = {10, 0, 0, 7};
  const uint8_t timeAndNonce[24] = {};
  const std::string id = Testing::LongId();
  const std::vector<uint8_t> message = HelloProofMessage(ip, id, timeAndNonce);
  // Label 23, address 4, length byte 1, id 255, time and nonce 24: 307 bytes. The length byte is
  // therefore at 23 + 4 = 27 and the id starts at 28.
  ASSERT_EQ(message.size(), 23u + 4 + 1 + 255 + 24);
  EXPECT_EQ(message[27], 255);
  EXPECT_EQ(std::string(message.begin() + 28, message.begin() + 28 + 255), id.substr(0, 255));
  EXPECT_EQ(message, HelloProofMessage(ip, id.substr(0, 255), timeAndNonce));
}

// Each row changes one thing about a valid proof (the "main" vector, checked at its own time).
TEST(HelloProofTest, EveryMutationIsRefusedForItsReason) {
  const HelloVector& v = kHelloVectors[0];
  const std::string good = FromHexText(v.proofHex);
  const int64_t t = static_cast<int64_t>(v.time);
  const uint8_t otherIp[4] = {192, 168, 1, 101};
  // The token's hex text decoded to 32 raw bytes. The row using it must fail, because the MAC is
  // keyed with the text as written; the upper-case row fails for the same reason.
  std::string decodedToken(32, '\0');
  ASSERT_TRUE(FromHex(kVectorToken, reinterpret_cast<uint8_t*>(decodedToken.data()), 32));
  // Returns a copy of the good proof with the masked bits of one byte inverted. Offsets follow the
  // layout: 0 version, 1 to 8 time, 9 to 24 nonce, 25 to 56 MAC. Mask 0x03 on the version turns 1
  // into 2.
  auto flip = [&](size_t byte, uint8_t mask) {
    std::string p = good;
    p[byte] = static_cast<char>(p[byte] ^ mask);
    return p;
  };

  struct Case {
    const char* what;
    std::string proof;
    std::string token;
    std::string id;
    const uint8_t* ip;
    int64_t now;
    // The checks run in a fixed order: form first, then clock, then MAC. The last row breaks both
    // clock and MAC and expects the clock result. Flipping the lowest bit of byte 1 moves the
    // little-endian time by just one second, so that row passes the clock check and fails on the
    // MAC.
    int expected;
  } cases[] = {
      {"valid", good, kVectorToken, kVectorId, v.ip, t, kHelloProofValid},
      {"56 bytes", good.substr(0, 56), kVectorToken, kVectorId, v.ip, t, kHelloProofMalformed},
      {"58 bytes", good + '\0', kVectorToken, kVectorId, v.ip, t, kHelloProofMalformed},
      {"empty", "", kVectorToken, kVectorId, v.ip, t, kHelloProofMalformed},
      {"version 2", flip(0, 0x03), kVectorToken, kVectorId, v.ip, t, kHelloProofMalformed},
      {"empty token", good, "", kVectorId, v.ip, t, kHelloProofMalformed},
      {"phone 600 s behind", good, kVectorToken, kVectorId, v.ip, t + 600, kHelloProofValid},
      {"phone 600 s ahead", good, kVectorToken, kVectorId, v.ip, t - 600, kHelloProofValid},
      {"phone 601 s behind", good, kVectorToken, kVectorId, v.ip, t + 601, kHelloProofClockOff},
      {"phone 601 s ahead", good, kVectorToken, kVectorId, v.ip, t - 601, kHelloProofClockOff},
      {"other address", good, kVectorToken, kVectorId, otherIp, t, kHelloProofBadMac},
      {"other id", good, kVectorToken, "3F2504E0-4F89-41D3-9A0C-0305E82C3302", v.ip, t,
       kHelloProofBadMac},
      {"id prefix", good, kVectorToken, kVectorId.substr(0, 35), v.ip, t, kHelloProofBadMac},
      {"other token", good, std::string(64, 'a'), kVectorId, v.ip, t, kHelloProofBadMac},
      {"upper-case token", good, "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
       kVectorId, v.ip, t, kHelloProofBadMac},
      {"token as its 32 bytes", good, decodedToken, kVectorId, v.ip, t, kHelloProofBadMac},
      {"time bit flipped", flip(1, 0x01), kVectorToken, kVectorId, v.ip, t, kHelloProofBadMac},
      {"nonce bit flipped", flip(9, 0x10), kVectorToken, kVectorId, v.ip, t, kHelloProofBadMac},
      {"first MAC bit flipped", flip(25, 0x01), kVectorToken, kVectorId, v.ip, t,
       kHelloProofBadMac},
      {"last MAC bit flipped", flip(56, 0x80), kVectorToken, kVectorId, v.ip, t, kHelloProofBadMac},
      {"bad MAC and bad clock", flip(56, 0x80), kVectorToken, kVectorId, v.ip, t + 601,
       kHelloProofClockOff},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckHelloProof(c.proof, c.token, c.id, c.ip, c.now), c.expected) << c.what;
}

// The unsigned timestamp is compared as a signed value, so 2^64 - 5 counts as -5. At 595 the
// distance is exactly 600 s and still valid; at 596 it is 601 s and refused.
TEST(HelloProofTest, ClockWindowWrapsInTwosComplement) {
  const HelloVector& wrap = kHelloVectors[3];  // timestamp 2^64 - 5
  const std::string proof = FromHexText(wrap.proofHex);
  EXPECT_EQ(CheckHelloProof(proof, kVectorToken, wrap.id, wrap.ip, 0), kHelloProofValid);
  EXPECT_EQ(CheckHelloProof(proof, kVectorToken, wrap.id, wrap.ip, 595), kHelloProofValid);
  EXPECT_EQ(CheckHelloProof(proof, kVectorToken, wrap.id, wrap.ip, 596), kHelloProofClockOff);
  EXPECT_EQ(CheckHelloProof(proof, kVectorToken, wrap.id, wrap.ip, 1790000000),
            kHelloProofClockOff);
}

TEST(HelloProofTest, AnswerChangesWithEveryByteOfTheProof) {
  const std::string proof = FromHexText(kHelloVectors[0].proofHex);
  std::set<std::string> answers{Hex(HelloAnswer(kVectorToken, proof))};
  // HelloAnswer does not validate its input, so even a proof with a changed version byte gets an
  // answer. The set ends with 58 entries, one for the original and one for each of 57 changed
  // bytes, only if no two answers are equal.
  for (size_t i = 0; i < proof.size(); ++i) {
    std::string changed = proof;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    answers.insert(Hex(HelloAnswer(kVectorToken, changed)));
  }
  EXPECT_EQ(answers.size(), proof.size() + 1);
  // The answer depends on the token too, not on the proof alone.
  EXPECT_NE(Hex(HelloAnswer(std::string(64, 'a'), proof)), kHelloVectors[0].answerHex);
}

// The replay cache puts these texts in parentheses in its log lines, and its tests match them word
// for word.
TEST(HelloProofTest, RefusalTexts) {
  EXPECT_STREQ(HelloProofRefusalText(kHelloProofMalformed), "not a proof");
  EXPECT_STREQ(HelloProofRefusalText(kHelloProofClockOff), "clock more than 10 min off");
  EXPECT_STREQ(HelloProofRefusalText(kHelloProofBadMac), "wrong token, device or address");
}

}  // namespace
}  // namespace Glasswing
