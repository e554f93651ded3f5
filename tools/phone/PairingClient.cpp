/*
 * Runs the phone's half of the handshake as one blocking sequence: send the hello, wait for an
 * answer, and either check the computer's proof or go on to the code. Every early exit goes
 * through Fail, so a token comes back only with Trusted or Paired. Nothing is stored here; keeping
 * a new token is up to the caller.
 */
#include "phone/PairingClient.h"

#include <openssl/rand.h>

#include <ctime>

#include "phone/ControlOpcodes.h"
#include "phone/PhoneMessages.h"
#include "phone/TokenStore.h"

namespace Glasswing::Phone {
namespace {

// Works on a copy and leaves proofSent and challenged as they were, so the caller can still tell
// how far the handshake got.
PairResult Fail(PairResult r, PairOutcome outcome) {
  r.outcome = outcome;
  r.token.clear();
  return r;
}

// For use after Next returned nothing: a connection still open means the wait ran out, any other
// reason means it ended.
PairOutcome NoAnswer(const ControlConnection& c) {
  return c.Reason() == CloseReason::Open ? PairOutcome::Timeout : PairOutcome::Closed;
}

}  // namespace

const char* PairOutcomeName(PairOutcome outcome) {
  switch (outcome) {
    case PairOutcome::Trusted:
      return "trusted";
    case PairOutcome::Paired:
      return "paired";
    case PairOutcome::Refused:
      return "refused";
    case PairOutcome::NoCode:
      return "no code";
    case PairOutcome::BadAnswer:
      return "bad answer";
    case PairOutcome::ProtocolError:
      return "protocol error";
    case PairOutcome::Closed:
      return "closed";
    case PairOutcome::Timeout:
      return "timeout";
    case PairOutcome::SendFailed:
      return "send failed";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "?";
}

bool SystemRandomBytes(uint8_t* out, size_t length) {
  // RAND_bytes reports failure as 0 or -1, so only 1 may count as success.
  return RAND_bytes(out, static_cast<int>(length)) == 1;
}

uint64_t SystemUnixSeconds() { return static_cast<uint64_t>(std::time(nullptr)); }

PairResult RunHandshake(ControlConnection& connection, const HandshakeParams& params) {
  PairResult r;
  std::string proof;
  if (!params.token.empty()) {
    uint8_t nonce[16];
    const std::function<bool(uint8_t*, size_t)> random =
        params.randomBytes ? params.randomBytes
                           : std::function<bool(uint8_t*, size_t)>(SystemRandomBytes);
    // Without a fresh nonce nothing is sent, not even a hello without proof.
    if (!random(nonce, sizeof nonce)) return Fail(r, PairOutcome::SendFailed);
    const uint64_t now = params.unixNow ? params.unixNow() : SystemUnixSeconds();
    const auto peer = connection.PeerIPv4();
    proof = MakeHelloProof(params.labels, params.token, params.id, peer.data(), now, nonce);
    r.proofSent = true;
  }
  const auto hello = BuildClientHello(params.id, params.name, proof);
  if (!hello || !connection.Send(*hello)) return Fail(r, PairOutcome::SendFailed);

  auto answer = connection.Next(params.answerTimeout);
  if (!answer) return Fail(r, NoAnswer(connection));

  if (answer->opcode == FromComputer::kPairingAccepted) {
    // Without a challenge only the answer to our proof may come.
    const auto& p = answer->payload;
    // 33 bytes are the length byte 0x20 (32) plus the answer. The size is tested before p[0], so
    // an empty payload is never indexed.
    if (!r.proofSent || p.size() != 33 || p[0] != 0x20) return Fail(r, PairOutcome::ProtocolError);
    const Digest expected = ExpectedHelloAnswer(params.labels, params.token, proof);
    if (!ConstantTimeEqual(expected.data(), p.data() + 1, expected.size()))
      return Fail(r, PairOutcome::BadAnswer);
    r.outcome = PairOutcome::Trusted;
    r.token = params.token;
    return r;
  }
  if (answer->opcode == FromComputer::kPairingRefused) return Fail(r, PairOutcome::Refused);
  if (answer->opcode != FromComputer::kPairingChallenge) return Fail(r, PairOutcome::ProtocolError);

  r.challenged = true;
  // Time spent in codeSource does not count against answerTimeout; the wait after the code starts
  // afresh. A missing source, no code and a code BuildPairingCode rejects all end as NoCode.
  const std::optional<std::string> code = params.codeSource ? params.codeSource() : std::nullopt;
  const auto codeMessage = code ? BuildPairingCode(*code) : std::nullopt;
  if (!codeMessage) {
    connection.ShutdownWrite();
    return Fail(r, PairOutcome::NoCode);
  }
  if (!connection.Send(*codeMessage)) return Fail(r, PairOutcome::SendFailed);

  answer = connection.Next(params.answerTimeout);
  if (!answer) return Fail(r, NoAnswer(connection));
  // A refusal ends the run without asking for another code, and a second challenge counts as a
  // protocol error.
  if (answer->opcode == FromComputer::kPairingRefused) return Fail(r, PairOutcome::Refused);
  if (answer->opcode != FromComputer::kPairingAccepted) return Fail(r, PairOutcome::ProtocolError);
  const auto& p = answer->payload;
  std::string token(p.begin() + 1, p.end());
  if (p.size() != 65 || p[0] != 0x40 || !IsValidSessionToken(token))
    return Fail(r, PairOutcome::ProtocolError);
  r.outcome = PairOutcome::Paired;
  r.token = std::move(token);
  return r;
}

}  // namespace Glasswing::Phone
