// The hello proof: how a phone that paired once shows, on a new connection, that it still holds
// its session token without sending it. The proof is an HMAC-SHA-256 under the token's text, bound
// to the phone's id, to this computer's address on that connection and to the time, and made unique
// by the phone's nonce. The answer is a second MAC showing that the plug-in holds the same token.
//
// Hello proof, 57 bytes (carried in ClientHello):
//
//    0        1                               9                              25
//   +--------+-------------------------------+------------------------------+------------------+
//   | 0x01   | Unix seconds, u64 little-end. | nonce, 16 random bytes       | MAC, 32 bytes    |
//   +--------+-------------------------------+------------------------------+------------------+
//
// MAC = HMAC-SHA-256(key = the token's 64 hex characters as ASCII bytes, message =
//   kHelloProofLabel (23) | local IPv4, network order (4) | m = min(id length, 255) (1) |
//   first m bytes of id (m) | proof bytes 1-24 (24))
//
// Answer, 32 bytes = HMAC-SHA-256(same key, HelloAnswer::kLabel (20) | the whole 57-byte proof).
//
// The two labels are constants of the protocol: the phone app uses the same bytes. Every function
// here is pure (no clock, no state) and safe on any thread; the replay cache lives in
// HelloReplayCache.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Sha256.h"

namespace Glasswing {

inline constexpr char kHelloProofLabel[] = "glasswing-hello-proof-1";
static_assert(sizeof(kHelloProofLabel) - 1 == 23, "the proof label is 23 bytes on the wire");

inline constexpr size_t kHelloProofSize = 57;
inline constexpr uint8_t kHelloProofVersion = 0x01;
inline constexpr size_t kHelloProofTimeOffset = 1;
inline constexpr size_t kHelloProofNonceOffset = 9;
inline constexpr size_t kHelloProofNonceSize = 16;
inline constexpr size_t kHelloProofMacOffset = 25;
inline constexpr size_t kHelloProofTimeAndNonceSize = kHelloProofMacOffset - kHelloProofTimeOffset;
static_assert(kHelloProofMacOffset + Sha256::kDigestSize == kHelloProofSize);
static_assert(kHelloProofNonceOffset + kHelloProofNonceSize == kHelloProofMacOffset);
static_assert(kHelloProofTimeAndNonceSize == 24);

// The phone's clock may be this far off ours either way (exactly this far passes).
inline constexpr int64_t kHelloProofMaxSkewSeconds = 600;

// Results of CheckHelloProof.
inline constexpr int kHelloProofValid = 0;
inline constexpr int kHelloProofMalformed = 1;  // length, version byte, or an empty token
inline constexpr int kHelloProofClockOff = 2;   // timestamp more than 600 s from our clock
inline constexpr int kHelloProofBadMac = 3;     // another token, device or address

// The words of the refusal log line for a CheckHelloProof result ("" for valid).
const char* HelloProofRefusalText(int result);

// The message the proof's MAC covers. localIPv4 points at 4 bytes in network order, timeAndNonce
// at the proof's bytes 1-24.
std::vector<uint8_t> HelloProofMessage(const uint8_t* localIPv4, const std::string& id,
                                       const uint8_t* timeAndNonce);

// The phone's side: the 57-byte proof for token, id, address, time and a 16-byte nonce. In the
// plug-in only the self-test builds one.
std::string MakeHelloProof(const std::string& token, const std::string& id,
                           const uint8_t* localIPv4, uint64_t unixSeconds, const uint8_t* nonce);

// kHelloProofValid, or why the proof fails. The MAC is compared over all 32 bytes in constant time.
int CheckHelloProof(const std::string& proof, const std::string& token, const std::string& id,
                    const uint8_t* localIPv4, int64_t nowUnixSeconds);

// HelloAnswer::kLabel names the label of the answer beside the function that computes it (a
// qualified name finds the struct, a call finds the function).
struct HelloAnswer {
  static constexpr char kLabel[] = "glasswing-hello-ack1";
  static_assert(sizeof(kLabel) - 1 == 20, "the answer label is 20 bytes on the wire");
};

// The plug-in's answer to an accepted proof (the proof exactly as received).
Sha256::Digest HelloAnswer(const std::string& token, const std::string& proof);

}  // namespace Glasswing
