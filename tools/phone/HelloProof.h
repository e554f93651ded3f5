// The phone's hello proof: how a phone that paired before shows, without sending its session
// token, that it still holds it. Built with OpenSSL's HMAC-SHA-256.
//
// Proof, 57 bytes, carried as the third field of ClientHello:
//   +------+----------------------+------------------+-------------------------------+
//   | 0x01 | u64 LE unix seconds  | 16-byte nonce    | 32-byte MAC                   |
//   +------+----------------------+------------------+-------------------------------+
//   0      1                      9                  25                              57
// MAC = HMAC-SHA-256(key = the token's 64 hex characters as ASCII,
//                    msg = proof label (23) | computer's IPv4 on this connection (4, network
//                          order) | m = min(id length, 255) (1) | first m id bytes | proof[1..24])
// The computer answers with HMAC-SHA-256(same key, answer label (20) | the whole proof).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Glasswing::Phone {

using Digest = std::array<uint8_t, 32>;

constexpr size_t kHelloProofSize = 57;
constexpr size_t kHelloProofLabelSize = 23;
constexpr size_t kHelloAnswerLabelSize = 20;

// The two labels are constants the phone shares with the computer (the same bytes as the plug-in's
// kHelloProofLabel and HelloAnswer::kLabel, kept here as a copy of the protocol, not of the code);
// they are settings so that a test can pair the phone with a computer built with other bytes.
struct HelloLabels {
  std::string proof = "glasswing-hello-proof-1";
  std::string answer = "glasswing-hello-ack1";
};

Digest HmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t length);
Digest Sha256(const uint8_t* data, size_t length);

// The message the MAC covers (layout above). `computerIPv4` points at 4 bytes in network order,
// `timeAndNonce` at the 24 bytes of timestamp and nonce.
std::vector<uint8_t> HelloProofMessage(const HelloLabels& labels, const uint8_t* computerIPv4,
                                       const std::string& id, const uint8_t* timeAndNonce);

// The 57-byte proof. `nonce` points at 16 bytes.
std::string MakeHelloProof(const HelloLabels& labels, const std::string& token,
                           const std::string& id, const uint8_t* computerIPv4, uint64_t unixSeconds,
                           const uint8_t* nonce);

// The answer a computer that holds `token` sends back for `proof`.
Digest ExpectedHelloAnswer(const HelloLabels& labels, const std::string& token,
                           const std::string& proof);

// Compares two byte strings of equal length over their whole length.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length);

}  // namespace Glasswing::Phone
