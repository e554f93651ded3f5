// The control server over loopback, on its fixed ports: each test runs in a network namespace of
// its own (NETNS), so the control port 47100 and the media ports 47101/47102 are free.
#include "net/NetworkTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "foundation/Log.h"
#include "foundation/ThreadBoundary.h"
#include "net/HelloProof.h"
#include "net/InstallIdentity.h"
#include "net/TrustedPeers.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::Bytes;
using Testing::ClientHello;
using Testing::DialogBoard;
using Testing::Message;
using Testing::OpenDescriptorCount;
using Testing::PairingCode;
using Testing::PhoneEnd;
using Testing::ScopedDialogFactory;
using Testing::TempHome;
using Testing::WaitUntil;

constexpr uint16_t kControlPort = 47100;
constexpr HostInfo::HostApp kHost = HostInfo::Premiere;
// The address as four bytes in network order, so it can go straight into a hello proof or be
// copied byte for byte into a uint32_t that stays in network order.
constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

// What the server asked of its advertiser.
struct AdvertiserLog {
  // Guards the other fields. FakeAdvertiser takes it inside Start, UpdateTxt and Stop, and it is
  // not recursive, so a test must let go of it before calling anything on the server that reaches
  // the advertiser.
  std::mutex mutex;
  int created = 0;
  // Counts the stops that ended a running advertiser; a Stop on one that is not running leaves it
  // alone.
  int stops = 0;
  std::vector<std::pair<uint16_t, IServiceAdvertiser::TxtRecord>> starts;
  std::vector<IServiceAdvertiser::TxtRecord> updates;
  // What Start returns, and whether the fake then counts as running.
  bool startResult = true;
};

// Stands in for the real DNS-SD advertiser and writes down each request. The log is shared with
// the fixture, so the record can still be read after the server has destroyed the advertiser, and
// it adds up over several advertisers.
class FakeAdvertiser final : public IServiceAdvertiser {
 public:
  explicit FakeAdvertiser(std::shared_ptr<AdvertiserLog> log) : log_(std::move(log)) {}
  bool Start(uint16_t port, const TxtRecord& txt) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    // Recorded before the result is decided, so a start that fails still shows up in starts.
    log_->starts.emplace_back(port, txt);
    running_ = log_->startResult;
    return running_;
  }
  bool UpdateTxt(const TxtRecord& txt) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->updates.push_back(txt);
    return running_;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    // Without this check a second Stop on the same advertiser would be counted again, and the
    // exact stop counts in the advertising test would no longer mean one stop per running period.
    if (running_) ++log_->stops;
    running_ = false;
  }
  bool IsRunning() const override { return running_; }

 private:
  std::shared_ptr<AdvertiserLog> log_;
  bool running_ = false;
};

