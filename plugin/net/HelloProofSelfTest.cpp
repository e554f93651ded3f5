/*
 * Checks known answers first, then the binding cases, through a table of functions in which a
 * caller may replace any member. The fixed vectors pin the byte layout. The binding cases start
 * from one good proof and mostly change a single input, each expecting one particular result code.
 * Failures collect as words, so a single run names every case that failed.
 */
#include "net/HelloProofSelfTest.h"

#include <array>

#include "foundation/Hex.h"
#include "net/HelloProof.h"
#include "net/HmacSha256.h"

namespace Glasswing {
namespace {

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// RFC 4231, test case 2.
constexpr char kRfcKey[] = "Jefe";
constexpr char kRfcData[] = "what do ya want for nothing?";
// Compared as text, so the digits must be in the same case as ToHex writes them.
constexpr char kRfcDigest[] = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";

constexpr char kSharedToken[] = "tok";
constexpr char kSharedId[] = "uuid-1";
constexpr uint8_t kSharedAddress[4] = {192, 168, 1, 100};
constexpr uint64_t kProofTime = 1790000000;

constexpr char kBindingToken[] = "6f1c2e8a9b3d4f5061728394a5b6c7d8e9f00112233445566778899aabbccdde";
static_assert(sizeof(kBindingToken) - 1 == 64);
constexpr char kBindingId[] = "6A1F0E2C-0000-4000-8000-000000000001";
constexpr uint8_t kBindingAddress[4] = {100, 106, 24, 20};
constexpr uint8_t kOtherAddress[4] = {100, 106, 24, 21};

// Works on its own copy, so the caller's table keeps its empty members.
HelloProofFunctions WithDefaults(HelloProofFunctions f) {
  if (!f.hmac) f.hmac = HmacSha256;
  if (!f.make) f.make = MakeHelloProof;
  if (!f.answer) {
    f.answer = [](const std::string& token, const std::string& proof) {
      return HelloAnswer(token, proof);
    };
  }
  if (!f.check) f.check = CheckHelloProof;
  return f;
}

}  // namespace

bool SelfTestHelloProof(std::string& out) { return SelfTestHelloProof(HelloProofFunctions{}, out); }

bool SelfTestHelloProof(const HelloProofFunctions& given, std::string& out) {
  const HelloProofFunctions f = WithDefaults(given);
  std::string failures;

  const Sha256::Digest rfc =
      f.hmac(reinterpret_cast<const uint8_t*>(kRfcKey), sizeof kRfcKey - 1,
             reinterpret_cast<const uint8_t*>(kRfcData), sizeof kRfcData - 1);
  if (ToHex(rfc.data(), rfc.size()) != kRfcDigest) failures += " rfc4231";

  const std::array<uint8_t, 16> zeroNonce{};
  const std::string shared =
      f.make(kSharedToken, kSharedId, kSharedAddress, kProofTime, zeroNonce.data());
  // The whole hex strings are compared, so a proof of the wrong length fails here too.
  if (ToHex(Bytes(shared), shared.size()) != SelfTestHelloProof::kExpected) {
    failures += " shared-field";
  }
  // The answer covers the proof just made, so a fault in make normally shows up under both shared
  // words.
  const Sha256::Digest answer = f.answer(kSharedToken, shared);
  if (ToHex(answer.data(), answer.size()) != SelfTestHelloProof::kAnswer) {
    failures += " shared-answer";
  }

  std::array<uint8_t, 16> nonce{};
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(i + 1);
  const std::string token = kBindingToken;
  const std::string id = kBindingId;
  const std::string proof = f.make(token, id, kBindingAddress, kProofTime, nonce.data());
  std::string flipped = proof;
  // Changes one bit in the last byte of the MAC. Length, version and time stay good, so only the
  // MAC comparison can refuse it. The guard is needed because a replaced make may return an empty
  // string, on which back() is undefined.
  if (!flipped.empty()) flipped.back() = static_cast<char>(flipped.back() ^ 0x01);

  struct Binding {
    const char* word;
    int got;
    int wanted;
  };
  const int64_t at = static_cast<int64_t>(kProofTime);
  // The clock at + 30 lies within the 600 s allowed, so those cases get past the time test; at +
  // 3600 gives a skew of -3600 and is refused before the MAC. The token with "0" added has 65
  // characters, which also takes HMAC through its path for keys longer than a block. The raw token
  // is 64 bytes, not 57, and so fails as malformed.
  const Binding bindings[] = {
      {" valid", f.check(proof, token, id, kBindingAddress, at + 30), kHelloProofValid},
      {" address", f.check(proof, token, id, kOtherAddress, at + 30), kHelloProofBadMac},
      {" token", f.check(proof, token + "0", id, kBindingAddress, at + 30), kHelloProofBadMac},
      {" uuid", f.check(proof, token, id + "X", kBindingAddress, at + 30), kHelloProofBadMac},
      {" stale", f.check(proof, token, id, kBindingAddress, at + 3600), kHelloProofClockOff},
      {" raw-token", f.check(token, token, id, kBindingAddress, at + 30), kHelloProofMalformed},
      {" flipped", f.check(flipped, token, id, kBindingAddress, at + 30), kHelloProofBadMac},
  };
  for (const Binding& b : bindings) {
    // Each word brings its own leading space, so the list reads well after "FAIL".
    if (b.got != b.wanted) failures += b.word;
  }

  if (!failures.empty()) {
    out = "hello proof FAIL" + failures;
    return false;
  }
  out = "hello proof: RFC 4231 + shared vector + address/token/uuid/time binding OK";
  return true;
}

}  // namespace Glasswing
