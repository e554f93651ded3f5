// The phone's handshake against a fake computer that answers with the bytes the wire description
// gives: code pairing, trusted reconnect with a hello proof, and every way it can go wrong.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "FakeComputer.h"
#include "phone/TestPhone.h"

namespace Glasswing::Phone {
namespace {

using namespace Testing;
namespace fs = std::filesystem;

// Two different tokens of 64 hex digits, so that a test can tell the one held before from the one
// the computer hands out.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kNewToken = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
// The proof and its answer are MACs under the same token. Separate labels keep one from passing as
// the other.
const std::string kProofLabel = "glasswing-hello-proof-1";
const std::string kAnswerLabel = "glasswing-hello-ack1";
constexpr uint64_t kNow = 1700000000;

// Builds the message that hands out a new token: opcode, count, then the token as text. The count
// is fixed at 64, so a token of another length would not match it.
Bytes Accepted(const std::string& token) {
  Bytes b{0x33, 64};
  b.insert(b.end(), token.begin(), token.end());
  return b;
}

// The fake's own check of a hello proof, from the layout: version, u64 time, nonce, MAC over
// label | computer address | id length | id | time and nonce.
bool ProofChecksOut(const std::string& proof, const std::string& token, const std::string& id,
                    uint32_t address) {
  // 57 bytes are 1 of version, 8 of time, 16 of nonce and 32 of MAC.
  if (proof.size() != 57 || proof[0] != 0x01) return false;
  Bytes msg(kProofLabel.begin(), kProofLabel.end());
  // The address goes in as it lies in memory, so callers must pass it in network order, as with
  // htonl().
  const auto* a = reinterpret_cast<const uint8_t*>(&address);
  msg.insert(msg.end(), a, a + 4);
  msg.push_back(static_cast<uint8_t>(id.size()));
  msg.insert(msg.end(), id.begin(), id.end());
  // Bytes 1 to 24 are the time and nonce. The version byte is left out of the MAC and is checked
  // only by the comparison above.
  msg.insert(msg.end(), proof.begin() + 1, proof.begin() + 25);
  return FakeHmac(token, msg) == Bytes(proof.begin() + 25, proof.end());
}

// Builds the computer's answer to a proof. The MAC covers the whole proof, nonce included, so an
// answer fits only the hello it was made for.
Bytes AnswerFor(const std::string& token, const std::string& proof) {
  Bytes msg(kAnswerLabel.begin(), kAnswerLabel.end());
  msg.insert(msg.end(), proof.begin(), proof.end());
  // Same opcode as a new token, but with a count of 32 instead of 64.
  Bytes answer{0x33, 0x20};
  const Bytes mac = FakeHmac(token, msg);
  answer.insert(answer.end(), mac.begin(), mac.end());
  return answer;
}

// Reads bytes 1 to 8, lowest first. The inner cast to uint8_t stops a byte of 0x80 or more from
// being sign-extended over the higher bits.
uint64_t ProofTime(const std::string& proof) {
  uint64_t t = 0;
  for (int i = 0; i < 8; ++i)
    t |= static_cast<uint64_t>(static_cast<uint8_t>(proof[1 + i])) << (8 * i);
  return t;
}

// Gives each test its own fake computer and temporary directory. A test builds a phone from
// Config() and runs it against a script with ConnectWith(), then looks at the result, the token
// file and the number of times the code was asked for.
class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name into this array, so it must be writable and not a string
    // literal.
    char tmpl[] = "/tmp/gw-phone-pair-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Passing std::nullopt stands for a user who has no code to give. The lambda holds `this`, so
  // the phone must not outlive the fixture.
  PhoneConfig Config(std::optional<std::string> code = "123456") {
    PhoneConfig c;
    c.controlPort = computer_.Port();
    c.id = "PHONE-A";
    c.name = "Pat";
    c.tokenFile = dir_ / "token";
    c.codeSource = [this, code] {
      ++codeRequests_;
      return code;
    };
    // A fixed clock lets a test predict the time inside a proof.
    c.unixNow = [] { return kNow; };
    c.timeout = 2s;
    return c;
  }

  // Call this before building the TestPhone, which is expected to hold the token as soon as it
  // exists.
  void SaveToken(const std::string& token) {
    ASSERT_TRUE(TokenStore(dir_ / "token").Save({"PHONE-A", token}));
  }
  std::optional<PhoneCredentials> Saved() const { return TokenStore(dir_ / "token").Load(); }