// A UDP socket bound on 127.0.0.1:port, as the phone's media receiver.
class UdpPort {
 public:
  // A constructor cannot use ASSERT macros, because they return from the function. The outcome of
  // bind is kept instead, and the tests assert Bound() before they rely on the port.
  explicit UdpPort(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~UdpPort() { close(fd_); }
  bool Bound() const { return bound_; }
  // Waits for one datagram. Gives nullopt when nothing becomes readable in time or recv fails; an
  // empty datagram gives an empty Bytes instead, so the two can be told apart.
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout = 5s) {
    if (!GWSocket::WaitReadable(fd_, static_cast<int>(timeout.count()))) return std::nullopt;
    // Larger than the 1440-byte fragments the server uses at most in these tests; recv would cut
    // off whatever does not fit.
    Bytes buffer(2048);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// One onControl call, copied because the data pointer belongs to the caller. dataNull is kept
// separately since an empty bytes cannot tell a null pointer from a zero length.
struct Delivered {
  uint8_t opcode;
  bool dataNull;
  Bytes bytes;
};

// Holds a server together with what its callbacks and its advertiser reported. The constructor
// fills options_ but starts nothing, so a test can change the options first and then call
// StartServer, which builds the server from them.
class NetworkTransportTest : public ::testing::Test {
 protected:
  NetworkTransportTest() {
    // Switches off the normal log output; the tests read the lines through log_.
    OsLog::SetOutput(OsLog::Output::None);
    options_.host = kHost;
    // Short enough that the 200 ms quiet periods in the tests span about four heartbeats.
    options_.heartbeatPeriod = 50ms;
    options_.transmitPollPeriod = 1h;  // the tests drive the poll themselves
    // Two tests lean on this value: one expects a silent displaced phone to stay at least 250 ms,
    // the other expects a phone that still talks to be gone within 250 ms, before the grace period
    // has run out.
    options_.replacedGrace = 300ms;
    options_.refusalLogInterval = 0ms;  // the tests count lines of every connection
    // Long against the one second that Stop may take in the stop test, so a Stop that merely
    // waited for a deadline would fail there.
    options_.handshakeDeadlines.hello = 2s;
    options_.handshakeDeadlines.code = 5s;
    options_.advertiserFactory = [log = adverts_] {
      {
        // The lock covers just the count. The block ends before the advertiser is made.
        std::lock_guard<std::mutex> lock(log->mutex);
        ++log->created;
      }
      return std::unique_ptr<IServiceAdvertiser>(new FakeAdvertiser(log));
    };
  }

  ~NetworkTransportTest() override {
    // The callbacks capture this and use members declared after server_, which are destroyed
    // before it. Stopping here, while every member still exists, keeps a late callback from
    // touching a destroyed mutex or vector.
    if (server_) server_->Stop();
  }

  void StartServer() {
    // Replaces any earlier server, so a test can call StartServer again after stopping the first
    // one.
    server_ = std::make_unique<NetworkTransport>(options_);
    // The callbacks are set before StartListening, so they are in place when the first connection
    // arrives. A null pointer is stored as len zero bytes, which keeps the reported length
    // visible: a message without payload must arrive as null and length 0 to compare equal to an
    // empty Bytes.
    server_->onControl = [this](uint8_t opcode, const uint8_t* data, size_t len) {
      std::lock_guard<std::mutex> lock(deliveredMutex_);
      delivered_.push_back({opcode, data == nullptr, data ? Bytes(data, data + len) : Bytes(len)});
    };
    server_->onClientPromoted = [this] { ++promotions_; };
    server_->onRequestIdr = [this] { ++idrRequests_; };
    // Read through an atomic, so a test can flip the state while the server is running.
    server_->isAnyInstanceActive = [this] { return anyActive_.load(); };
    server_->StartListening(kControlPort);
    // Listening begins some time after StartListening is called; without this wait the first
    // Connect could be turned away.
    ASSERT_TRUE(WaitUntil([&] { return server_->IsListening(); }));
  }

  // Connects and pairs with the code the dialog shows; the phone has then been promoted and has
  // read its first transmit state. Returns the new token.
  std::string PairWithCode(PhoneEnd& phone, const std::string& id, const std::string& name) {
    // Taken before connecting, so that WaitShown waits for the dialog of this phone and not an
    // earlier one. With one dialog already shown the count is 1, which is the index of the second
    // dialog.
    const size_t dialog = board_->ShownCount();
    EXPECT_TRUE(phone.Connect(kControlPort));
    EXPECT_TRUE(phone.Send(ClientHello(id, name)));
    auto m = phone.Next();
    EXPECT_TRUE(m && m->opcode == 0x31);
    const auto shown = board_->WaitShown(dialog);
    if (!shown) return {};
    EXPECT_TRUE(phone.Send(PairingCode(shown->code)));
    m = phone.Next();
    // The payload is one leading byte, skipped in the return value, and a token of 64 characters.
    // Failures use EXPECT and an empty string because this function returns a value; the callers
    // check for empty.
    EXPECT_TRUE(m && m->opcode == 0x33 && m->payload.size() == 65);
    if (!m || m->payload.size() != 65) return {};
    // Takes the first transmit state off the connection, so the next message a test reads is one
    // it caused itself.
    ExpectTransmitState(phone, anyActive_.load());
    return std::string(m->payload.begin() + 1, m->payload.end());
  }

  // Reconnects a paired phone with a hello proof.
  void Reconnect(PhoneEnd& phone, const std::string& id, const std::string& name,
                 const std::string& token, uint8_t nonceSeed) {
    // Derived from the seed: 1 gives the bytes 0x10 to 0x1F, 2 gives 0x20 to 0x2F. A test that
    // reconnects more than once needs a different seed to get a different nonce.
    uint8_t nonce[16];
    for (int i = 0; i < 16; ++i) nonce[i] = static_cast<uint8_t>(nonceSeed * 16 + i);
    const std::string proof =
        MakeHelloProof(token, id, kLoopback, static_cast<uint64_t>(std::time(nullptr)), nonce);
    ASSERT_TRUE(phone.Connect(kControlPort));
    ASSERT_TRUE(phone.Send(ClientHello(id, name, proof)));
    const auto m = phone.Next();
    // Here the payload is 33 bytes, a first byte of 0x20 (32) and 32 more, against 65 after
    // pairing with a code. The size therefore shows that the proof was accepted and no dialog was
    // needed.
    ASSERT_TRUE(m && m->opcode == 0x33 && m->payload.size() == 33 && m->payload[0] == 0x20);
    ExpectTransmitState(phone, anyActive_.load());
  }

  static void ExpectTransmitState(PhoneEnd& phone, bool active) {
    // Next leaves out heartbeats unless asked for them, so the 50 ms heartbeat cannot be mistaken
    // for the transmit state.
    const auto m = phone.Next();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->opcode, 0x35);
    EXPECT_EQ(m->payload, Bytes{static_cast<uint8_t>(active ? 1 : 0)});
  }

  std::vector<Delivered> DeliveredMessages() {
    std::lock_guard<std::mutex> lock(deliveredMutex_);
    // Returns a copy, so a test can look at the messages without holding the lock that onControl
    // needs.
    return delivered_;
  }

  // Declared first and so destroyed last: the home directory is there before the server is created
  // and until after it is gone.
  TempHome home_;
  OsLog::CaptureSink log_;
  std::shared_ptr<DialogBoard> board_ = std::make_shared<DialogBoard>();
  // Initialised from board_, which therefore has to be declared before it.
  ScopedDialogFactory dialogs_{board_};
  std::shared_ptr<AdvertiserLog> adverts_ = std::make_shared<AdvertiserLog>();
  NetworkTransport::Options options_;
  std::unique_ptr<NetworkTransport> server_;
  std::mutex deliveredMutex_;
  std::vector<Delivered> delivered_;
  std::atomic<int> promotions_{0};
  std::atomic<int> idrRequests_{0};
  std::atomic<bool> anyActive_{false};
};

// ---- promotion and the opcode loop
// ------------------------------------------------------------------

TEST_F(NetworkTransportTest, APairedPhoneIsPromotedAndOnlyItsMessagesReachTheHub) {
  StartServer();
  EXPECT_FALSE(server_->PeerKnown());
  EXPECT_EQ(server_->GetPeerIPString(), "");
  PhoneEnd phone;
  ASSERT_EQ(PairWithCode(phone, "phone-1", "Anna").size(), 64u);
  EXPECT_TRUE(server_->PeerKnown());
  EXPECT_EQ(server_->GetPeerIPString(), "127.0.0.1");
  EXPECT_EQ(promotions_.load(), 1);
  // The fragment size for a phone that did not come in over a VPN address; the VPN test expects
  // 1200 in the other case.
  EXPECT_EQ(server_->udpFragmentPayload.load(), 1440u);

  // A phone's messages as the hub receives them: no payload, fixed, counted (the length byte
  // included), snapshot (its 6-byte head included).
  ASSERT_TRUE(phone.Send(
      {0x01, 0x05, 0x01, 0x13, 0x00, 0x13, 0x03, 'a', 'b', 'c', 0x18, 1, 2, 3, 4, 5, 0x00, 0x25}));
  // The single write splits into 01 | 05 01 | 13 00 | 13 03 a b c | 18 with six bytes | 25. Opcode
  // 0x13 comes twice to cover a zero count and a count of three. The assertion also protects the
  // indexing below.
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMessages().size() == 6; }));
  const std::vector<Delivered> got = DeliveredMessages();
  EXPECT_EQ(got[0].opcode, 0x01);
  EXPECT_TRUE(got[0].dataNull);
  EXPECT_EQ(got[0].bytes, Bytes{});
  EXPECT_EQ(got[1].opcode, 0x05);
  EXPECT_EQ(got[1].bytes, Bytes{0x01});
  EXPECT_EQ(got[2].bytes, Bytes{0x00});
  EXPECT_EQ(got[3].bytes, (Bytes{0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(got[4].opcode, 0x18);
  EXPECT_EQ(got[4].bytes, (Bytes{1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(got[5].opcode, 0x25);

  // Heartbeats keep coming to the promoted phone.
  const int before = phone.Heartbeats();
  // A quiet connection still receives heartbeats; QuietFor counts them and does not take them for
  // a message.
  EXPECT_TRUE(phone.QuietFor(200ms));
  EXPECT_GT(phone.Heartbeats(), before);

  // A ClientHello after promotion is unknown to the opcode loop: the connection ends, the peer
  // goes.
  ASSERT_TRUE(phone.Send(ClientHello("phone-1", "Anna")));
  EXPECT_TRUE(phone.WaitEof());
  // The phone can see the end of its connection before the server has cleared the peer, so this is
  // polled.
  EXPECT_TRUE(WaitUntil([&] { return !server_->PeerKnown(); }));
  EXPECT_TRUE(log_.Contains("control: unknown opcode 0x30 — dropping client"));
  EXPECT_TRUE(log_.Contains("— closed + peer cleared"));
  // Still the six from before: the rejected opcode was not passed on.
  EXPECT_EQ(DeliveredMessages().size(), 6u);
}

TEST_F(NetworkTransportTest, ASecondDeviceDisplacesTheFirst) {
  StartServer();
  PhoneEnd first;
  ASSERT_FALSE(PairWithCode(first, "phone-A", "Anna").empty());
  PhoneEnd second;
  ASSERT_FALSE(PairWithCode(second, "phone-B", "Ben's iPhone").empty());
  // Read after the second phone has finished pairing, so a little later than the actual
  // displacement. That is why the lower bound below is 250 ms and not the full 300 ms of grace.
  const auto displacedAt = std::chrono::steady_clock::now();

  const auto notice = first.Next();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->opcode, 0x3A);
  const std::string name = "Ben's iPhone";
  // The notice carries one length byte and then the name of the newcomer: 12, followed by the 12
  // bytes of "Ben's iPhone".
  Bytes want{static_cast<uint8_t>(name.size())};
  want.insert(want.end(), name.begin(), name.end());
  EXPECT_EQ(notice->payload, want);
  EXPECT_TRUE(first.WaitEof()) << "the displaced connection's write side is shut after the notice";
  EXPECT_EQ(promotions_.load(), 2);

  // The first phone never hangs up: the server cuts it off after the grace period.
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }));
  const auto closedAfter = std::chrono::steady_clock::now() - displacedAt;
  EXPECT_GE(closedAfter, 250ms);
  EXPECT_LT(closedAfter, 3s);
  EXPECT_TRUE(log_.Contains("never hung up — closing"));

  // The second phone is the active one and is heard.
  EXPECT_TRUE(server_->PeerKnown());
  ASSERT_TRUE(second.Send({0x04, 0x02}));
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMessages().size() == 1; }));
  EXPECT_EQ(DeliveredMessages()[0].opcode, 0x04);
}

