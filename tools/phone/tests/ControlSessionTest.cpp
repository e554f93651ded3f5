// The phone after pairing: what it reads, what it sends, and how the connection ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "FakeComputer.h"
#include "phone/ComputerMessages.h"
#include "phone/ControlOpcodes.h"
#include "phone/TestPhone.h"

namespace Glasswing::Phone {
namespace {

using namespace Testing;

// Gives each test a phone that has already paired with a fake computer over a real connection. The
// test then plays the computer through link_ and watches the phone through phone_.
class ControlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PhoneConfig c;
    c.controlPort = computer_.Port();
    c.id = "PHONE-S";
    c.name = "Sam";
    c.codeSource = [] { return std::optional<std::string>("111111"); };
    // 0x09 is left out of the count, so a test can expect an exact number however many of them
    // arrive.
    c.onMessage = [this](const ControlMessage& m) {
      if (m.opcode != 0x09) observed_.fetch_add(1);
    };
    phone_ = std::make_unique<TestPhone>(c);
    // Connect blocks until the computer has answered, so the computer's side of the handshake
    // needs its own thread.
    std::thread computer([&] {
      link_ = computer_.Accept();
      ASSERT_TRUE(link_);
      ASSERT_TRUE(link_->ReadClientHello());
      link_->Send({0x31});
      // Takes the phone's reply, opcode 0x32 with its six-byte payload, off the stream, so that a
      // test's first Read starts at the bytes the test itself caused.
      link_->Read(7);
      // 66 bytes: opcode 0x33, the count 64, then a token of 64 characters.
      Bytes accepted(66, 'c');
      accepted[0] = 0x33;
      accepted[1] = 64;
      link_->Send(accepted);
    });
    const PairResult r = phone_->Connect();
    // Joined before the ASSERT, because returning with a joinable std::thread would terminate the
    // program.
    computer.join();
    ASSERT_EQ(r.outcome, PairOutcome::Paired);
  }

  // Members are destroyed in reverse order, so the phone goes before the link and the computer it
  // talks to.
  FakeComputer computer_;
  std::unique_ptr<FakeLink> link_;
  std::unique_ptr<TestPhone> phone_;
  std::atomic<int> observed_{0};
};

TEST_F(ControlSessionTest, ReadsTheNewClientSequenceInOrder) {
  // What a computer sends a newly promoted phone: transmit state, platform, audio state, engine
  // list, encoder description, source size, stream info, playback state, health, a timecode.
  Bytes burst{0x35, 0x01, 0x36, 0x00, 0x00, 0x39, 0x01, 0x38, 0x02, 0x00, 0x09};
  // The 0x09 that ends burst above is no message of its own: 0x38 counts two bytes, 0x00 and 0x09.
  const Bytes rest{0x37, 0x04, 'x',  '2',  '6',  '4',  0x16, 0x80, 0x07, 0x38, 0x04, 0x00, 0x00,
                   0xf0, 0x41, 0x06, 0x80, 0x07, 0x38, 0x04, 0x1e, 0x00, 0x20, 0x30, 0x05, 0x00,
                   0x1A, 0x00, 0x44, 9,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                   0x45, 9,    1,    0,    0,    0,    0,    0,    1,    2,    0};
  burst.insert(burst.end(), rest.begin(), rest.end());
  // Sent in two pieces cut inside a message.
  ASSERT_TRUE(link_->Send(Bytes(burst.begin(), burst.begin() + 20)));
  // The first 20 bytes are 11 of burst, the 6 of 0x37, then 0x16 with its width. The height comes
  // in this second piece.
  ASSERT_TRUE(link_->Send(Bytes(burst.begin() + 20, burst.end())));

  const uint8_t order[] = {0x35, 0x36, 0x39, 0x38, 0x37, 0x16, 0x06, 0x1A, 0x44, 0x45};
  for (uint8_t op : order) {
    const auto m = phone_->Control().Next(2s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->opcode, op);
  }
  const auto history = phone_->Control().History();
  ASSERT_GE(history.size(), 11u);
  // Counted from the end, so earlier handshake messages do not matter: after 0x06 come 0x1A, 0x44
  // and 0x45.
  EXPECT_EQ(ReadStreamInfo(history[history.size() - 4])->width, 1920);
  EXPECT_EQ(observed_.load(), 10 + 2);  // plus the challenge and the token of the handshake
}

TEST_F(ControlSessionTest, CommandsReachTheComputerAsWritten) {
  const Bytes sent[] = {
      BuildSetCodec(1),
      BuildSetEncoderMode(3, 80),
      *BuildAppSettingsSnapshot({1080, 1, 1, 3, "videotoolbox"}),
      BuildTransport(Transport::StepBackFive),
      BuildRequestIdr(),
  };
  // The commands are compared as one run of bytes, so a changed order or a stray byte between two
  // of them fails as well.
  Bytes want;
  for (const auto& m : sent) {
    ASSERT_TRUE(phone_->Send(m));
    want.insert(want.end(), m.begin(), m.end());
  }
  EXPECT_EQ(link_->Read(want.size()), want);
}