  // Runs `script` as the computer on the next connection while the phone connects.
  PairResult ConnectWith(TestPhone& phone, const std::function<void(FakeLink&)>& script) {
    // The script needs a thread of its own because Connect() and the script wait for each other's
    // bytes.
    std::thread computer([&] {
      auto link = computer_.Accept();
      ASSERT_TRUE(link);
      script(*link);
      link_ = std::move(link);
    });
    PairResult r = phone.Connect();
    // After the join, link_ and the locals that a script wrote through its captures can be read
    // without a race.
    computer.join();
    return r;
  }

  FakeComputer computer_;
  std::unique_ptr<FakeLink> link_;  // kept open after the script so the phone sees no EOF
  fs::path dir_;
  std::atomic<int> codeRequests_{0};
};

// Heartbeats (0x09) are put before the hello, on both sides of the challenge and before the
// answer. None of them may be taken for the reply the phone is waiting for.
TEST_F(PairingTest, CodePairingStoresTheTokenAndHeartbeatsAreSkipped) {
  TestPhone phone(Config());
  const PairResult r = ConnectWith(phone, [](FakeLink& link) {
    ASSERT_TRUE(link.Send({0x09}));
    const auto hello = link.ReadClientHello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->raw, (Bytes{0x30, 7, 'P', 'H', 'O', 'N', 'E', '-', 'A', 3, 'P', 'a', 't', 0}));
    ASSERT_TRUE(link.Send({0x09, 0x31, 0x09}));
    EXPECT_EQ(link.Read(7), (Bytes{0x32, '1', '2', '3', '4', '5', '6'}));
    Bytes answer{0x09};
    const Bytes accepted = Accepted(kNewToken);
    answer.insert(answer.end(), accepted.begin(), accepted.end());
    // The next message travels in the same send as the answer. The handshake must leave it for
    // Control(), where WaitFor() picks it up below.
    answer.insert(answer.end(), {0x35, 0x01});
    ASSERT_TRUE(link.Send(answer));
  });
  EXPECT_EQ(r.outcome, PairOutcome::Paired);
  EXPECT_TRUE(r.challenged);
  EXPECT_FALSE(r.proofSent);
  EXPECT_EQ(r.token, kNewToken);
  EXPECT_TRUE(r.tokenSaved);
  EXPECT_EQ(codeRequests_, 1);
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "PHONE-A");
  EXPECT_EQ(saved->token, kNewToken);
  const auto state = phone.Control().WaitFor(0x35, 2s);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->payload, Bytes{0x01});
  EXPECT_GE(phone.Control().HeartbeatCount(), 3u);
}

// No code is available here, so only the proof can succeed. The unchanged write time shows that
// the file was not even rewritten with the same token.
TEST_F(PairingTest, SavedTokenReconnectsWithAProofAndLeavesTheFileAlone) {
  SaveToken(kToken);
  const auto before = fs::last_write_time(dir_ / "token");
  TestPhone phone(Config(std::nullopt));
  EXPECT_EQ(phone.Token(), kToken);
  const PairResult r = ConnectWith(phone, [](FakeLink& link) {
    const auto hello = link.ReadClientHello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->id, "PHONE-A");
    EXPECT_EQ(hello->proof.size(), 57u);
    EXPECT_EQ(ProofTime(hello->proof), kNow);
    // The proof binds the computer's address on this connection: loopback here.
    EXPECT_TRUE(ProofChecksOut(hello->proof, kToken, "PHONE-A", htonl(INADDR_LOOPBACK)));
    // Shows that the check depends on the token, so the match above means something.
    EXPECT_FALSE(ProofChecksOut(hello->proof, kNewToken, "PHONE-A", htonl(INADDR_LOOPBACK)));
    ASSERT_TRUE(link.Send(AnswerFor(kToken, hello->proof)));
  });
  EXPECT_EQ(r.outcome, PairOutcome::Trusted);
  EXPECT_TRUE(r.proofSent);
  EXPECT_FALSE(r.challenged);
  EXPECT_EQ(codeRequests_, 0);
  EXPECT_EQ(fs::last_write_time(dir_ / "token"), before);
  EXPECT_EQ(Saved()->token, kToken);
}

