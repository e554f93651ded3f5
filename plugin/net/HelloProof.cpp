/*
 * Builds and checks proofs through one message builder, so the making and the checking side feed
 * the same bytes to the MAC. The maker writes version, time and nonce into the proof first,
 * because the message copies time and nonce back out of it, and puts the MAC in last. The checker
 * tests shape and clock before it computes a MAC. The answer is a second MAC under the same token,
 * over the whole proof.
 */
#include "net/HelloProof.h"

#include <algorithm>

#include "net/HmacSha256.h"

namespace Glasswing {
namespace {

constexpr size_t kMaxIdBytes = 255;  // the id's length travels in one byte

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

const char* HelloProofRefusalText(int result) {
  switch (result) {
    case kHelloProofValid:
      return "";
    case kHelloProofMalformed:
      return "not a proof";
    case kHelloProofClockOff:
      return "clock more than 10 min off";
    // One MAC covers token, id and address together, so a mismatch cannot tell which of them
    // differed.
    default:
      return "wrong token, device or address";
  }
}

std::vector<uint8_t> HelloProofMessage(const uint8_t* localIPv4, const std::string& id,
                                       const uint8_t* timeAndNonce) {
  const size_t idLength = std::min(id.size(), kMaxIdBytes);
  std::vector<uint8_t> message;
  // For the id "uuid-1" this is 23 + 4 + 1 + 6 + 24 = 58 bytes; the label goes in without its
  // terminating zero.
  message.reserve(sizeof(kHelloProofLabel) - 1 + 4 + 1 + idLength + kHelloProofTimeAndNonceSize);
  message.insert(message.end(), kHelloProofLabel, kHelloProofLabel + sizeof(kHelloProofLabel) - 1);
  message.insert(message.end(), localIPv4, localIPv4 + 4);
  message.push_back(static_cast<uint8_t>(idLength));
  message.insert(message.end(), id.begin(), id.begin() + static_cast<std::ptrdiff_t>(idLength));
  message.insert(message.end(), timeAndNonce, timeAndNonce + kHelloProofTimeAndNonceSize);
  return message;
}

std::string MakeHelloProof(const std::string& token, const std::string& id,
                           const uint8_t* localIPv4, uint64_t unixSeconds, const uint8_t* nonce) {
  std::string proof(kHelloProofSize, '\0');
  proof[0] = static_cast<char>(kHelloProofVersion);
  // Shifts give the same bytes on any host: 1790000000 is 0x6ab13b80, stored as 80 3b b1 6a and
  // four zero bytes.
  for (size_t i = 0; i < 8; ++i)
    proof[kHelloProofTimeOffset + i] = static_cast<char>((unixSeconds >> (8 * i)) & 0xFF);
  std::copy(nonce, nonce + kHelloProofNonceSize, proof.begin() + kHelloProofNonceOffset);
  const std::vector<uint8_t> message =
      HelloProofMessage(localIPv4, id, Bytes(proof) + kHelloProofTimeOffset);
  const Sha256::Digest mac = HmacSha256(Bytes(token), token.size(), message.data(), message.size());
  std::copy(mac.begin(), mac.end(), proof.begin() + kHelloProofMacOffset);
  return proof;
}

int CheckHelloProof(const std::string& proof, const std::string& token, const std::string& id,
                    const uint8_t* localIPv4, int64_t nowUnixSeconds) {
  // The size test comes first: it guards the read of byte 0 and every fixed offset used below.
  if (proof.size() != kHelloProofSize || Bytes(proof)[0] != kHelloProofVersion)
    return kHelloProofMalformed;
  // Anyone can compute an HMAC under an empty key, so an empty token must not get as far as the
  // MAC.
  if (token.empty()) return kHelloProofMalformed;

  uint64_t timestamp = 0;
  for (size_t i = 0; i < 8; ++i)
    timestamp |= static_cast<uint64_t>(Bytes(proof)[kHelloProofTimeOffset + i]) << (8 * i);
  // Two's complement difference: a timestamp near 2^64 is a time just before the epoch.
  const int64_t skew = static_cast<int64_t>(timestamp - static_cast<uint64_t>(nowUnixSeconds));
  // Compared on both sides instead of through an absolute value, which would overflow for the
  // smallest int64_t.
  if (skew < -kHelloProofMaxSkewSeconds || skew > kHelloProofMaxSkewSeconds)
    return kHelloProofClockOff;

  const std::vector<uint8_t> message =
      HelloProofMessage(localIPv4, id, Bytes(proof) + kHelloProofTimeOffset);
  const Sha256::Digest mac = HmacSha256(Bytes(token), token.size(), message.data(), message.size());
  if (!ConstantTimeEqual(mac.data(), Bytes(proof) + kHelloProofMacOffset, mac.size()))
    return kHelloProofBadMac;
  return kHelloProofValid;
}

Sha256::Digest HelloAnswer(const std::string& token, const std::string& proof) {
  std::vector<uint8_t> message(HelloAnswer::kLabel,
                               HelloAnswer::kLabel + sizeof(HelloAnswer::kLabel) - 1);
  message.insert(message.end(), proof.begin(), proof.end());
  return HmacSha256(Bytes(token), token.size(), message.data(), message.size());
}

}  // namespace Glasswing