TEST_F(ControlSessionTest, PingMatchesItsOwnPong) {
  std::thread computer([&] {
    // Opcode 0x42, the count 9, a 1 and the 8-byte cookie make 11 bytes.
    const auto ping = link_->Read(11);
    ASSERT_TRUE(ping);
    ASSERT_EQ((*ping)[0], 0x42);
    ASSERT_EQ((*ping)[1], 9);
    ASSERT_EQ((*ping)[2], 1);
    // XOR with 0xff changes each cookie byte, so the stale pong differs from the ping in all
    // eight.
    auto pong = [&](bool sameCookie) {
      Bytes b{0x42, 25, 2};
      for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>((*ping)[3 + i] ^ (sameCookie ? 0 : 0xff)));
      for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(i));
      return b;
    };
    link_->Send(pong(false));  // a stale pong first: not ours
    link_->Send(pong(true));
  });
  const auto rtt = phone_->Ping(2s);
  computer.join();
  ASSERT_TRUE(rtt);
  EXPECT_GE(*rtt, 0);
  EXPECT_EQ(phone_->Control().Queued(), 0u);  // the stale pong was taken too
}

TEST_F(ControlSessionTest, PongsPlaceTheComputersClock) {
  // The fake computer's media clock counts from an epoch 3 s before now on the shared steady clock.
  const auto epoch = std::chrono::steady_clock::now() - 3s;
  auto sinceEpoch = [&] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - epoch)
                                     .count());
  };
  std::thread computer([&] {
    for (int i = 0; i < 3; ++i) {
      const auto ping = link_->Read(11);
      ASSERT_TRUE(ping);
      // Read after the ping came in, while sent is read before the pong goes out. Both must lie
      // between the phone's own two times, or the bracket around the epoch would be wrong.
      const uint64_t received = sinceEpoch();
      Bytes b{0x42, 25, 2};
      b.insert(b.end(), ping->begin() + 3, ping->end());
      const uint64_t sent = sinceEpoch();
      for (uint64_t v : {received, sent}) {
        for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
      }
      ASSERT_TRUE(link_->Send(b));
    }
  });
  // The 3 must match the loop above; with fewer pings the computer thread would be left waiting in
  // Read.
  const auto e = phone_->MeasureComputerClock(3, 2s);
  computer.join();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->samples, 3);
  const int64_t truth =
      std::chrono::duration_cast<std::chrono::microseconds>(epoch.time_since_epoch()).count();
  // The extra 1 allows for times cut down to whole microseconds. The next check keeps a uselessly
  // wide bracket from passing.
  EXPECT_LE(std::llabs(e->epochMicros - truth), e->uncertaintyMicros + 1);
  EXPECT_LT(e->uncertaintyMicros, 1'000'000);
}

TEST_F(ControlSessionTest, ReplacementNoticeThenTheComputerHangsUp) {
  ASSERT_TRUE(link_->Send({0x3A, 6, 'S', 'e', 'c', 'o', 'n', 'd'}));
  // Ends just the computer's sending direction, after a whole message, so the phone reads the
  // notice first and then a clean end.
  link_->ShutdownWrite();
  const auto notice = phone_->Control().WaitFor(0x3A, 2s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->CountedText(), "Second");
  ASSERT_TRUE(phone_->Control().WaitClosed(2s));
  EXPECT_EQ(phone_->Control().Reason(), CloseReason::PeerClosed);
  EXPECT_FALSE(phone_->Control().IsConnected());
}

TEST_F(ControlSessionTest, HowTheConnectionEnds) {
  // tail is what the computer sends last. In the truncated case 0x06 needs ten payload bytes and
  // gets three before the end.
  struct Case {
    const char* name;
    Bytes tail;
    CloseReason reason;
    uint8_t unknownOpcode;
  };
  // Each case gets its own paired connection; the first reuses SetUp's.
  const Case cases[] = {
      {"unknown opcode", {0x09, 0x00, 0x09}, CloseReason::UnknownOpcode, 0x00},
      {"phone's own opcode", {0x30}, CloseReason::UnknownOpcode, 0x30},
      {"closed inside a message", {0x06, 1, 2, 3}, CloseReason::Truncated, 0},
      {"closed between messages", {0x09}, CloseReason::PeerClosed, 0},
  };
  bool first = true;
  for (const auto& c : cases) {
    // The same computer_ accepts another connection, while phone_ and link_ are replaced by new
    // ones.
    if (!first) SetUp();
    first = false;
    ASSERT_TRUE(link_->Send(c.tail)) << c.name;
    // For an unknown opcode the computer keeps its end open, so the end seen by WaitEof below can
    // come from nobody but the phone.
    if (c.reason != CloseReason::UnknownOpcode) link_->ShutdownWrite();
    ASSERT_TRUE(phone_->Control().WaitClosed(2s)) << c.name;
    EXPECT_EQ(phone_->Control().Reason(), c.reason) << c.name;
    if (c.reason == CloseReason::UnknownOpcode) {
      EXPECT_EQ(phone_->Control().UnknownOpcode(), c.unknownOpcode) << c.name;
      EXPECT_TRUE(link_->WaitEof()) << c.name;  // the phone ended the connection
    }
  }
}

TEST_F(ControlSessionTest, DisconnectClosesOurEnd) {
  phone_->Disconnect();
  EXPECT_TRUE(link_->WaitEof());
  // The reason must name our own close, not the peer's, and a later Send must report failure.
  EXPECT_EQ(phone_->Control().Reason(), CloseReason::LocalClose);
  EXPECT_FALSE(phone_->Send(BuildRequestIdr()));
}

}  // namespace
}  // namespace Glasswing::Phone
