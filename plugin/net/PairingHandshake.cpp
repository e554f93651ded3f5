/*
 * Authenticates a newly connected phone and returns its session token, or an empty string when the
 * connection is not to be used. Run reads the hello in the steps the reader asks for, and Continue
 * accepts a known phone by its proof. Without an accepted proof, PairWithCode asks the gate, shows
 * a code, compares what the phone sends, and stores a new token before accepting. The ticket and
 * the dialog scope are local objects, so each early return also releases the gate and takes the
 * dialog down.
 */
#include "net/PairingHandshake.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/PeerText.h"
#include "net/ControlProtocol.h"
#include "net/ControlSender.h"
#include "net/DeadlineRecv.h"
#include "net/HelloProof.h"
#include "net/HelloReplayCache.h"
#include "net/IPairingDialog.h"
#include "net/NetworkLog.h"
#include "net/PairingGate.h"
#include "net/RefusalLog.h"
#include "net/TrustedPeers.h"
#include "net/UtcTime.h"

namespace Glasswing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The session token's length as sent in 0x33, and the hello answer's.
constexpr uint8_t kTokenLength = 64;
constexpr uint8_t kAnswerLength = 32;
// The answer is copied whole into a payload sized by kAnswerLength, so the two lengths must agree.
static_assert(Sha256::kDigestSize == kAnswerLength);

// What the dialog's Cancel may do to the connection: shut its read side down, and only while the
// handshake still runs. The dialog may keep onCancel (and call it) after the handshake returned and
// its caller closed the socket, when the number may already name another connection; Disarm, under
// the same mutex, makes every later call a no-op.
class CancelSwitch {
 public:
  explicit CancelSwitch(GWSocket::Handle fd) : fd_(fd) {}

  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Called with the mutex held, so Disarm cannot return while a shutdown is under way; after
    // Disarm the caller may close the handle. Only the read side is shut, which ends a pending
    // receive.
    if (fd_ != GWSocket::kInvalid) GWSocket::ShutdownRead(fd_);
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = GWSocket::kInvalid;
  }

 private:
  std::mutex mutex_;
  GWSocket::Handle fd_;
};

// Owns the dialog for one code pairing. Leaving the scope disarms Cancel first, then deletes the
// dialog (taking it off the screen), on every way out of the handshake.
class DialogScope {
 public:
  DialogScope(std::unique_ptr<IPairingDialog> dialog, std::shared_ptr<CancelSwitch> cancel)
      : dialog_(std::move(dialog)), cancel_(std::move(cancel)) {}
  ~DialogScope() {
    cancel_->Disarm();
    dialog_.reset();
  }
  DialogScope(const DialogScope&) = delete;
  DialogScope& operator=(const DialogScope&) = delete;

 private:
  std::unique_ptr<IPairingDialog> dialog_;
  std::shared_ptr<CancelSwitch> cancel_;
};

// Compares all six bytes whatever the first difference (one attempt per connection makes timing
// moot, but it costs nothing).
bool SameCode(const uint8_t* received, const std::string& code) {
  // Also keeps the loop from reading past the end of a short code.
  if (code.size() != FromPhone::kPairingCodeSize) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < FromPhone::kPairingCodeSize; ++i) {
    // Differences gather in diff and never cancel out: '3' against '7' leaves 4 set, whatever the
    // later digits are.
    diff |= static_cast<uint8_t>(received[i] ^ static_cast<uint8_t>(code[i]));
  }
  return diff == 0;
}

long long Ms(std::chrono::milliseconds d) { return static_cast<long long>(d.count()); }

}  // namespace

PairingHandshake::PairingHandshake(ControlSender& sender, HelloReplayCache& replayCache,
                                   PairingGate& gate, RefusalLog& refusals, Deadlines deadlines,
                                   HostInfo::HostApp host)
    : sender_(sender),
      replayCache_(replayCache),
      gate_(gate),
      refusals_(refusals),
      deadlines_(deadlines),
      host_(host) {}