TEST_F(NetworkTransportTest, ADisplacedPhonesBytesNeverReachTheHub) {
  StartServer();
  PhoneEnd first;
  ASSERT_FALSE(PairWithCode(first, "phone-A", "Anna").empty());
  PhoneEnd second;
  ASSERT_FALSE(PairWithCode(second, "phone-B", "Ben").empty());
  const auto notice = first.Next();
  ASSERT_TRUE(notice && notice->opcode == 0x3A);
  // Two complete messages in one write. The log must name the first, 0x01, and neither may be
  // delivered.
  ASSERT_TRUE(first.Send({0x01, 0x05, 0x01}));
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }, 250ms))
      << "closed at once, not after the grace period";
  EXPECT_TRUE(log_.Contains("was replaced — ignoring 0x01, closing"));
  EXPECT_TRUE(DeliveredMessages().empty());
  EXPECT_TRUE(server_->PeerKnown());
}

// Whether a newcomer is the same device goes by its id: both connections say phone-A, so the old
// one is closed without the 0x3A notice that another phone would cause.
TEST_F(NetworkTransportTest, TheSamePhoneReconnectingGetsNoReplacementNotice) {
  StartServer();
  PhoneEnd old;
  const std::string token = PairWithCode(old, "phone-A", "Anna");
  ASSERT_FALSE(token.empty());
  PhoneEnd fresh;
  Reconnect(fresh, "phone-A", "Anna", token, 1);
  EXPECT_TRUE(old.WaitEof());
  EXPECT_FALSE(log_.Contains("ClientReplaced"));
  EXPECT_TRUE(log_.Contains("— same device reconnecting"));
  EXPECT_TRUE(server_->PeerKnown());
  EXPECT_EQ(promotions_.load(), 2);
}

