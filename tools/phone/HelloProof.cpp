/*
 * Builds a proof that its maker holds the token without containing the token, and computes the
 * answer to expect for it. Both are HMAC-SHA256 keyed with the token, over messages that start
 * with different labels. The answer covers the whole proof, which ties it to that one greeting.
 */
#include "phone/HelloProof.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "phone/ByteOrder.h"

namespace Glasswing::Phone {

Digest HmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t length) {
  Digest out{};
  unsigned int outLength = 0;
  static const uint8_t kEmpty = 0;
  // A null pointer is replaced by the address of one byte, so it must come with length 0.
  HMAC(EVP_sha256(), key ? key : &kEmpty, static_cast<int>(keyLength), message ? message : &kEmpty,
       length, out.data(), &outLength);
  return out;
}

Digest Sha256(const uint8_t* data, size_t length) {
  Digest out{};
  static const uint8_t kEmpty = 0;
  SHA256(data ? data : &kEmpty, length, out.data());
  return out;
}

std::vector<uint8_t> HelloProofMessage(const HelloLabels& labels, const uint8_t* computerIPv4,
                                       const std::string& id, const uint8_t* timeAndNonce) {
  std::vector<uint8_t> msg(labels.proof.begin(), labels.proof.end());
  msg.insert(msg.end(), computerIPv4, computerIPv4 + 4);
  // The length has to fit one byte, so only the first 255 bytes of a longer id are covered.
  const size_t m = id.size() < 255 ? id.size() : 255;
  msg.push_back(static_cast<uint8_t>(m));
  msg.insert(msg.end(), id.begin(), id.begin() + static_cast<long>(m));
  msg.insert(msg.end(), timeAndNonce, timeAndNonce + 24);
  return msg;
}

std::string MakeHelloProof(const HelloLabels& labels, const std::string& token,
                           const std::string& id, const uint8_t* computerIPv4, uint64_t unixSeconds,
                           const uint8_t* nonce) {
  uint8_t proof[kHelloProofSize] = {};
  // Layout: byte 0 is 0x01, 1 to 8 the time, 9 to 24 the nonce, 25 to 56 the MAC. Time and nonce
  // must be written first, as the MAC is taken over them from this buffer.
  proof[0] = 0x01;
  WriteU64(proof + 1, unixSeconds);
  for (int i = 0; i < 16; ++i) proof[9 + i] = nonce[i];
  const auto msg = HelloProofMessage(labels, computerIPv4, id, proof + 1);
  const Digest mac = HmacSha256(reinterpret_cast<const uint8_t*>(token.data()), token.size(),
                                msg.data(), msg.size());
  for (int i = 0; i < 32; ++i) proof[25 + i] = mac[i];
  return std::string(reinterpret_cast<const char*>(proof), sizeof proof);
}

Digest ExpectedHelloAnswer(const HelloLabels& labels, const std::string& token,
                           const std::string& proof) {
  std::vector<uint8_t> msg(labels.answer.begin(), labels.answer.end());
  msg.insert(msg.end(), proof.begin(), proof.end());
  return HmacSha256(reinterpret_cast<const uint8_t*>(token.data()), token.size(), msg.data(),
                    msg.size());
}

// Reads every byte without stopping at a difference, so the time taken does not show where the
// inputs differ.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t diff = 0;
  for (size_t i = 0; i < length; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

}  // namespace Glasswing::Phone