std::string PairingHandshake::Run(GWSocket::Handle fd, std::string& outId, std::string& outName) {
  // Fixed once for the whole hello, so a phone that sends a byte now and then cannot extend it.
  const auto helloDeadline = SteadyClock::now() + deadlines_.hello;
  ClientHelloReader reader;
  uint8_t buffer[256];
  // The buffer must hold the largest piece the reader can ask for, since Wanted() is passed on as
  // the length without a further check.
  static_assert(sizeof(buffer) >= FromPhone::kClientHelloMaxProof);
  while (reader.Current() == ClientHelloReader::State::Reading) {
    const size_t n = reader.Wanted();
    const RecvStatus status = RecvAllBefore(fd, buffer, n, helloDeadline);
    if (status != RecvStatus::Complete) {
      ReportHelloFailure(
          status == RecvStatus::TimedOut ? HelloFailure::TimedOut : HelloFailure::Closed, reader);
      return {};
    }
    reader.Feed(buffer, n);
  }
  // A complete hello with an empty id is refused too, because the id is the key under which trust
  // is looked up and stored.
  if (reader.Current() != ClientHelloReader::State::Complete || reader.Message().id.empty()) {
    ReportHelloFailure(FailureOf(reader, HelloFailure::Closed), reader);
    return {};
  }
  return Continue(fd, reader.Message(), outId, outName);
}

// Turns the reader's state into a reason. A reader that is still reading has found no fault
// itself, so the caller's `ended` says why it stopped; a complete one can only have failed on its
// empty id.
PairingHandshake::HelloFailure PairingHandshake::FailureOf(const ClientHelloReader& reader,
                                                           HelloFailure ended) {
  switch (reader.Current()) {
    case ClientHelloReader::State::Reading:
      return ended;
    case ClientHelloReader::State::NotAHello:
      return HelloFailure::NotAHello;
    case ClientHelloReader::State::Malformed:
      return HelloFailure::Malformed;
    case ClientHelloReader::State::Complete:
      break;
  }
  return HelloFailure::EmptyId;
}

void PairingHandshake::ReportHelloFailure(HelloFailure failure, const ClientHelloReader& reader) {
  switch (failure) {
    case HelloFailure::Closed:
      // A connection that closes partway through a hello is logged as malformed, one that closes
      // before it as a plain disconnect.
      if (reader.Started()) {
        refusals_.Note("pair: malformed ClientHello", OsLog::Level::Default,
                       "pair: malformed ClientHello");
      } else {
        refusals_.Note("pair: client disconnected before Hello", OsLog::Level::Default,
                       "pair: client disconnected before Hello");
      }
      break;
    case HelloFailure::TimedOut:
      refusals_.Note("pair: no ClientHello in time", OsLog::Level::Default,
                     "pair: no ClientHello within %lld ms — dropping", Ms(deadlines_.hello));
      break;
    case HelloFailure::NotAHello:
      refusals_.Note("pair: expected ClientHello, got another opcode", OsLog::Level::Default,
                     "pair: expected ClientHello, got 0x%02x — dropping",
                     static_cast<unsigned>(reader.Opcode()));
      break;
    case HelloFailure::Malformed:
      refusals_.Note("pair: malformed ClientHello", OsLog::Level::Default,
                     "pair: malformed ClientHello");
      break;
    case HelloFailure::EmptyId:
      refusals_.Note("pair: empty iPhone UUID", OsLog::Level::Default, "pair: empty iPhone UUID");
      break;
  }
}