// ---- stopping
// --------------------------------------------------------------------------------------

TEST_F(NetworkTransportTest, StopDuringAHandshakeJoinsEverythingQuicklyAndLeaksNoDescriptor) {
  // Counted before the server exists. Both ends of every connection live in this process, so the
  // phones have to close theirs too before the counts can match.
  const int baseline = OpenDescriptorCount();
  StartServer();
  PhoneEnd paired;
  ASSERT_FALSE(PairWithCode(paired, "phone-A", "Anna").empty());
  PhoneEnd silent;
  // Three stages at once: one promoted phone, one that has sent nothing, and one waiting for its
  // code.
  ASSERT_TRUE(silent.Connect(kControlPort));
  PhoneEnd pairing;
  ASSERT_TRUE(pairing.Connect(kControlPort));
  ASSERT_TRUE(pairing.Send(ClientHello("phone-B", "Ben")));
  // Index 1 is the second dialog; index 0 belonged to the phone that paired first.
  ASSERT_TRUE(board_->WaitShown(1).has_value());
  // A client's connect can succeed before the server has taken the connection, so the test waits
  // until all three sessions exist.
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == 3; }));

  const auto start = std::chrono::steady_clock::now();
  server_->Stop();
  // Below the 2 s and 5 s handshake deadlines, so Stop must have interrupted the waiting
  // connections and not sat out their time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // One deletion for the dialog of the finished pairing and one for the dialog still open.
  EXPECT_EQ(board_->DeletedCount(), 2) << "the dialog of the handshake in progress was deleted";
  EXPECT_FALSE(server_->IsRunning());
  EXPECT_FALSE(server_->PeerKnown());
  EXPECT_EQ(server_->SessionCount(), 0u);
  for (PhoneEnd* phone : {&paired, &silent, &pairing}) EXPECT_TRUE(phone->WaitEof());
  for (PhoneEnd* phone : {&paired, &silent, &pairing}) phone->Close();
  EXPECT_EQ(OpenDescriptorCount(), baseline);

  server_->Stop();                        // twice is harmless
  server_->StartListening(kControlPort);  // and it starts again
  ASSERT_TRUE(WaitUntil([&] { return server_->IsListening(); }));
  PhoneEnd again;
  EXPECT_FALSE(PairWithCode(again, "phone-C", "Cleo").empty());
}

TEST_F(NetworkTransportTest, StartingTwiceStartsNothingTheSecondTime) {
  StartServer();
  server_->StartListening(kControlPort);
  EXPECT_EQ(log_.Count("StartListening control=:47100 video=:47101 audio=:47102"), 1u);
  // Let go when the test body ends, before the fixture's destructor stops the server and the
  // fake's Stop takes the same mutex.
  std::lock_guard<std::mutex> lock(adverts_->mutex);
  EXPECT_EQ(adverts_->created, 1);
}

// ---- abuse
// -----------------------------------------------------------------------------------------

TEST_F(NetworkTransportTest, IdleAndGarbageConnectionsDoNotDisturbATrustedPhone) {
  // Shortened so that the strangers run into their deadline during the test.
  options_.handshakeDeadlines.hello = 300ms;
  StartServer();
  PhoneEnd trusted;
  ASSERT_FALSE(PairWithCode(trusted, "phone-A", "Anna").empty());
  UdpPort video(NetworkTransport::kVideoPort);
  ASSERT_TRUE(video.Bound());
  // Taken with the trusted phone and the video socket already open, so it covers what should
  // remain once the strangers are gone.
  const int baseline = OpenDescriptorCount();

  std::vector<std::unique_ptr<PhoneEnd>> idle;
  // The listener's backlog is one connection: wait for each to be taken before the next, or the
  // system drops the SYNs of a burst and the test waits for their retransmission.
  auto accepted = [&] {
    return log_.Count("Client connected fd=") + log_.Count("Client refused fd=");
  };
  for (size_t i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<PhoneEnd>());
    ASSERT_TRUE(idle.back()->Connect(kControlPort));
    // The trusted phone is the first connection logged, so after stranger i the total is i + 2: 2
    // for the first, 101 for the hundredth, and 102 once the garbage connection follows.
    ASSERT_TRUE(WaitUntil([&] { return accepted() == i + 2; }));
  }
  PhoneEnd garbage;
  ASSERT_TRUE(garbage.Connect(kControlPort));
  ASSERT_TRUE(WaitUntil([&] { return accepted() == 102; }));
  // A fixed seed, so every run sends the same noise.
  std::mt19937 random(7);
  Bytes noise(4096);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  noise[0] = 0x30;  // looks like a ClientHello at first
  // The result is not checked, since the server may drop the connection while the noise is still
  // being written.
  garbage.Send(noise);

  // Meanwhile the trusted phone is heard, hears its heartbeats and gets its media.
  EXPECT_LE(server_->PendingHandshakeCount(), options_.maxPendingPerAddress);
  ASSERT_TRUE(trusted.Send({0x01}));
  const uint8_t datagram[3] = {'G', 'W', 'V'};
  EXPECT_TRUE(server_->SendVideoPacket(datagram, sizeof datagram));
  const auto received = video.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, (Bytes{'G', 'W', 'V'}));
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMessages().size() == 1; }));
  const int heartbeats = trusted.Heartbeats();
  EXPECT_TRUE(trusted.QuietFor(200ms));
  EXPECT_GT(trusted.Heartbeats(), heartbeats);

  // Every stranger is cut off: evicted by a newer one from its address, or when its ClientHello
  // deadline passes.
  for (auto& phone : idle) EXPECT_TRUE(phone->WaitEof());
  EXPECT_TRUE(garbage.WaitEof());
  EXPECT_TRUE(log_.Contains("Client evicted fd="));
  EXPECT_TRUE(log_.Contains("pair: no ClientHello within 300 ms — dropping"));
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }));
  EXPECT_EQ(server_->PendingHandshakeCount(), 0u);
  idle.clear();
  garbage.Close();
  // The strangers' own ends are closed first; what is left above the baseline would then be
  // descriptors held by the server.
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == baseline; }));

  EXPECT_TRUE(server_->PeerKnown());
  // One opcode with four payload bytes, which must arrive as a single second message.
  ASSERT_TRUE(trusted.Send({0x02, 0, 0, 0, 0}));
  EXPECT_TRUE(WaitUntil([&] { return DeliveredMessages().size() == 2; }));
  EXPECT_EQ(DeliveredMessages()[1].opcode, 0x02);
}

