// Fuzz target: a connection's first bytes through the pairing handshake.
//  - The ClientHello is gathered as the accept thread gathers it, a byte at a time and in the
//    reader's own steps: both must end alike.
//  - Then the whole handshake runs over a socket pair on those bytes: the hello proof against a
//    stored trusted phone, code pairing with a dialog that shows the code, the code the input
//    brings. The inputs end where the bytes end, so nothing ever waits for a deadline.
// Whatever the bytes, no log line may carry a control byte the phone slipped in, or a secret: the
// session token of a trusted phone (one made at random at start-up, so that no input can bring it
// along), the code the dialog showed, or the proof the phone sent (when it cannot be told from the
// phone's own text).
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/Hex.h"
#include "foundation/PeerText.h"
#include "foundation/Sha256.h"
#include "net/ClientHelloReader.h"
#include "net/ControlSender.h"
#include "net/HelloReplayCache.h"
#include "net/IPairingDialog.h"
#include "net/NetworkLog.h"
#include "net/PairingGate.h"
#include "net/PairingHandshake.h"
#include "net/RefusalLog.h"
#include "net/TrustedPeers.h"
#include "oslog/OsLog.h"

namespace {

using namespace Glasswing;

// The trusted phone the seeds prove themselves as (their proofs are made for the local address
// 0.0.0.0, which is what a socket pair reports, at kSeedUnixTime).
const std::string kTrustedId = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const std::string kStoredToken = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// A second trusted phone whose token no input can know. Only its digest is kept: the fuzzer learns
// the bytes of every comparison it sees (memcmp and string searches among them), so the lines are
// never compared with the token itself.
const std::string kSecretId = "0D7C9B1E-6A2F-4E55-8C3D-7B1A2F3E4D5C";
Sha256::Digest gSecretTokenDigest{};
constexpr int64_t kSeedUnixTime = 1700000000;

std::string gShownCode;  // the code of the last dialog shown

class RecordingDialog final : public IPairingDialog {
 public:
  void Show(const std::string& code, const std::string&, std::function<void()>) override {
    gShownCode = code;
  }
  void Close() override {}
};

struct World {
  OsLog::CaptureSink log;
  ControlSender sender;
  HelloReplayCache replayCache{HelloReplayCache::SteadyNow{}, [] { return kSeedUnixTime; }};
  PairingGate gate{PairingGate::Policy{1 << 30, std::chrono::seconds(0), std::chrono::seconds(0),
                                       std::chrono::seconds(3600)},
                   {}};
  RefusalLog refusals{NetworkLog(), {}, std::chrono::milliseconds(0)};  // every line, to check
  PairingHandshake handshake{
      sender, replayCache, gate, refusals, PairingHandshake::Deadlines{}, HostInfo::Premiere};
};

World* gWorld = nullptr;

void Check(bool holds) {
  if (!holds) std::abort();
}

// A secret found in a line: says which and where before the fuzzer records the input.
void CheckLine(bool clean, const char* secret, const std::string& line) {
  if (clean) return;
  std::fprintf(stderr, "secret (%s) in the log line: %s\n", secret, line.c_str());
  std::abort();
}

bool HasControlByte(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// Whether the phone's own id or name already holds this text: then finding it in a line is no
// leak of the plug-in's.
bool InPhoneText(const std::string& text, const ClientHelloMessage& hello) {
  for (const std::string* own : {&hello.id, &hello.name}) {
    if (own->find(text) != std::string::npos) return true;
    if (PeerText(*own).find(PeerText(text)) != std::string::npos) return true;
  }
  return false;
}

// Whether line holds the secret token: every run of 64 lower-case hex digits is hashed and its
// digest compared with the token's.
bool HoldsSecretToken(const std::string& line) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  size_t run = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    run = hex(line[i]) ? run + 1 : 0;
    if (run < 64) continue;
    const Sha256::Digest digest = Sha256::Hash(line.data() + i - 63, 64);
    uint8_t diff = 0;
    for (size_t k = 0; k < digest.size(); ++k) diff |= digest[k] ^ gSecretTokenDigest[k];
    if (diff == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OsLog::SetOutput(OsLog::Output::None);
  static char home[] = "/tmp/gw-fuzz-hello-XXXXXX";  // the stores' folder, removed at exit
  if (mkdtemp(home) == nullptr) std::abort();
  setenv("HOME", home, 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  });
  if (!UpsertTrustedPeer({kTrustedId, "Trusted", kStoredToken, "2025-05-01T09:30:00Z"},
                         HostInfo::Premiere)) {
    std::abort();
  }
  const std::string secretToken = GenerateSessionToken();
  if (secretToken.size() != 64 ||
      !UpsertTrustedPeer({kSecretId, "Secret", secretToken, "2025-05-01T09:30:00Z"},
                         HostInfo::Premiere)) {
    std::abort();
  }
  gSecretTokenDigest = Sha256::Hash(secretToken.data(), secretToken.size());
  IPairingDialog::SetFactory([] { return std::make_unique<RecordingDialog>(); });
  gWorld = new World;  // lives for the process; the fuzzer never returns
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // more than a socket pair holds unread; a ClientHello is < 330
  World& world = *gWorld;

  // The same ClientHello, a byte at a time and in the reader's own steps.
  ClientHelloReader bytewise;
  ClientHelloReader stepwise;
  for (size_t i = 0; i < size && bytewise.Current() == ClientHelloReader::State::Reading; ++i) {
    bytewise.Feed(data + i, 1);
  }
  size_t at = 0;
  while (stepwise.Current() == ClientHelloReader::State::Reading && at < size) {
    const size_t n = std::min(stepwise.Wanted(), size - at);
    Check(n > 0);
    stepwise.Feed(data + at, n);
    at += n;
  }
  Check(bytewise.Current() == stepwise.Current());
  Check(bytewise.Message().id == stepwise.Message().id);
  Check(bytewise.Message().name == stepwise.Message().name);
  Check(bytewise.Message().proof == stepwise.Message().proof);
  Check(stepwise.Message().id.size() <= 64 && stepwise.Message().name.size() <= 128 &&
        stepwise.Message().proof.size() <= 128);

  // The handshake on the plug-in's end of a socket pair; the phone's end sent the bytes and
  // closed its side.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  world.log.Clear();
  gShownCode.clear();
  std::string id;
  std::string name;
  const std::string token = world.handshake.Run(pair[0], id, name);
  close(pair[0]);
  close(pair[1]);
  Check(token.empty() || token == kStoredToken);  // no code can be guessed from the seeds

  const ClientHelloMessage& hello = stepwise.Message();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The code is random: only when the input happens to hold its digits may a line show them.
  const bool codeInInput = !gShownCode.empty() && input.find(gShownCode) != std::string::npos;
  // A proof of control bytes only, escaped, is all escapes: in a line only through a bug, unless
  // the phone's own id or name holds the same.
  bool allControl = hello.proof.size() >= 16;
  for (char c : hello.proof) {
    const auto u = static_cast<unsigned char>(c);
    allControl = allControl && (u < 0x20 || u == 0x7f);
  }
  const bool checkEscapedProof = allControl && !InPhoneText(hello.proof, hello);
  const std::string proofShown = PeerText(hello.proof);
  const std::string proofHex =
      ToHex(reinterpret_cast<const uint8_t*>(hello.proof.data()), hello.proof.size());
  const bool checkProofHex =
      hello.proof.size() >= 16 && input.find(proofHex) == std::string_view::npos;
  for (const OsLog::Record& record : world.log.Records()) {
    const std::string& line = record.message;
    CheckLine(!HasControlByte(line), "control byte", line);
    CheckLine(!HoldsSecretToken(line), "token", line);
    CheckLine(gShownCode.empty() || codeInInput || line.find(gShownCode) == std::string::npos,
              "code", line);
    CheckLine(!checkEscapedProof || line.find(proofShown) == std::string::npos, "proof", line);
    CheckLine(!checkProofHex || line.find(proofHex) == std::string::npos, "proof hex", line);
  }
  return 0;
}