// Tries the stored trust first and falls back to a code. A proof that is not accepted does not end
// the connection, so a phone whose stored token no longer matches can pair again.
std::string PairingHandshake::Continue(GWSocket::Handle fd, const ClientHelloMessage& hello,
                                       std::string& outId, std::string& outName) {
  const std::string& id = hello.id;
  const std::string& name = hello.name;
  const std::string& proof = hello.proof;
  if (id.empty()) {
    refusals_.Note("pair: empty iPhone UUID", OsLog::Level::Default, "pair: empty iPhone UUID");
    return {};
  }
  refusals_.Note("pair: Hello from", OsLog::Level::Info,
                 "pair: Hello from id=%{public}s name=%{public}s token=%{public}s",
                 PeerText(id).c_str(), PeerText(name).c_str(),
                 proof.empty() ? "<none>" : "<present>");
  // Set before anything is proven and left set when pairing fails, so the caller must go by the
  // returned token, not by these.
  outId = id;
  outName = name;

  if (!proof.empty()) {
    const std::optional<TrustedPeer> peer = FindTrustedPeer(id, host_);
    // Needs both a stored peer with this id and a proof that the cache accepts for that peer's
    // token.
    if (peer && replayCache_.AcceptHelloProof(fd, proof, peer->token, id)) {
      GW_LOG_INFO(NetworkLog(), "pair: trusted reconnect id=%{public}s", PeerText(id).c_str());
      // Derived from the stored token and this proof, so the token itself is not sent on a
      // reconnect. The payload is 33 bytes: the length byte, then the 32-byte answer.
      const Sha256::Digest answer = HelloAnswer(peer->token, proof);
      uint8_t payload[1 + kAnswerLength];
      payload[0] = kAnswerLength;
      std::copy(answer.begin(), answer.end(), payload + 1);
      sender_.SendControlOnFd(fd, ToPhone::kPairingAccepted, payload, sizeof(payload));
      return peer->token;
    }
    refusals_.Note("pair: token proof present but not accepted", OsLog::Level::Default,
                   "pair: token proof present but not accepted — challenging");
  }

  return PairWithCode(fd, id, name);
}

