#include "net/ControlSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ControlWire.h"
#include "net/ControlProtocol.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using TestWire::Kind;
using TestWire::LoopbackConnection;

std::vector<uint8_t> ReadAvailable(GWSocket::Handle fd) {
  std::vector<uint8_t> got;
  while (GWSocket::WaitReadable(fd, 0)) {
    uint8_t chunk[512];
    const ssize_t n = recv(static_cast<int>(fd), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

// What arrives after a send that has returned: loopback delivers synchronously, but wait a moment
// for the first byte so the test does not depend on it.
std::vector<uint8_t> ReadSent(GWSocket::Handle fd) {
  if (!GWSocket::WaitReadable(fd, 5000)) return {};
  return ReadAvailable(fd);
}

TEST(ControlSenderTest, SendControlWaitsForAPromotedPhoneExceptForThePrePairingSet) {
  LoopbackConnection link;
  ASSERT_TRUE(link.Ok());
  ControlSender sender;
  const uint8_t health[10] = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  {
    OsLog::CaptureSink sink;
    EXPECT_FALSE(sender.SendControl(ToPhone::kNetworkHealth, health, sizeof health));
    EXPECT_TRUE(sink.Contains("SendControl opcode=0x44: SKIP — peer not known", "network"));
    // The heartbeat passes the gate but there is no socket yet.
    EXPECT_FALSE(sender.SendControl(ToPhone::kHeartbeat, nullptr, 0));
    EXPECT_TRUE(sink.Contains("SendControl opcode=0x09: SKIP — fd invalid", "network"));
  }
  // A connection that is active but not yet known (between swap and flag) still only gets the four.
  sender.ExchangeActiveSocket(link.plugIn);
  EXPECT_FALSE(sender.SendControl(ToPhone::kTransmitState, health, 1));
  EXPECT_TRUE(sender.SendControl(ToPhone::kPairingRefused, nullptr, 0));
  EXPECT_EQ(ReadSent(link.phone), std::vector<uint8_t>({0x34}));

  sender.SetPeerKnown(true);
  EXPECT_TRUE(sender.SendControl(ToPhone::kNetworkHealth, health, sizeof health));
  std::vector<uint8_t> want = {0x44};
  want.insert(want.end(), health, health + sizeof health);
  EXPECT_EQ(ReadSent(link.phone), want);

  // The server clears the socket only while it is still the one that leaves.
  EXPECT_FALSE(sender.ClearActiveSocketIf(link.plugIn + 1000));
  EXPECT_EQ(sender.ActiveSocket(), link.plugIn);
  EXPECT_TRUE(sender.ClearActiveSocketIf(link.plugIn));
  EXPECT_EQ(sender.ActiveSocket(), GWSocket::kInvalid);
  EXPECT_FALSE(sender.SendControl(ToPhone::kNetworkHealth, health, sizeof health));
}

TEST(ControlSenderTest, AnEmptyPayloadSendsTheOpcodeAlone) {
  LoopbackConnection link;
  ASSERT_TRUE(link.Ok());
  ControlSender sender;
  const uint8_t byte = 0x77;
  struct Case {
    const uint8_t* data;
    size_t len;
  };
  for (const Case c : {Case{nullptr, 0}, Case{&byte, 0}, Case{nullptr, 5}}) {
    EXPECT_TRUE(sender.SendControlOnFd(link.plugIn, ToPhone::kHeartbeat, c.data, c.len));
    EXPECT_EQ(ReadSent(link.phone), std::vector<uint8_t>({0x09}));
  }
  EXPECT_TRUE(sender.SendControlOnFd(link.plugIn, ToPhone::kControlAck, &byte, 1));
  EXPECT_EQ(ReadSent(link.phone), std::vector<uint8_t>({0x0F, 0x77}));
}

// Several threads write to one connection at once (the heartbeat, the hub, host threads). The phone
// must see whole messages only: each payload is tagged with its sender and sequence number, so any
// interleaving of one message's opcode and payload with another's shows up as a bad frame.
TEST(ControlSenderTest, ConcurrentSendersNeverInterleaveTheirBytes) {
  LoopbackConnection link;
  ASSERT_TRUE(link.Ok());
  ControlSender sender;
  constexpr int kThreads = 4;
  constexpr int kMessages = 1500;
  // Counted and fixed messages of several lengths, so that a torn message cannot re-align by
  // chance.
  const uint8_t opcodes[kThreads] = {ToPhone::kEncoderInfo, ToPhone::kEncoderEngineList,
                                     ToPhone::kTimecode, ToPhone::ClientReplaced};

  std::atomic<bool> readerOk{true};
  std::atomic<int> received{0};
  // Reads whole messages until the plug-in side shuts its write side down; after a bad frame it
  // only drains, so that the senders never block on a full buffer.
  std::thread phone([&] {
    const auto& table = TestWire::PlugInMessages();
    int nextSeq[kThreads] = {};
    auto frameOk = [&]() -> int {  // 1 = good message, 0 = bad frame, -1 = end of stream
      uint8_t op = 0;
      if (!GWSocket::RecvAll(link.phone, &op, 1)) return -1;
      const auto rule = table.find(op);
      if (rule == table.end()) return 0;
      std::vector<uint8_t> body;
      if (rule->second.kind == Kind::Counted) {
        uint8_t n = 0;
        if (!GWSocket::RecvAll(link.phone, &n, 1)) return -1;
        body.resize(n);
      } else {
        body.resize(rule->second.size);
      }
      if (!GWSocket::RecvAll(link.phone, body.data(), body.size())) return -1;
      // body: [thread][seq lo][seq hi][filler = opcode ...]
      if (body.size() < 3 || body[0] >= kThreads || opcodes[body[0]] != op) return 0;
      const int seq = body[1] | (body[2] << 8);
      if (seq != nextSeq[body[0]]++) return 0;
      for (size_t k = 3; k < body.size(); ++k) {
        if (body[k] != op) return 0;
      }
      return 1;
    };
    for (;;) {
      const int r = frameOk();
      if (r < 0) return;
      if (r == 0) break;
      received.fetch_add(1);
    }
    readerOk = false;
    std::vector<uint8_t> drain(1 << 16);
    while (recv(static_cast<int>(link.phone), drain.data(), drain.size(), 0) > 0) {
    }
  });

  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      const uint8_t op = opcodes[t];
      for (int seq = 0; seq < kMessages; ++seq) {
        std::vector<uint8_t> payload;
        const size_t bodyLen =
            op == ToPhone::kTimecode ? 10 : 3 + static_cast<size_t>((seq * 37 + t * 11) % 200);
        if (op != ToPhone::kTimecode) payload.push_back(static_cast<uint8_t>(bodyLen));
        payload.push_back(static_cast<uint8_t>(t));
        payload.push_back(static_cast<uint8_t>(seq));
        payload.push_back(static_cast<uint8_t>(seq >> 8));
        while (payload.size() < bodyLen + (op == ToPhone::kTimecode ? 0 : 1)) payload.push_back(op);
        if (!sender.SendControlOnFd(link.plugIn, op, payload.data(), payload.size()))
          failures.fetch_add(1);
      }
    });
  }
  for (auto& s : senders) s.join();
  GWSocket::ShutdownWrite(link.plugIn);
  phone.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(readerOk.load());
  EXPECT_EQ(received.load(), kThreads * kMessages);
}