TEST_F(NetworkTransportTest, ANewcomerEvictsTheOldestConnectionWithoutAClientHello) {
  // Small caps, so that two connections from one address or three in total already force an
  // eviction.
  options_.maxPendingPerAddress = 2;
  options_.maxPendingHandshakes = 3;
  StartServer();
  constexpr uint32_t kA = 0x7f000002;  // 127.0.0.2
  constexpr uint32_t kB = 0x7f000003;
  constexpr uint32_t kC = 0x7f000004;
  size_t accepted = 0;
  auto connectFrom = [&](PhoneEnd& phone, uint32_t from) {
    ASSERT_TRUE(phone.Connect(kControlPort, 5s, from));
    ++accepted;
    // Waiting for each connection to be logged fixes the order of arrival, on which the choice of
    // the oldest depends.
    ASSERT_TRUE(WaitUntil([&] { return log_.Count("Client connected fd=") == accepted; }));
  };

  // One phone of address A is past its ClientHello and waits for its code: never evicted.
  PhoneEnd pairing;
  connectFrom(pairing, kA);
  ASSERT_TRUE(pairing.Send(ClientHello("phone-P", "Pia")));
  // The dialog appears after the server has read the ClientHello, so from here on this connection
  // is past the stage at which it could be evicted.
  ASSERT_TRUE(board_->WaitShown(0).has_value());
  const auto challenge = pairing.Next();
  ASSERT_TRUE(challenge && challenge->opcode == 0x31);
  PhoneEnd a1, a2, a3;
  connectFrom(a1, kA);
  connectFrom(a2, kA);  // A is at its cap: A's oldest without a ClientHello goes
  EXPECT_TRUE(a1.WaitEof());
  connectFrom(a3, kA);
  EXPECT_TRUE(a2.WaitEof());
  // Left are the pairing phone and a3; a1 and a2 have each made room for the next.
  EXPECT_EQ(server_->PendingHandshakeCount(), 2u);

  // All three slots taken: a newcomer from C evicts from the address that holds the most (A).
  PhoneEnd b1, c1;
  connectFrom(b1, kB);
  connectFrom(c1, kC);
  // Before c1 arrives, A holds the pairing phone and a3 while B holds b1. A has the most, and its
  // pairing phone is exempt, so a3 goes.
  EXPECT_TRUE(a3.WaitEof());
  EXPECT_TRUE(b1.QuietFor(100ms));
  EXPECT_TRUE(c1.QuietFor(100ms));
  EXPECT_EQ(server_->PendingHandshakeCount(), 3u);
  // One eviction each for a1, a2 and a3.
  EXPECT_EQ(log_.Count("Client evicted fd="), 3u);

  // The phone that was past its ClientHello still pairs.
  const auto shown = board_->WaitShown(0);
  ASSERT_TRUE(shown.has_value());
  ASSERT_TRUE(pairing.Send(PairingCode(shown->code)));
  const auto m = pairing.Next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->opcode, 0x33);
}

// With a cap of one, the single place is held by a phone already past its ClientHello. Nothing can
// be evicted, so the newcomer itself is closed and the waiting phone notices nothing.
TEST_F(NetworkTransportTest, ANewcomerIsRefusedWhenNoConnectionCanBeEvicted) {
  options_.maxPendingPerAddress = 1;
  StartServer();
  PhoneEnd pairing;
  ASSERT_TRUE(pairing.Connect(kControlPort));
  ASSERT_TRUE(pairing.Send(ClientHello("phone-P", "Pia")));
  ASSERT_TRUE(board_->WaitShown(0).has_value());
  const auto challenge = pairing.Next();
  ASSERT_TRUE(challenge && challenge->opcode == 0x31);
  PhoneEnd second;
  ASSERT_TRUE(second.Connect(kControlPort));
  EXPECT_TRUE(second.WaitEof());
  EXPECT_TRUE(log_.Contains("Client refused fd="));
  EXPECT_TRUE(pairing.QuietFor(100ms));
  EXPECT_EQ(server_->PendingHandshakeCount(), 1u);
}

// ---- what every accepted connection gets
// -----------------------------------------------------------------