std::string PairingHandshake::PairWithCode(GWSocket::Handle fd, const std::string& id,
                                           const std::string& name) {
  // Asked before a code is made or a dialog created, so a refused connection puts nothing on the
  // screen.
  PairingGate::Admission admission = gate_.TryBegin();
  if (admission.verdict != PairingGate::Verdict::Admitted) {
    refusals_.Note("pair: code pairing refused", OsLog::Level::Default,
                   "pair: code pairing refused for id=%{public}s — %{public}s (cool-down %lld s)",
                   PeerText(id).c_str(), PairingVerdictName(admission.verdict),
                   static_cast<long long>(admission.coolDownLeft.count()));
    sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
    return {};
  }
  // Declared before dialogScope and therefore destroyed after it: when a pairing is abandoned, its
  // dialog is gone before the gate can admit the next one.
  PairingGate::Ticket ticket = std::move(admission.ticket);  // dropped on any early exit: abandoned

  const std::string code = GeneratePairingCode();
  if (code.size() != FromPhone::kPairingCodeSize) {
    GW_LOG_ERROR(NetworkLog(),
                 "pair: could not make a pairing code (random source failed) — dropping");
    return {};
  }

  std::unique_ptr<IPairingDialog> dialog = IPairingDialog::Create();
  if (!dialog) {
    // Nobody could read the code, so only a guess could pass: refuse rather than pair blind.
    refusals_.Note(
        "pair: no dialog to show the code", OsLog::Level::Default,

        "pair: IPairingDialog factory null — no dialog to show the code, refusing code pairing");
    sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
    return {};
  }
  // Shared with the dialog's callback, which may outlive this call.
  auto cancel = std::make_shared<CancelSwitch>(fd);
  // Kept because the owning pointer moves into dialogScope; it is valid as long as that scope is.
  IPairingDialog* const shown = dialog.get();
  const DialogScope dialogScope(std::move(dialog), cancel);
  GW_LOG_INFO(NetworkLog(), "pair: issuing a pairing challenge for name=%{public}s",
              PeerText(name).c_str());
  shown->Show(code, name, [cancel] { cancel->Cancel(); });

  sender_.SendControlOnFd(fd, ToPhone::kPairingChallenge, nullptr, 0);
  // One deadline covers both the opcode and the code, so the second receive gets only the time the
  // first left over.
  const auto codeDeadline = SteadyClock::now() + deadlines_.code;

  uint8_t opcode = 0;
  // The opcode is read alone, so a different message is refused at once instead of waiting for six
  // more bytes.
  switch (RecvAllBefore(fd, &opcode, 1, codeDeadline)) {
    case RecvStatus::Complete:
      break;
    // Cancel in the dialog ends up here too, since it shuts the read side down. The ticket is
    // dropped as abandoned, so cancelling does not add to the streak.
    case RecvStatus::Closed:
      refusals_.Note("pair: disconnected while awaiting code", OsLog::Level::Default,
                     "pair: disconnected while awaiting code");
      return {};
    case RecvStatus::TimedOut:
      refusals_.Note("pair: no PairingCode in time", OsLog::Level::Default,
                     "pair: no PairingCode within %lld ms — dropping", Ms(deadlines_.code));
      sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
      return {};
  }
  // Another opcode is no attempt at the code, so it leaves the streak alone.
  if (opcode != FromPhone::PairingCode) {
    refusals_.Note("pair: expected PairingCode, got another opcode", OsLog::Level::Default,
                   "pair: expected PairingCode, got 0x%02x — dropping",
                   static_cast<unsigned>(opcode));
    sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
    return {};
  }
  uint8_t received[FromPhone::kPairingCodeSize];
  switch (RecvAllBefore(fd, received, sizeof(received), codeDeadline)) {
    case RecvStatus::Complete:
      break;
    case RecvStatus::Closed:
      refusals_.Note("pair: truncated PairingCode", OsLog::Level::Default,
                     "pair: truncated PairingCode");
      return {};
    case RecvStatus::TimedOut:
      refusals_.Note("pair: no PairingCode in time", OsLog::Level::Default,
                     "pair: no PairingCode within %lld ms — dropping", Ms(deadlines_.code));
      sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
      return {};
  }
  if (!SameCode(received, code)) {
    // Reported before the refusal goes out, so that a cool-down already applies if the phone
    // reconnects as soon as it hears.
    ticket.Finish(PairingGate::Outcome::WrongCode);
    refusals_.Note("pair: wrong PairingCode", OsLog::Level::Default,
                   "pair: wrong PairingCode from id=%{public}s — refusing", PeerText(id).c_str());
    sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
    return {};
  }

  const std::string token = GenerateSessionToken();
  // The exact length matters: the copy below takes the whole token into a payload with room for 64
  // bytes after the length byte.
  if (token.size() != kTokenLength) {
    GW_LOG_ERROR(NetworkLog(),
                 "pair: could not make a session token (random source failed) — refusing");
    sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
    return {};
  }
  // Stored before the phone is told, so an accepted phone has a record for its next reconnect. If
  // storing fails, the ticket counts as abandoned, although the code was right.
  if (!UpsertTrustedPeer(TrustedPeer{id, name, token, FormatUtcIso8601Now()}, host_)) {
    // A token the plug-in does not keep would only fail the phone's next reconnect.
    GW_LOG_ERROR(NetworkLog(), "pair: could not store id=%{public}s as trusted — refusing",
                 PeerText(id).c_str());
    sender_.SendControlOnFd(fd, ToPhone::kPairingRefused, nullptr, 0);
    return {};
  }
  // Only now does the pairing count as done, which clears the streak of wrong codes and any
  // cool-down.
  ticket.Finish(PairingGate::Outcome::Paired);
  GW_LOG_INFO(NetworkLog(), "pair: OK id=%{public}s name=%{public}s", PeerText(id).c_str(),
              PeerText(name).c_str());
  uint8_t payload[1 + kTokenLength];
  payload[0] = kTokenLength;
  std::copy(token.begin(), token.end(), payload + 1);
  sender_.SendControlOnFd(fd, ToPhone::kPairingAccepted, payload, sizeof(payload));
  return token;
}

}  // namespace Glasswing