// A phone that stops reading: the blocked send gives up at the socket's time-out, the connection is
// shut down (the phone sees the end of the stream, the plug-in's reader wakes), and later sends to
// it fail at once instead of blocking again.
TEST(ControlSenderTest, AFailedSendShutsTheConnectionDown) {
  LoopbackConnection link;
  ASSERT_TRUE(link.Ok());
  // Short so the test stays quick; the server's sockets use GWSocket::kControlSendTimeoutMs.
  ASSERT_EQ(GWSocket::ConfigureTcpClient(link.plugIn, 10, 5, 3, 100), 0);
  ControlSender sender;

  auto reader = std::async(std::launch::async, [fd = link.plugIn] {
    uint8_t op = 0;
    return GWSocket::RecvAll(fd, &op, 1);
  });

  OsLog::CaptureSink sink;
  std::vector<uint8_t> payload(256, 0x37);
  payload[0] = 255;
  int sent = 0;
  while (
      sender.SendControlOnFd(link.plugIn, ToPhone::kEncoderInfo, payload.data(), payload.size())) {
    ASSERT_LT(++sent, 1000000) << "the send never timed out";
  }
  EXPECT_TRUE(sink.Contains("send failed: ", "network"));
  EXPECT_TRUE(sink.Contains("send failed — shutting the connection down", "network"));

  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(reader.get()) << "the connection's reader was woken";

  EXPECT_FALSE(sender.SendControlOnFd(link.plugIn, ToPhone::kHeartbeat, nullptr, 0));
  EXPECT_TRUE(sink.Contains("SendControl opcode=0x09 fd=", "network"));

  // The phone gets what made it out, then the end of the stream.
  std::vector<uint8_t> sink2(1 << 16);
  bool ended = false;
  for (int i = 0; i < 100000 && !ended; ++i) {
    if (!GWSocket::WaitReadable(link.phone, 5000)) break;
    ended = recv(static_cast<int>(link.phone), sink2.data(), sink2.size(), 0) <= 0;
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace Glasswing