// The plug-in's end of phone's connection: in this process, the socket whose peer is the phone's
// end. -1 while there is none.
int PlugInSocketOf(const PhoneEnd& phone) {
  sockaddr_in phoneSide{};
  socklen_t length = sizeof phoneSide;
  if (getsockname(phone.Fd(), reinterpret_cast<sockaddr*>(&phoneSide), &length) != 0) return -1;
  // Linux lists the open descriptors of the process here, one entry per descriptor, named by its
  // number.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    // getpeername fails for files, listening sockets and unconnected sockets, which filters them
    // out along with the phone's own end.
    if (fd == phone.Fd() || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    // The address alone would match every loopback connection; the phone's own port singles out
    // this one. Both sides are in network order, so they compare directly.
    if (peer.sin_family == AF_INET && peer.sin_port == phoneSide.sin_port &&
        peer.sin_addr.s_addr == phoneSide.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// Reads an integer socket option. Gives -1 when the call fails, a value none of the expectations
// below accept.
int IntOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  return getsockopt(fd, level, option, &value, &length) == 0 ? value : -1;
}

TEST_F(NetworkTransportTest, AnAcceptedConnectionKeepsAliveAndBoundsItsSends) {
  StartServer();
  PhoneEnd phone;
  ASSERT_TRUE(phone.Connect(kControlPort));
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("Client connected fd="); }));
  const int fd = PlugInSocketOf(phone);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  // With these three values a silent peer is given up after about 25 s: 10 s idle, then 3 probes 5
  // s apart.
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  timeval timeout{};
  socklen_t length = sizeof timeout;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
  // Turns the timeval into milliseconds to compare it with the constant.
  EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, GWSocket::kControlSendTimeoutMs);
}

TEST_F(NetworkTransportTest, ConnectionsStillInTheirHandshakeHearTheHeartbeat) {
  StartServer();
  PhoneEnd silent;  // has sent nothing
  ASSERT_TRUE(silent.Connect(kControlPort));
  // Heartbeats have to be asked for here, or Next would pass over the one message this phone is
  // going to get.
  const auto first = silent.Next(1s, /*withHeartbeats=*/true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->opcode, 0x09);

  PhoneEnd pairing;  // waits for its code
  ASSERT_TRUE(pairing.Connect(kControlPort));
  ASSERT_TRUE(pairing.Send(ClientHello("phone-P", "Pia")));
  const auto challenge = pairing.Next();
  ASSERT_TRUE(challenge && challenge->opcode == 0x31);
  const int before = pairing.Heartbeats();
  EXPECT_TRUE(pairing.QuietFor(200ms));
  EXPECT_GT(pairing.Heartbeats(), before);
}

TEST_F(NetworkTransportTest, APromotionStartsTheUnreachableStreakAfresh) {
  options_.sendTo = [](GWSocket::Handle, const void*, size_t, uint32_t, uint16_t) -> long {
    // Every datagram fails the way an unreachable host does, so no successful send can reset the
    // streak; only the second promotion is left to do it.
    errno = EHOSTUNREACH;
    return -1;
  };
  StartServer();
  PhoneEnd first;
  ASSERT_FALSE(PairWithCode(first, "phone-A", "Anna").empty());
  const uint8_t d[1] = {0};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(server_->SendVideoPacket(d, 1));
  // Three is below the five at which counting stops, so the value still shows each failure.
  ASSERT_EQ(server_->hostUnreachableStreak.load(), 3);
  PhoneEnd second;  // another phone, reached another way: no send has got through since
  ASSERT_FALSE(PairWithCode(second, "phone-B", "Ben").empty());
  EXPECT_EQ(server_->hostUnreachableStreak.load(), 0);
}

// ---- exception boundaries
// -------------------------------------------------------------------------------

TEST_F(NetworkTransportTest, AThrowingCallbackEndsItsConnectionNotTheServer) {
  StartServer();
  // Replaces the fixture's callback while no phone is connected yet, so no reader can be calling
  // it at that moment.
  server_->onControl = [](uint8_t opcode, const uint8_t*, size_t) {
    if (opcode == 0x01) throw std::runtime_error("the hub failed");
  };
  PhoneEnd phone;
  const std::string token = PairWithCode(phone, "phone-A", "Anna");
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(phone.Send({0x01}));
  EXPECT_TRUE(phone.WaitEof());
  EXPECT_TRUE(WaitUntil([&] { return !server_->PeerKnown(); }));
  EXPECT_TRUE(log_.Contains("control reader ended by an exception: the hub failed", "network"));
  EXPECT_TRUE(log_.Contains("— closed + peer cleared"));

  // The server goes on: the phone comes back with its token.
  PhoneEnd again;
  // The failure ended the connection but not the pairing: the token from before still gets the
  // phone in.
  Reconnect(again, "phone-A", "Anna", token, 1);
  EXPECT_TRUE(server_->PeerKnown());
}

TEST_F(NetworkTransportTest, AReaderThreadThatCannotBeMadeDropsOnlyItsConnection) {
  std::atomic<int> refused{0};
  options_.startThread = [&refused](std::thread& thread, const char* what,
                                    std::function<void()> body) {
    // The name is tested first, so other threads do not use up the count. The first control reader
    // sees 0 and is refused; the second sees 1 and starts through the normal guarded path below.
    if (std::string(what) == "control reader" && refused.fetch_add(1) == 0) return false;
    return StartGuardedThread(thread, LogHandle("network"), what, std::move(body));
  };
  StartServer();
  PhoneEnd first;
  ASSERT_TRUE(first.Connect(kControlPort));
  ASSERT_TRUE(first.Send(ClientHello("phone-A", "Anna")));
  EXPECT_TRUE(first.WaitEof());
  EXPECT_TRUE(log_.Contains("control: no reader thread for fd="));
  // The dropped connection must not leave a session behind, even though no reader was there to end
  // it.
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == 0; }));

  PhoneEnd second;
  EXPECT_FALSE(PairWithCode(second, "phone-A", "Anna").empty());
}

// ---- media
// -----------------------------------------------------------------------------------------

