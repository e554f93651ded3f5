/*
 * Runs the plug-in side of the pairing handshake over a loopback connection while the test plays
 * the phone, byte by byte. Start puts the handshake on a thread of its own; the test then sends a
 * ClientHello, reads the code off a fake dialog board and answers, or stays silent, cancels or
 * hangs up. Each case judges the outcome by the returned token, the bytes the phone received, the
 * log lines and the trusted store in a temporary home. On the wire 0x31 is the challenge for a
 * code, 0x33 an acceptance and 0x34 a refusal.
 */
#include "net/PairingHandshake.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "net/HelloProof.h"
#include "net/NetworkTransport.h"
#include "net/TrustedPeers.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::Bytes;
using Testing::ClientHello;
using Testing::DialogBoard;
using Testing::PairingCode;
using Testing::ScopedDialogFactory;
using Testing::TempHome;
using TestWire::LoopbackConnection;

// Given both to the transport's options and to the direct calls on the trusted store, so that the
// test and the handshake look at the same peers.
constexpr HostInfo::HostApp kHost = HostInfo::Premiere;
const std::string kPhoneId = "6A1F0E2C-0000-4000-8000-000000000001";
const std::string kStoredToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

// Everything the plug-in side wrote, once the handshake is over: the handshake's side shuts its
// write direction, so the phone reads up to the end of the stream.
Bytes DrainAfterHandshake(const LoopbackConnection& link) {
  // Call it only once the handshake has returned, as nothing can be written after this. Bytes the
  // test has already read, such as a 0x31 it waited for, are missing from the result.
  GWSocket::ShutdownWrite(link.plugIn);
  Bytes got;
  uint8_t chunk[512];
  // The bounded wait keeps a case from hanging if the end of the stream never comes; what was read
  // by then is still returned.
  while (GWSocket::WaitReadable(link.phone, 5000)) {
    const ssize_t n = recv(static_cast<int>(link.phone), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

bool SendAll(GWSocket::Handle fd, const Bytes& bytes) {
  return GWSocket::SendAll(fd, bytes.data(), bytes.size());
}

// A proof made now for this connection's address (127.0.0.1).
std::string ProofNow(const std::string& token, const std::string& id, uint8_t nonceSeed) {
  // Sixteen consecutive values from the seed: seed 1 gives 1 to 16. Another seed gives another
  // proof even within the same second.
  uint8_t nonce[16];
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<uint8_t>(nonceSeed + i);
  return MakeHelloProof(token, id, kLoopback, static_cast<uint64_t>(std::time(nullptr)), nonce);
}

class PairingHandshakeTest : public ::testing::Test {
 protected:
  // What one handshake hands back. The handshake's thread writes id and name through references,
  // so read them only after token is ready.
  struct Run {
    std::future<std::string> token;
    std::string id;
    std::string name;
  };

  // Only the log's own output is turned off; the cases still find their lines through log_.
  void SetUp() override { OsLog::SetOutput(OsLog::Output::None); }

  // The 5 s defaults are long enough not to matter in cases that are not about deadlines; those
  // pass much shorter ones.
  static NetworkTransport::Options Fast(std::chrono::milliseconds hello = 5s,
                                        std::chrono::milliseconds code = 5s) {
    NetworkTransport::Options options;
    options.host = kHost;
    options.handshakeDeadlines.hello = hello;
    options.handshakeDeadlines.code = code;
    options.refusalLogInterval = 0ms;  // the cases look for the refusal line of each
    return options;
  }

  // Starts the handshake on the plug-in side of link.
  void Start(NetworkTransport& transport, const LoopbackConnection& link, Run& run) {
    // The async policy is needed: a deferred task would run only at get(), on the very thread that
    // has to play the phone, and wait_for would never report ready. All three arguments are
    // captured by reference and must stay alive until the handshake ends.
    run.token = std::async(std::launch::async, [&transport, &link, &run] {
      return transport.DoPairingHandshake(link.plugIn, run.id, run.name);
    });
  }

  // A missing file and an empty one both read as "", so cases that must show that no file was made
  // ask home_.Get itself.
  std::string StoredFile() const { return home_.Get("trusted.json").value_or(""); }

  TempHome home_;
  OsLog::CaptureSink log_;
  std::shared_ptr<DialogBoard> board_ = std::make_shared<DialogBoard>();
  // Takes board_, so it has to stay declared after it. A case that wants no dialog puts a second
  // factory, holding nullptr, over this one for its own scope.
  ScopedDialogFactory dialogs_{board_};
};

// ---- ClientHello
// ---------------------------------------------------------------------------------

TEST_F(PairingHandshakeTest, ClientHelloLimitsAndRefusals) {
  // The longest id, name and proof that are still accepted; the refused hellos below go over by a
  // single byte in one field each.
  const std::string id64(64, 'i');
  const std::string name128(128, 'n');
  const std::string proof128(128, 'p');
  struct Case {
    const char* what;
    Bytes sent;
    bool challenged;  // accepted: the plug-in challenges ([0x31]); refused: it sends nothing at all
    const char* log;
  };
  Bytes idTooLong = ClientHello(std::string(65, 'i'), "Phone");
  Bytes nameTooLong = ClientHello("id", std::string(129, 'n'));
  Bytes proofTooLong = ClientHello("id", "Phone", std::string(129, 'p'));
  Bytes cutInName = ClientHello("id", "Phone");
  // Two bytes are missing at the end, so the plug-in is still waiting for them when the phone's
  // write side is shut.
  cutInName.resize(cutInName.size() - 2);
  const std::vector<Case> cases = {
      {"limits 64/128/128", ClientHello(id64, name128, proof128), true,
       "pair: token proof present but not accepted — challenging"},
      {"no proof", ClientHello("id", ""), true, "pair: Hello from id=id name= token=<none>"},
      {"id of 65", idTooLong, false, "pair: malformed ClientHello"},
      {"name of 129", nameTooLong, false, "pair: malformed ClientHello"},
      {"proof of 129", proofTooLong, false, "pair: malformed ClientHello"},
      {"cut short", cutInName, false, "pair: malformed ClientHello"},
      {"empty id", ClientHello("", "Phone"), false, "pair: empty iPhone UUID"},
      {"wrong opcode", PairingCode("123456"), false,
       "pair: expected ClientHello, got 0x32 — dropping"},
      {"nothing", {}, false, "pair: client disconnected before Hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    LoopbackConnection link;
    ASSERT_TRUE(link.Ok());
    NetworkTransport transport(Fast());
    // All cases share one board and the accepted ones add dialogs to it, so a refused case can
    // only compare with the count at its own start.
    const size_t shownBefore = board_->ShownCount();
    Run run;
    Start(transport, link, run);
    // The last case has nothing to send, so the result of its send is of no interest.
    ASSERT_TRUE(SendAll(link.phone, c.sent) || c.sent.empty());
    if (c.challenged) {
      uint8_t op = 0;
      // Taking the challenge off the stream here lets the drain below expect no bytes in both
      // kinds of case. It also shows that the plug-in is past the hello before the phone hangs up.
      ASSERT_TRUE(GWSocket::RecvAll(link.phone, &op, 1));
      EXPECT_EQ(op, 0x31);
    }
    GWSocket::ShutdownWrite(link.phone);  // the phone goes away (or sent all it had)
    ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(run.token.get(), "");
    EXPECT_EQ(DrainAfterHandshake(link), Bytes{}) << "nothing beyond the challenge";
    EXPECT_TRUE(log_.Contains(c.log, "network"));
    if (c.challenged) {
      EXPECT_TRUE(log_.Contains("pair: disconnected while awaiting code"));
      // The id is handed back as soon as the hello is accepted, even though the pairing then fails
      // and the token is empty.
      EXPECT_FALSE(run.id.empty());
    } else {
      EXPECT_EQ(board_->ShownCount(), shownBefore);
    }
  }
  EXPECT_EQ(StoredFile(), "");
}

// ---- code pairing
// --------------------------------------------------------------------------------

TEST_F(PairingHandshakeTest, RightCodeStoresTheTokenAndPairingAgainReplacesIt) {
  std::string firstToken;
  // Both rounds use the same phone id. The second must end with one peer, not two, and with a
  // fresh token.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LoopbackConnection link;
    ASSERT_TRUE(link.Ok());
    NetworkTransport transport(Fast());
    Run run;
    Start(transport, link, run);
    ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Anna's iPhone")));
    uint8_t op = 0;
    ASSERT_TRUE(GWSocket::RecvAll(link.phone, &op, 1));
    ASSERT_EQ(op, 0x31);
    // Dialogs are numbered from 0 over the whole test, so round 1 waits for dialog 1, while
    // WaitDeleted below takes a count and needs round + 1.
    const auto shown = board_->WaitShown(static_cast<size_t>(round));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->phoneName, "Anna's iPhone");
    ASSERT_TRUE(std::regex_match(shown->code, std::regex("[0-9]{6}")));
    ASSERT_TRUE(SendAll(link.phone, PairingCode(shown->code)));

    ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
    const std::string token = run.token.get();
    const Bytes answer = DrainAfterHandshake(link);
    // Opcode, length, then the token as text: 0x40 = 64 hex digits, 66 bytes in all. The 0x31 was
    // read above and is not among them.
    ASSERT_EQ(answer.size(), 2u + 64u);
    EXPECT_EQ(answer[0], 0x33);
    EXPECT_EQ(answer[1], 0x40);
    const std::string sent(answer.begin() + 2, answer.end());
    EXPECT_TRUE(std::regex_match(sent, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(token, sent);
    EXPECT_EQ(run.id, kPhoneId);
    EXPECT_EQ(run.name, "Anna's iPhone");
    EXPECT_TRUE(board_->WaitDeleted(round + 1));

    // Read back from the store, not from the handshake's results, to show that the token the phone
    // was sent is the one it will be known by.
    const auto peers = LoadTrustedPeers(kHost);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].id, kPhoneId);
    EXPECT_EQ(peers[0].name, "Anna's iPhone");
    EXPECT_EQ(peers[0].token, token);
    EXPECT_TRUE(std::regex_match(peers[0].firstPaired,
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
    if (round == 1) {
      EXPECT_NE(token, firstToken);
    }
    firstToken = token;
  }
  // No line carries the code or the token.
  const auto shown = board_->WaitShown(1);
  // By now shown and firstToken both hold the second round's values, and those are what the search
  // looks for.
  for (const auto& record : log_.Records()) {
    EXPECT_EQ(record.message.find(shown->code), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find(firstToken), std::string::npos) << record.message;
  }
}

TEST_F(PairingHandshakeTest, APhonesIdAndNameCannotForgeALogLineOrDriveATerminal) {
  // The line break would start a second log line that reads like a successful pairing; the name
  // carries an escape sequence, a carriage return and a DEL.
  const std::string id = "evil\npair: OK id=forged";
  const std::string name = "\x1b[2J\rAnna\x7f";
  LoopbackConnection link;
  ASSERT_TRUE(link.Ok());
  NetworkTransport transport(Fast());
  Run run;
  Start(transport, link, run);
  ASSERT_TRUE(SendAll(link.phone, ClientHello(id, name)));
  const auto shown = board_->WaitShown(0);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(SendAll(link.phone, PairingCode(shown->code)));
  ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
  ASSERT_FALSE(run.token.get().empty());
  // Escaping belongs to the log alone: the store keeps the raw bytes.
  EXPECT_EQ(LoadTrustedPeers(kHost).at(0).name, name) << "stored as sent";

  // Every line (the handshake's, the trusted store's) names the phone on one line, escaped.
  const std::string shownId = "evil\\npair: OK id=forged";
  // The doubled backslashes stand for the visible text: the single byte 0x1b has to appear in the
  // log as the four characters \x1b.
  const std::string shownName = "\\x1b[2J\\rAnna\\x7f";
  EXPECT_TRUE(log_.Contains("pair: Hello from id=" + shownId + " name=" + shownName));
  EXPECT_TRUE(log_.Contains("pair: OK id=" + shownId + " name=" + shownName));
  EXPECT_TRUE(log_.Contains("added peer id=" + shownId + " name=" + shownName));
  for (const auto& record : log_.Records()) {
    for (char c : record.message) {
      // The cast matters: where char is signed, the bytes of a dash in UTF-8 are negative and
      // would pass for control characters below 0x20.
      const auto u = static_cast<unsigned char>(c);
      EXPECT_FALSE(u < 0x20 || u == 0x7f) << record.message;
    }
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the line begins with the forged text. The escaped form may still occur further in.
    EXPECT_NE(record.message.rfind("pair: OK id=forged", 0), 0u);
  }
}

TEST_F(PairingHandshakeTest, APairingThatCannotBeStoredIsRefused) {
  LoopbackConnection link;
  ASSERT_TRUE(link.Ok());
  NetworkTransport transport(Fast());
  Run run;
  Start(transport, link, run);
  // Set before the hello is sent: the handshake is still waiting for it, so the limit is in force
  // well before anything is stored.
  const Testing::ScopedNoFileGrowth full;  // the trusted file cannot be written
  ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Phone")));
  const auto shown = board_->WaitShown(0);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(SendAll(link.phone, PairingCode(shown->code)));
  ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(run.token.get(), "");
  // The code was right, yet the phone gets a refusal and no token: it would otherwise keep a token
  // that the plug-in does not know. The test did not read the challenge itself, so it leads the
  // drained bytes.
  EXPECT_EQ(DrainAfterHandshake(link), (Bytes{0x31, 0x34}));
  EXPECT_TRUE(log_.Contains("pair: could not store id=" + kPhoneId + " as trusted — refusing"));
  EXPECT_FALSE(log_.Contains("pair: OK"));
  EXPECT_TRUE(LoadTrustedPeers(kHost).empty());
}

TEST_F(PairingHandshakeTest, WrongCodeOrWrongOpcodeIsRefusedAndNothingIsStored) {
  struct Case {
    const char* what;
    std::function<Bytes(const std::string& code)> reply;
    const char* log;
  };
  // The code is random, so a fixed wrong one could happen to be right. The first reply sends
  // 000000 unless that is the code, and then 000001.
  const std::vector<Case> cases = {
      {"wrong digits",
       [](const std::string& code) { return PairingCode(code == "000000" ? "000001" : "000000"); },
       "pair: wrong PairingCode"},
      {"another opcode", [](const std::string&) { return Bytes{0x01}; },
       "pair: expected PairingCode, got 0x01 — dropping"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    LoopbackConnection link;
    NetworkTransport transport(Fast());
    Run run;
    Start(transport, link, run);
    ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Phone")));
    // One board serves both cases, so case i waits for dialog i.
    const auto shown = board_->WaitShown(i);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(SendAll(link.phone, cases[i].reply(shown->code)));
    ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(run.token.get(), "");
    EXPECT_EQ(DrainAfterHandshake(link), (Bytes{0x31, 0x34}));
    EXPECT_TRUE(log_.Contains(cases[i].log));
    EXPECT_TRUE(board_->WaitDeleted(static_cast<int>(i) + 1));
  }
  // Stricter than an empty peer list: the refused attempts did not even create the file.
  EXPECT_FALSE(home_.Get("trusted.json").has_value());
}

TEST_F(PairingHandshakeTest, CancelEndsTheHandshakeWithNothingSentAndALateCancelTouchesNothing) {
  LoopbackConnection link;
  NetworkTransport transport(Fast());
  Run run;
  Start(transport, link, run);
  ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Phone")));
  const auto shown = board_->WaitShown(0);
  ASSERT_TRUE(shown);
  // Calls onCancel from another thread while the handshake is blocked waiting for the code, so the
  // cancel has to wake it from outside.
  std::thread dialogThread([&] { shown->onCancel(); });  // the user presses Cancel
  dialogThread.join();
  ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(run.token.get(), "");
  // The handshake does not tell a cancel from a phone that hung up: both end the wait for the code
  // in the same way.
  EXPECT_TRUE(log_.Contains("pair: disconnected while awaiting code"));
  EXPECT_TRUE(board_->WaitDeleted(1));
  EXPECT_FALSE(home_.Get("trusted.json").has_value());

  // A dialog that calls onCancel again after the handshake ended must not shut down whatever socket
  // now carries that number. Here the number still names a live connection of the test's.
  LoopbackConnection later;
  NetworkTransport second(Fast());
  Run secondRun;
  Start(second, later, secondRun);
  ASSERT_TRUE(SendAll(later.phone, ClientHello(kPhoneId, "Phone")));
  const auto secondShown = board_->WaitShown(1);
  // Six characters but not six digits, so it cannot equal any code the dialog shows. The handshake
  // ends without the test having to look at the code.
  ASSERT_TRUE(SendAll(later.phone, PairingCode("99999x")));
  ASSERT_EQ(secondRun.token.wait_for(5s), std::future_status::ready);
  // The handshake is over, but later still holds the socket open, so a shutdown by the stale
  // callback would show on it.
  secondShown->onCancel();
  // With nothing to read, a live read side says "would block"; one that was shut down reads as the
  // end of the stream.
  uint8_t got = 0;
  // Cleared so that the check below sees the error of this recv and not one left by an earlier
  // call. MSG_DONTWAIT makes a live, empty socket return -1 at once, while one shut for reading
  // returns 0.
  errno = 0;
  EXPECT_EQ(recv(static_cast<int>(later.plugIn), &got, 1, MSG_DONTWAIT), -1)
      << "the late cancel shut the read side down";
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST_F(PairingHandshakeTest, WithoutADialogCodePairingIsRefused) {
  // Replaces the fixture's factory until the end of this test.
  ScopedDialogFactory none{nullptr};
  LoopbackConnection link;
  NetworkTransport transport(Fast());
  Run run;
  Start(transport, link, run);
  ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Phone")));
  ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(run.token.get(), "");
  // A refusal with no 0x31 before it: the phone is not asked for a code that nobody could be
  // shown.
  EXPECT_EQ(DrainAfterHandshake(link), Bytes{0x34});
  EXPECT_TRUE(log_.Contains("pair: IPairingDialog factory null"));
  EXPECT_FALSE(home_.Get("trusted.json").has_value());
}

// ---- hello proof
// -----------------------------------------------------------------------------------

TEST_F(PairingHandshakeTest, AValidProofIsAnsweredLeavesTheFileAloneAndCannotBeReplayed) {
  ScopedDialogFactory none{nullptr};  // a trusted phone needs no dialog
  UpsertTrustedPeer({kPhoneId, "Phone", kStoredToken, "2025-05-01T09:30:00Z"}, kHost);
  // Text and inode are both kept, because a file replaced by an identical copy would match in its
  // text and differ only in its inode.
  const std::string before = StoredFile();
  const auto inode = TempHome::Inode(home_.File("trusted.json"));
  // Made once and sent twice, to the same transport. The second hello is the same byte for byte,
  // so only its having been used before can make it fail.
  const std::string proof = ProofNow(kStoredToken, kPhoneId, 1);
  NetworkTransport transport(Fast());
  {
    LoopbackConnection link;
    Run run;
    Start(transport, link, run);
    ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Phone", proof)));
    ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(run.token.get(), kStoredToken);
    const Sha256::Digest expected = HelloAnswer(kStoredToken, proof);
    // The length 0x20 = 32 is that of a SHA-256 digest. The answer is computed from the token and
    // this proof, so the token itself does not cross the wire, unlike the 64 digits sent after
    // code pairing.
    Bytes want{0x33, 0x20};
    want.insert(want.end(), expected.begin(), expected.end());
    EXPECT_EQ(DrainAfterHandshake(link), want);
    EXPECT_TRUE(log_.Contains("pair: trusted reconnect id=" + kPhoneId));
  }
  EXPECT_EQ(StoredFile(), before);
  EXPECT_EQ(TempHome::Inode(home_.File("trusted.json")), inode) << "the store was rewritten";
  {
    LoopbackConnection link;
    Run run;
    Start(transport, link, run);
    ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Phone", proof)));
    ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(run.token.get(), "");
    // A refused proof does not end the handshake at once: it falls back to code pairing, and that
    // fails here for want of a dialog.
    EXPECT_EQ(DrainAfterHandshake(link), Bytes{0x34})
        << "replayed: code pairing, refused without a dialog";
    EXPECT_TRUE(log_.Contains("pair: token proof refused (replayed)"));
  }
}

TEST_F(PairingHandshakeTest, AProofForAnUnknownIdLeadsToCodePairing) {
  NetworkTransport transport(Fast());
  LoopbackConnection link;
  Run run;
  Start(transport, link, run);
  ASSERT_TRUE(
      SendAll(link.phone, ClientHello(kPhoneId, "Phone", ProofNow(kStoredToken, kPhoneId, 7))));
  uint8_t op = 0;
  ASSERT_TRUE(GWSocket::RecvAll(link.phone, &op, 1));
  EXPECT_EQ(op, 0x31);
  EXPECT_TRUE(board_->WaitShown(0).has_value());
  // Ends the wait for a code right away; otherwise get() would block until the 5 s code deadline.
  GWSocket::ShutdownWrite(link.phone);
  EXPECT_EQ(run.token.get(), "");
}

// ---- deadlines
// -------------------------------------------------------------------------------------

TEST_F(PairingHandshakeTest, HelloAndCodeHaveDeadlines) {
  // Both deadlines are 150 ms, so each block below runs into the one that its phone does not meet.
  NetworkTransport transport(Fast(150ms, 150ms));
  {
    SCOPED_TRACE("silent phone");
    LoopbackConnection link;
    Run run;
    Start(transport, link, run);
    ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(run.token.get(), "");
    // A phone that never said hello is dropped without a byte, whereas a missed code deadline,
    // further down, is answered with 0x34.
    EXPECT_EQ(DrainAfterHandshake(link), Bytes{});
    EXPECT_TRUE(log_.Contains("pair: no ClientHello within 150 ms — dropping"));
  }
  {
    SCOPED_TRACE("one byte now and then: the deadline is for the whole ClientHello");
    LoopbackConnection link;
    Run run;
    Start(transport, link, run);
    // Id and name alone are 36 + 5 = 41 bytes, at least 820 ms at one byte per 20 ms. Each gap is
    // far below 150 ms, so a deadline that restarted with every byte would never fire.
    const Bytes hello = ClientHello(kPhoneId, "Phone");
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      for (uint8_t b : hello) {
        if (stop.load() || !GWSocket::SendAll(link.phone, &b, 1)) return;
        std::this_thread::sleep_for(20ms);
      }
    });
    const auto ready = run.token.wait_for(5s);
    // Stopped and joined before anything can leave the block, as the thread uses link and hello by
    // reference and a joinable std::thread must not be destroyed.
    stop.store(true);
    trickle.join();
    ASSERT_EQ(ready, std::future_status::ready);
    EXPECT_EQ(run.token.get(), "");
  }
  {
    SCOPED_TRACE("no code typed");
    LoopbackConnection link;
    Run run;
    Start(transport, link, run);
    ASSERT_TRUE(SendAll(link.phone, ClientHello(kPhoneId, "Phone")));
    ASSERT_EQ(run.token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(run.token.get(), "");
    EXPECT_EQ(DrainAfterHandshake(link), (Bytes{0x31, 0x34}));
    EXPECT_TRUE(log_.Contains("pair: no PairingCode within 150 ms — dropping"));
  }
}

// ---- the pairing gate
// ------------------------------------------------------------------------------

TEST_F(PairingHandshakeTest, OneCodePairingAtATime) {
  NetworkTransport transport(Fast());
  LoopbackConnection first;
  Run firstRun;
  Start(transport, first, firstRun);
  ASSERT_TRUE(SendAll(first.phone, ClientHello(kPhoneId, "First")));
  // Waiting for the dialog makes sure the first phone already holds the only slot when the second
  // one connects.
  const auto shown = board_->WaitShown(0);
  ASSERT_TRUE(shown);

  LoopbackConnection second;
  Run secondRun;
  Start(transport, second, secondRun);
  ASSERT_TRUE(SendAll(second.phone, ClientHello("other-id", "Second")));
  ASSERT_EQ(secondRun.token.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(secondRun.token.get(), "");
  // Refused without a challenge, and the board's count stays at 1: the second phone cannot put a
  // dialog over the first one's.
  EXPECT_EQ(DrainAfterHandshake(second), Bytes{0x34});
  EXPECT_EQ(board_->ShownCount(), 1u);
  EXPECT_TRUE(log_.Contains("another pairing in progress"));

  ASSERT_TRUE(SendAll(first.phone, PairingCode(shown->code)));
  EXPECT_EQ(firstRun.token.get().size(), 64u) << "the first pairing is unaffected";
}

TEST_F(PairingHandshakeTest, WrongCodesHitAGrowingCoolDownThatNeverBlocksAHelloProof) {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // The transport reads the clock on the handshake's thread while the test moves it, hence the
  // lock on both sides. Clock and mutex are declared before the transport, so they outlive it.
  std::mutex clockMutex;
  NetworkTransport::Options options = Fast();
  options.pairingClock = [&] {
    std::lock_guard<std::mutex> lock(clockMutex);
    return now;
  };
  auto advance = [&](std::chrono::seconds by) {
    std::lock_guard<std::mutex> lock(clockMutex);
    now += by;
  };
  NetworkTransport transport(options);
  // Number of dialogs seen so far, which is also the index of the next one. It moves on only after
  // a challenge, since a refused guess shows no dialog.
  size_t dialogs = 0;
  // One connection that guesses; returns what the plug-in sent.
  auto guess = [&]() -> Bytes {
    LoopbackConnection link;
    Run run;
    Start(transport, link, run);
    EXPECT_TRUE(SendAll(link.phone, ClientHello("guesser", "Guesser")));
    uint8_t op = 0;
    // The first byte tells the two cases apart: 0x31 asks for a code, 0x34 means the gate refused
    // and there is no dialog to wait for.
    EXPECT_TRUE(GWSocket::RecvAll(link.phone, &op, 1));
    if (op == 0x31) {
      const auto shown = board_->WaitShown(dialogs++);
      // Picks whichever of two fixed codes is not the one shown, so the guess is wrong for
      // certain.
      EXPECT_TRUE(SendAll(link.phone, PairingCode(shown->code == "123456" ? "654321" : "123456")));
    }
    run.token.wait();
    // Puts the byte already read back in front, so the caller compares everything the plug-in
    // sent: 0x31 0x34 for a wrong code, 0x34 alone for a refusal.
    Bytes got{op};
    const Bytes rest = DrainAfterHandshake(link);
    got.insert(got.end(), rest.begin(), rest.end());
    return got;
  };
  const Bytes wrong{0x31, 0x34};
  const Bytes refused{0x34};
  // The clock stands still through these guesses, so the fourth falls at the very start of the
  // cool-down.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guess(), wrong) << "attempt " << i;
  EXPECT_EQ(guess(), refused) << "cool-down after three wrong codes";
  EXPECT_TRUE(log_.Contains("too many wrong codes (cool-down 30 s)"));

  // A trusted phone is let in during the cool-down.
  UpsertTrustedPeer({kPhoneId, "Phone", kStoredToken, "2025-05-01T09:30:00Z"}, kHost);
  {
    // The hello proof is accepted at the same instant at which a code pairing was just refused.
    LoopbackConnection link;
    Run run;
    Start(transport, link, run);
    ASSERT_TRUE(
        SendAll(link.phone, ClientHello(kPhoneId, "Phone", ProofNow(kStoredToken, kPhoneId, 3))));
    EXPECT_EQ(run.token.get(), kStoredToken);
  }

  // The refused guess did not count: this is the fourth wrong code, and it sets 60 s. The gate is
  // therefore still shut after 59 s and open after 59 + 1.
  advance(30s);
  EXPECT_EQ(guess(), wrong) << "admitted again after 30 s";
  advance(59s);
  EXPECT_EQ(guess(), refused) << "the fourth wrong code doubled the cool-down";
  advance(1s);
  EXPECT_EQ(guess(), wrong);
}

}  // namespace
}  // namespace Glasswing