TEST_F(PairingTest, EachReconnectSendsAFreshNonce) {
  SaveToken(kToken);
  TestPhone phone(Config(std::nullopt));
  std::string first, second;
  ASSERT_EQ(ConnectWith(phone,
                        [&](FakeLink& link) {
                          first = link.ReadClientHello()->proof;
                          link.Send(AnswerFor(kToken, first));
                        })
                .outcome,
            PairOutcome::Trusted);
  ASSERT_EQ(ConnectWith(phone,
                        [&](FakeLink& link) {
                          second = link.ReadClientHello()->proof;
                          link.Send(AnswerFor(kToken, second));
                        })
                .outcome,
            PairOutcome::Trusted);
  // The nonce lies after the version byte and the eight of time. The clock is fixed, so the time
  // is the same in both proofs and cannot account for a difference.
  EXPECT_NE(first.substr(9, 16), second.substr(9, 16));
}

TEST_F(PairingTest, RefusedProofFallsBackToTheCodeAndReplacesTheToken) {
  SaveToken(kToken);
  TestPhone phone(Config("654321"));
  const PairResult r = ConnectWith(phone, [](FakeLink& link) {
    const auto hello = link.ReadClientHello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->proof.size(), 57u);
    // A challenge in reply to a proof means that it was not accepted. The phone must go on with
    // the code on the same connection.
    ASSERT_TRUE(link.Send({0x31}));
    EXPECT_EQ(link.Read(7), (Bytes{0x32, '6', '5', '4', '3', '2', '1'}));
    ASSERT_TRUE(link.Send(Accepted(kNewToken)));
  });
  EXPECT_EQ(r.outcome, PairOutcome::Paired);
  EXPECT_TRUE(r.proofSent);
  EXPECT_EQ(Saved()->token, kNewToken);
  // The running phone must switch to the new token as well, not just the file.
  EXPECT_EQ(phone.Token(), kNewToken);
}

// One way for the handshake to fail. With tokenHeld a token is saved beforehand and must survive;
// without it no token file may appear. The name also becomes part of the test's name, so it must
// be unique and purely alphanumeric.
struct FailureCase {
  const char* name;
  bool tokenHeld;
  std::optional<std::string> code;
  std::function<void(FakeLink&)> script;
  PairOutcome outcome;
};

// googletest finds this by overload and prints the name rather than the raw bytes of the case.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PairingFailureTest : public PairingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PairingFailureTest, FailsAndStoresNothingNew) {
  const FailureCase& c = GetParam();
  if (c.tokenHeld) SaveToken(kToken);
  PhoneConfig config = Config(c.code);
  // Shorter than the fixture's two seconds, since the case without an answer has to wait it out.
  config.timeout = 300ms;
  TestPhone phone(config);
  const PairResult r = ConnectWith(phone, c.script);
  EXPECT_EQ(r.outcome, c.outcome) << PairOutcomeName(r.outcome);
  EXPECT_TRUE(r.token.empty());
  if (c.tokenHeld) {
    EXPECT_EQ(Saved()->token, kToken);
  } else {
    EXPECT_FALSE(fs::exists(dir_ / "token"));
  }
}

// Plays the computer up to the code and then sends `answer`. The seven bytes read are the opcode
// and six digits; the digits are not checked, so each case decides the verdict itself.
void ChallengeAndAnswer(FakeLink& link, const Bytes& answer) {
  ASSERT_TRUE(link.ReadClientHello());
  ASSERT_TRUE(link.Send({0x31}));
  ASSERT_TRUE(link.Read(7));
  ASSERT_TRUE(link.Send(answer));
}