TEST_F(NetworkTransportTest, MediaGoesToThePromotedPhonesVideoAndAudioPorts) {
  StartServer();
  // Bound before anything is sent, as a datagram to a port without a socket would be lost.
  UdpPort video(NetworkTransport::kVideoPort);
  UdpPort audio(NetworkTransport::kAudioPort);
  ASSERT_TRUE(video.Bound() && audio.Bound());
  const uint8_t v[4] = {1, 2, 3, 4};
  const uint8_t a[2] = {9, 8};
  EXPECT_FALSE(server_->SendVideoPacket(v, sizeof v)) << "no phone yet";
  EXPECT_EQ(server_->udpFailureStreak.load(), 0) << "not counted as a failure";

  PhoneEnd phone;
  ASSERT_FALSE(PairWithCode(phone, "phone-A", "Anna").empty());
  EXPECT_TRUE(server_->SendVideoPacket(v, sizeof v));
  EXPECT_TRUE(server_->SendAudioPacket(a, sizeof a));
  // Receive gives nullopt on a timeout, which compares unequal to the bytes, so a missing datagram
  // fails here as well.
  EXPECT_EQ(video.Receive(), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(audio.Receive(), (Bytes{9, 8}));

  phone.Close();
  ASSERT_TRUE(WaitUntil([&] { return !server_->PeerKnown(); }));
  EXPECT_FALSE(server_->SendVideoPacket(v, sizeof v)) << "the phone left";
}

TEST_F(NetworkTransportTest, TheFifthFailedSendRequestsAKeyframeOnce) {
  std::mutex mutex;
  long nextResult = 0;
  int nextErrno = 0;
  // Replaces the real send. A negative nextResult is returned as it is; anything else reports the
  // whole datagram as sent, so failWith(0, 0) means success.
  options_.sendTo = [&](GWSocket::Handle, const void*, size_t n, uint32_t, uint16_t) -> long {
    std::lock_guard<std::mutex> lock(mutex);
    errno = nextErrno;
    return nextResult < 0 ? nextResult : static_cast<long>(n);
  };
  auto failWith = [&](long result, int error) {
    std::lock_guard<std::mutex> lock(mutex);
    nextResult = result;
    nextErrno = error;
  };
  StartServer();
  PhoneEnd phone;
  ASSERT_FALSE(PairWithCode(phone, "phone-A", "Anna").empty());
  const uint8_t d[1] = {0};
  auto send = [&] { return server_->SendVideoPacket(d, 1); };

  failWith(-1, EHOSTUNREACH);
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(send());
  EXPECT_EQ(idrRequests_.load(), 0);
  // The fifth failure in a row, the one that asks for the keyframe; the four before it did not.
  EXPECT_FALSE(send());
  EXPECT_EQ(idrRequests_.load(), 1);
  EXPECT_EQ(server_->hostUnreachableStreak.load(), 5);
  // Ten failures in a row by now. A counter that requested every fifth time would stand at two.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(send());
  EXPECT_EQ(idrRequests_.load(), 1) << "once per streak";
  EXPECT_EQ(server_->hostUnreachableStreak.load(), 5) << "stops counting at 5";
  EXPECT_EQ(log_.Count("UDP: 5 sends in a row failed EHOSTUNREACH"), 1u);

  failWith(0, 0);
  EXPECT_TRUE(send());
  EXPECT_EQ(server_->udpFailureStreak.load(), 0);
  EXPECT_EQ(server_->hostUnreachableStreak.load(), 0);

  // A full buffer and other errors count towards the keyframe, not towards EHOSTUNREACH.
  failWith(-2, 0);
  // Three full buffers and one ENOBUFS make four failures, one short of a request. If the success
  // that follows did not reset the count, the next failure would already trigger one.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(send());
  failWith(-1, ENOBUFS);
  EXPECT_FALSE(send());
  failWith(0, 0);
  EXPECT_TRUE(send());  // a success in between restarts the count
  failWith(-2, 0);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(send());
  EXPECT_EQ(idrRequests_.load(), 1);
  // The fifth since the success, although the ninth failure of this part.
  EXPECT_FALSE(send());
  EXPECT_EQ(idrRequests_.load(), 2);
  EXPECT_EQ(server_->hostUnreachableStreak.load(), 0);
}

TEST_F(NetworkTransportTest, APhoneOnOurVpnAddressGetsSmallerFragments) {
  for (const bool viaVpn : {true, false}) {
    SCOPED_TRACE(viaVpn);
    // Set before StartServer in each round, because the server is built from options_.
    options_.vpnAddresses = [viaVpn] {
      std::vector<VpnAddress> list;
      uint32_t loopback = 0;
      // Copied without conversion, so the value keeps network byte order.
      std::memcpy(&loopback, kLoopback, 4);
      if (viaVpn) list.push_back({loopback, VpnKind::Tailscale});
      return list;
    };
    StartServer();
    PhoneEnd phone;
    ASSERT_FALSE(PairWithCode(phone, viaVpn ? "phone-V" : "phone-L", "Phone").empty());
    EXPECT_EQ(server_->udpFragmentPayload.load(), viaVpn ? 1200u : 1440u);
    EXPECT_EQ(log_.Contains(
                  "[net] peer 127.0.0.1 reached our VPN address 127.0.0.1 — 1200-byte fragments"),
              viaVpn);
    server_->Stop();
    server_.reset();
    // The second round expects the VPN line to be absent; without clearing, the line from the
    // first round would still be found.
    log_.Clear();
  }
}

// ---- transmit state
// --------------------------------------------------------------------------------

TEST_F(NetworkTransportTest, TransmitStateEdgesReachThePhone) {
  StartServer();
  PhoneEnd phone;
  ASSERT_FALSE(PairWithCode(phone, "phone-A", "Anna").empty());

  anyActive_ = true;
  // One active poll is enough to raise the state, while lowering it takes three inactive polls in
  // a row.
  server_->PollTransmitStateOnce();
  auto m = phone.Next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->opcode, 0x35);
  EXPECT_EQ(m->payload, Bytes{1});
  server_->PollTransmitStateOnce();  // no change, nothing sent

  anyActive_ = false;
  server_->PollTransmitStateOnce();
  server_->PollTransmitStateOnce();
  anyActive_ = true;
  server_->PollTransmitStateOnce();
  // Covers the four polls since the last message: one without a change, two inactive, and one
  // active again that starts the inactive count over.
  EXPECT_TRUE(phone.QuietFor(100ms)) << "two inactive polls are not an edge";

  anyActive_ = false;
  // The third of these polls is the one that sends the 0.
  for (int i = 0; i < 3; ++i) server_->PollTransmitStateOnce();
  m = phone.Next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->opcode, 0x35);
  EXPECT_EQ(m->payload, Bytes{0});
  EXPECT_TRUE(log_.Contains("transmit: edge active → inactive after 3 ticks"));

  anyActive_ = true;
  server_->PollTransmitStateOnce();
  m = phone.Next();
  ASSERT_TRUE(m && m->payload == Bytes{1});
  EXPECT_TRUE(log_.Contains("[sample] transmit gap="));

  // Set directly, the state changes at once and does not wait for three polls. anyActive_ is still
  // true, but with a poll period of one hour nothing turns the state back on.
  server_->SetTransmitActive(false);
  m = phone.Next();
  ASSERT_TRUE(m && m->opcode == 0x35 && m->payload == Bytes{0});
  EXPECT_TRUE(log_.Contains("SetTransmitActive true → false"));

  // The advertised record followed the edges.
  std::lock_guard<std::mutex> lock(adverts_->mutex);
  // At least three, for the polled edges on, off and on. What SetTransmitActive adds is not pinned
  // down here.
  ASSERT_GE(adverts_->updates.size(), 3u);
  EXPECT_TRUE(adverts_->updates[0].transmit);
  EXPECT_FALSE(adverts_->updates[1].transmit);
  EXPECT_TRUE(adverts_->updates[2].transmit);
}

