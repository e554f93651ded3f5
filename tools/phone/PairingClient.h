// The phone's side of the pairing handshake, run on an open ControlConnection:
//
//   phone                                      computer
//   ClientHello [n id][n name][n proof]  --->
//                                        <---  0x33 [0x20][32-byte answer]     trusted reconnect
//                                        <---  0x31                            challenge
//   0x32 [6 digits]                      --->
//                                        <---  0x33 [0x40][64-char token]      paired
//                                        <---  0x34                            refused
//
// Heartbeats (0x09) may come before, between and after these; they are skipped. The proof is
// sent only when a token is held; a challenge after a proof means the computer did not accept it,
// and code pairing follows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "phone/ControlConnection.h"
#include "phone/HelloProof.h"

namespace Glasswing::Phone {

enum class PairOutcome {
  Trusted,        // the proof was accepted and the answer checked out
  Paired,         // the code was accepted; a new token came
  Refused,        // 0x34
  NoCode,         // challenged, but no code to give; the phone hung up
  BadAnswer,      // 0x33 whose answer does not prove the computer holds our token
  ProtocolError,  // a message that does not belong in the handshake, or a malformed 0x33
  Closed,         // the connection ended before an answer
  Timeout,        // no answer in time
  SendFailed,
};
const char* PairOutcomeName(PairOutcome outcome);

// Asked for the six digits when the computer challenges; nullopt means none (the phone gives up).
// It may block (a person typing, a test waiting for the computer's dialog).
using CodeSource = std::function<std::optional<std::string>()>;

struct HandshakeParams {
  std::string id;
  std::string name;
  std::string token;  // empty: no proof, code pairing straight away
  HelloLabels labels;
  CodeSource codeSource;
  std::chrono::milliseconds answerTimeout{5000};  // each wait for the computer's next answer
  // Seams: Unix time for the proof's timestamp, and 16 random bytes for its nonce.
  std::function<uint64_t()> unixNow;
  std::function<bool(uint8_t* out, size_t length)> randomBytes;
};

struct PairResult {
  PairOutcome outcome = PairOutcome::Closed;
  std::string token;  // Trusted: the token that was proven; Paired: the new token
  bool proofSent = false;
  bool challenged = false;  // a 0x31 came
  bool tokenSaved = false;  // TestPhone only: a new token was written to the token file
  int connectError = 0;     // TestPhone only: Closed because no connection was made (an errno)
};

PairResult RunHandshake(ControlConnection& connection, const HandshakeParams& params);

// OpenSSL's RAND_bytes.
bool SystemRandomBytes(uint8_t* out, size_t length);
uint64_t SystemUnixSeconds();

}  // namespace Glasswing::Phone