// The outcomes separate a refusal, a missing code, an answer whose MAC does not match, a message
// that breaks the protocol, a closed connection and silence.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingFailureTest,
    ::testing::Values(
        FailureCase{"WrongCode", false, "000000",
                    [](FakeLink& l) { ChallengeAndAnswer(l, {0x34}); }, PairOutcome::Refused},
        FailureCase{"RefusedAtOnce", false, "123456",
                    [](FakeLink& l) {
                      ASSERT_TRUE(l.ReadClientHello());
                      l.Send({0x09, 0x34});
                    },
                    PairOutcome::Refused},
        FailureCase{"NoCodeHangsUpWithoutSendingOne", false, std::nullopt,
                    [](FakeLink& l) {
                      ASSERT_TRUE(l.ReadClientHello());
                      ASSERT_TRUE(l.Send({0x31}));
                      // End of file right after the challenge shows that the phone hung up without
                      // sending a code. A code of the wrong length must end the same way.
                      EXPECT_TRUE(l.WaitEof());
                    },
                    PairOutcome::NoCode},
        FailureCase{"CodeThatIsNotSixDigits", false, "12345",
                    [](FakeLink& l) {
                      ASSERT_TRUE(l.ReadClientHello());
                      ASSERT_TRUE(l.Send({0x31}));
                      EXPECT_TRUE(l.WaitEof());
                    },
                    PairOutcome::NoCode},
        FailureCase{"AnswerThatProvesNothing", true, std::nullopt,
                    [](FakeLink& l) {
                      ASSERT_TRUE(l.ReadClientHello());
                      // The shape is right, 2 + 32 = 34 bytes, and only the MAC is wrong. That
                      // makes it a bad answer and not a protocol error.
                      Bytes wrong{0x33, 0x20};
                      wrong.resize(34, 0xAB);
                      l.Send(wrong);
                    },
                    PairOutcome::BadAnswer},
        FailureCase{"AnswerWithTheWrongToken", true, std::nullopt,
                    [](FakeLink& l) {
                      const auto hello = l.ReadClientHello();
                      ASSERT_TRUE(hello);
                      l.Send(AnswerFor(kNewToken, hello->proof));
                    },
                    PairOutcome::BadAnswer},
        FailureCase{"TokenWithoutAChallenge", false, "123456",
                    [](FakeLink& l) {
                      ASSERT_TRUE(l.ReadClientHello());
                      // The token itself is well formed; what is wrong is that it comes before a
                      // challenge.
                      l.Send(Accepted(kNewToken));
                    },
                    PairOutcome::ProtocolError},
        FailureCase{"TokenThatIsNotHex", false, "123456",
                    [](FakeLink& l) { ChallengeAndAnswer(l, Accepted(std::string(64, 'Z'))); },
                    PairOutcome::ProtocolError},
        FailureCase{"ShortToken", false, "123456",
                    [](FakeLink& l) {
                      // The count matches the text and 'a' is a hex digit, so the length of 32 is
                      // the only thing wrong with this token.
                      Bytes b{0x33, 32};
                      b.resize(34, 'a');
                      ChallengeAndAnswer(l, b);
                    },
                    PairOutcome::ProtocolError},
        FailureCase{"PromotedMessageBeforeAnyAnswer", false, "123456",
                    [](FakeLink& l) {
                      ASSERT_TRUE(l.ReadClientHello());
                      l.Send({0x35, 0x01});
                    },
                    PairOutcome::ProtocolError},
        FailureCase{"ComputerClosesAfterHello", false, "123456",
                    [](FakeLink& l) {
                      ASSERT_TRUE(l.ReadClientHello());
                      l.ShutdownWrite();
                    },
                    PairOutcome::Closed},
        FailureCase{"NoAnswerInTime", false, "123456",
                    [](FakeLink& l) { ASSERT_TRUE(l.ReadClientHello()); }, PairOutcome::Timeout}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

TEST_F(PairingTest, NoComputerListening) {
  PhoneConfig c = Config();
  {
    // The fake computer lives just long enough to yield a port number. Once it is gone nobody
    // listens there, and connecting must end as Closed.
    FakeComputer gone;
    c.controlPort = gone.Port();
  }
  TestPhone phone(c);
  EXPECT_EQ(phone.Connect().outcome, PairOutcome::Closed);
}

TEST_F(PairingTest, NewPhoneGetsARandomUuidThatTheTokenFileKeeps) {
  PhoneConfig c = Config();
  // An empty id asks the phone to make one up.
  c.id.clear();
  std::string id;
  {
    TestPhone phone(c);
    id = phone.Id();
    ASSERT_EQ(id.size(), 36u);
    // In the text form of a UUID, index 14 is the version digit, and 4 means random.
    EXPECT_EQ(id[14], '4');
    const PairResult r = ConnectWith(phone, [&](FakeLink& link) {
      EXPECT_EQ(link.ReadClientHello()->id, id);
      link.Send({0x31});
      link.Read(7);
      link.Send(Accepted(kNewToken));
    });
    ASSERT_EQ(r.outcome, PairOutcome::Paired);
  }
  // The first phone is gone and the configured id is still empty, so the id and token can only
  // come from the file.
  TestPhone again(c);
  EXPECT_EQ(again.Id(), id);
  EXPECT_EQ(again.Token(), kNewToken);
}

}  // namespace
}  // namespace Glasswing::Phone