// ---- advertising
// -----------------------------------------------------------------------------------

TEST_F(NetworkTransportTest, TheAdvertiserFollowsTheSwitchAndTheAdvertisedValues) {
  // Set before the start, so the first advertised record already has to carry it.
  anyActive_ = true;
  StartServer();
  {
    // The block ends before the next server call, since the fake needs this mutex to record it.
    std::lock_guard<std::mutex> lock(adverts_->mutex);
    ASSERT_EQ(adverts_->starts.size(), 1u);
    const auto& [port, txt] = adverts_->starts[0];
    EXPECT_EQ(port, kControlPort);
    EXPECT_EQ(txt.pv, "0.3.2");
    EXPECT_TRUE(txt.transmit);
    EXPECT_EQ(txt.nh, 0);
    // Loads the identity stored in the temporary home, so the server's record can be compared with
    // values derived from the same id and name.
    const InstallIdentity identity = LoadOrCreateInstallIdentity();
    // The text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(identity.id.size(), 36u);
    EXPECT_EQ(txt.id, HostInfo::DerivedMdnsId(identity.id, HostInfo::DetectedHost()));
    EXPECT_EQ(txt.name, HostInfo::DerivedDisplayName(identity.name, HostInfo::DetectedHost()));
    EXPECT_NE(txt.name.find(" — "), std::string::npos);
  }
  server_->SetAdvertisedNetworkHealth(6);
  server_->SetAdvertisedNetworkHealth(6);
  {
    std::lock_guard<std::mutex> lock(adverts_->mutex);
    ASSERT_EQ(adverts_->updates.size(), 1u) << "an unchanged value is not re-sent";
    EXPECT_EQ(adverts_->updates[0].nh, 6);
  }
  server_->SetDiscoverable(false);
  {
    std::lock_guard<std::mutex> lock(adverts_->mutex);
    EXPECT_EQ(adverts_->stops, 1);
  }
  server_->SetDiscoverable(true);
  {
    std::lock_guard<std::mutex> lock(adverts_->mutex);
    ASSERT_EQ(adverts_->starts.size(), 2u);
    // The restarted advertiser begins with the value set before the pause and not with the initial
    // 0.
    EXPECT_EQ(adverts_->starts[1].second.nh, 6);
  }
  server_->Stop();
  std::lock_guard<std::mutex> lock(adverts_->mutex);
  // One stop from switching discoverable off and one from stopping the server.
  EXPECT_EQ(adverts_->stops, 2);
}

TEST_F(NetworkTransportTest, NoAdvertiserWhenNotDiscoverableOrWhenNoneCanBeMade) {
  // The switch is stored as the string "false", not as a JSON boolean.
  home_.Put("install.json",
            "{\"id\":\"7f3c0000-0000-4000-8000-000000000000\",\"name\":\"Studio\",\"discoverable\":"
            "\"false\"}\n");
  StartServer();
  EXPECT_TRUE(log_.Contains("discoverable=false — skipping mDNS advertisement"));
  server_->Stop();
  server_.reset();
  {
    std::lock_guard<std::mutex> lock(adverts_->mutex);
    // The factory was not even asked, so no advertiser was created and then left unused.
    EXPECT_EQ(adverts_->created, 0);
  }
  home_.Put("install.json",
            "{\"id\":\"7f3c0000-0000-4000-8000-000000000000\",\"name\":\"Studio\",\"discoverable\":"
            "\"true\"}\n");
  // This time the switch is on, so the server does ask the factory, and the null it gets back has
  // to be tolerated.
  options_.advertiserFactory = [] { return std::unique_ptr<IServiceAdvertiser>(); };
  StartServer();
  EXPECT_TRUE(log_.Contains("ServiceAdvertiser factory returned null — mDNS skipped"));
  // The server runs without DNS-SD.
  PhoneEnd phone;
  EXPECT_FALSE(PairWithCode(phone, "phone-A", "Anna").empty());
}

}  // namespace
}  // namespace Glasswing
