// The hub's message handling: which phone messages the hub answers itself (update requests, the
// latency sub-protocol, screen-sync probes, transport commands), what it answers, and what goes on
// to the instances.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PtsClock.h"
#include "foundation/WireBytes.h"
#include "foundation/tests/TempDir.h"
#include "oslog/OsLog.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/HubHarness.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::ControlCall;
using Testing::HubHarness;
using Testing::SentControl;
using Testing::TestInstance;

// In these tests the request has no payload, and its reply holds two bytes, a 1 and then the
// window that was opened.
constexpr uint8_t kUpdateRequest = 0x46;
constexpr uint8_t kUpdateReply = 0x47;
// Pings, pongs and measurements share this opcode in both directions. The second payload byte
// tells them apart: 1 is a ping, 2 a pong, 3 a measurement.
constexpr uint8_t kLatency = 0x42;
constexpr uint8_t kTestMarker = 0x40;

// A hub with one registered instance and a promoted phone.
struct MessageHub {
  // Several tests compare the complete list of sent messages or instance calls, so this setup has
  // to leave both empty.
  MessageHub() {
    h.hub->Acquire(&instance);
    h.net.peerKnown.store(true);
  }
  // The hub was given the bare address of the instance, so it must let go of it while both members
  // still exist. Members are destroyed in reverse order, the instance before the harness that
  // holds the hub.
  ~MessageHub() { h.hub->Release(&instance); }

  // Delivers from a heap block of exactly the payload's size, so that a read past it is an ASan
  // error.
  void Deliver(uint8_t opcode, const std::vector<uint8_t>& payload = {}) {
    if (payload.empty()) {
      h.net.Deliver(opcode);
      return;
    }
    auto exact = std::make_unique<uint8_t[]>(payload.size());
    std::copy(payload.begin(), payload.end(), exact.get());
    h.net.Deliver(opcode, exact.get(), payload.size());
  }

  HubHarness h;
  TestInstance instance;
};

// The length byte is passed apart from the text so that a test can make the two disagree. The
// vector is first filled with the length byte, then everything after index 0 is overwritten by the
// text.
std::vector<uint8_t> Text(uint8_t lengthByte, const std::string& text) {
  std::vector<uint8_t> b(text.size() + 1, lengthByte);
  std::copy(text.begin(), text.end(), b.begin() + 1);
  return b;
}

// Ping(9, 8) gives ten bytes: 9, 1, then the cookie 0xC0 to 0xC7. The length byte counts the kind
// and the cookie but not itself, and nothing here forces it to match what follows.
std::vector<uint8_t> Ping(uint8_t lengthByte, size_t cookieBytes, uint8_t kind = 1) {
  std::vector<uint8_t> b = {lengthByte, kind};
  for (size_t i = 0; i < cookieBytes; ++i) b.push_back(static_cast<uint8_t>(0xC0 + i));
  return b;
}

// [11][3][edge][fps x 100][ms][samples][spread], with the length byte given.
std::vector<uint8_t> Measurement(uint8_t lengthByte, uint16_t edge, uint16_t fpsX100, uint16_t ms,
                                 uint16_t samples, uint16_t spread) {
  std::vector<uint8_t> b = {lengthByte, 3};
  // Each value goes out low byte first, so 1080 (0x0438) becomes 38 04. Five values of two bytes
  // plus the kind make the 11 that an honest length byte announces, 12 bytes in all.
  for (uint16_t v : {edge, fpsX100, ms, samples, spread}) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  return b;
}

// Works on its own copy. fromEnd must not exceed the size, since the unsigned subtraction would
// wrap to a huge length.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t fromEnd) {
  bytes.resize(bytes.size() - fromEnd);
  return bytes;
}

TEST(SharedTransportMessagesTest, UpdateRequestsAreThrottledForThreeSeconds) {
  OsLog::CaptureSink logs;
  MessageHub m;
  m.Deliver(kUpdateRequest);
  // The harness clock is moved by hand, so the limits can be tested to the millisecond without
  // waiting.
  m.h.clock.Advance(2900ms);
  m.Deliver(kUpdateRequest);
  EXPECT_EQ(m.h.net.SentWith(kUpdateReply).size(), 1u) << "2.9 s after the first";
  // The ignored request must not even query the update status: both calls belong to the first one.
  EXPECT_EQ(m.h.services.Calls(),
            (std::vector<std::string>{"GetUpdateStatus", "OpenSetupDialog(null)"}));

  m.h.clock.Advance(100ms);  // 3.0 s after the first accepted one
  // Exactly 3.0 s counts as expired, so this request is accepted and restarts the throttle.
  m.Deliver(kUpdateRequest);
  const std::vector<SentControl> replies = m.h.net.SentWith(kUpdateReply);
  ASSERT_EQ(replies.size(), 2u);
  // The leading 1 is the length of what follows, and 2 says that Setup was opened.
  for (const SentControl& r : replies) EXPECT_EQ(r.payload, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(m.h.services.Calls().size(), 4u);
  EXPECT_EQ(
      logs.Count("update: the iPhone asked to update, no installer ready, opening Setup", "shared"),
      2u);

  // The throttle runs from the last accepted request, not from the ignored one.
  m.h.clock.Advance(2999ms);
  // The clock stands at 5.999 s and the last accepted request came at 3.0 s, so this one is 1 ms
  // too early.
  m.Deliver(kUpdateRequest);
  EXPECT_EQ(m.h.net.SentWith(kUpdateReply).size(), 2u);
  EXPECT_TRUE(m.instance.Calls().empty()) << "update requests never reach the instances";
}

TEST(SharedTransportMessagesTest, UpdateRequestShowsThePanelOnlyWhenAnUpdateIsReady) {
  struct Case {
    bool ready;
    bool launched;
    const char* window;
    uint8_t action;
    const char* log;
  };
  // Only the ready flag picks the window and the action byte. The launched flag changes nothing
  // but the log text, and that only when an installer is ready.
  const Case cases[] = {
      {false, false, "OpenSetupDialog(null)", 2,
       "update: the iPhone asked to update, no installer ready, opening Setup"},
      {false, true, "OpenSetupDialog(null)", 2,
       "update: the iPhone asked to update, no installer ready, opening Setup"},
      {true, false, "ShowUpdatePrompt", 1,
       "update: the iPhone asked to update, showing the update panel (installer ready)"},
      {true, true, "ShowUpdatePrompt", 1,
       "update: the iPhone asked to update, showing the update panel (installer already open)"},
  };
  for (const Case& c : cases) {
    OsLog::CaptureSink logs;
    // Each case needs a new hub, because the throttle of a shared one would swallow every request
    // after the first.
    MessageHub m;
    m.h.services.ready = c.ready;
    m.h.services.launched = c.launched;
    m.Deliver(kUpdateRequest);
    EXPECT_EQ(m.h.services.Calls(), (std::vector<std::string>{"GetUpdateStatus", c.window}))
        << c.ready << c.launched;
    EXPECT_EQ(m.h.net.Sent(), (std::vector<SentControl>{{kUpdateReply, {1, c.action}}}))
        << c.ready << c.launched;
    EXPECT_EQ(logs.Count(c.log, "shared"), 1u) << c.log;
  }
}

TEST(SharedTransportMessagesTest, UpdateRequestsFromManyThreadsAtOnceOpenOneWindow) {
  MessageHub m;
  std::atomic<bool> go{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    // The threads spin until all have been created, so that their requests overlap as much as
    // possible. The harness clock never moves here, so a second reply could only come from two
    // threads passing the throttle check together.
    readers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      m.Deliver(kUpdateRequest);
    });
  }
  go.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(m.h.net.SentWith(kUpdateReply).size(), 1u);
  // One accepted request makes two calls, the status query and the window.
  EXPECT_EQ(m.h.services.Calls().size(), 2u);
}

TEST(SharedTransportMessagesTest, PingsArePongedOnlyWithTheirWholeCookie) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool pong;
  };
  // A pong needs a length byte of at least 9 and ten bytes actually received. A larger length byte
  // is cut down to what arrived, so 255 with a whole cookie passes. With 8, the last cookie byte
  // lies outside the announced length and does not count, even though it was sent.
  const Case cases[] = {
      {"length byte 9, eight bytes", Ping(9, 8), true},
      {"length byte 8", Ping(8, 7), false},
      {"length byte 8 with eight bytes sent", Ping(8, 8), false},
      {"length byte 12, more than the cookie", Ping(12, 11), true},
      {"length byte 255, eight bytes arrived", Ping(255, 8), true},
      {"length byte 255, two bytes arrived", {255, 1}, false},
      {"length byte 255, the length alone", {255}, false},
      {"kind 2 (a pong)", Ping(9, 8, 2), false},
      {"kind 0", Ping(9, 8, 0), false},
      {"kind 4", Ping(9, 8, 4), false},
  };
  for (const Case& c : cases) {
    MessageHub m;
    // The two readings around the delivery enclose both times in the pong, which shows that the
    // hub stamps them from this same clock.
    const uint64_t before = static_cast<uint64_t>(PtsClock::NowMicros());
    m.Deliver(kLatency, c.payload);
    const uint64_t after = static_cast<uint64_t>(PtsClock::NowMicros());
    const std::vector<SentControl> sent = m.h.net.Sent();
    EXPECT_TRUE(m.instance.Calls().empty()) << c.name << ": latency never reaches the instances";
    if (!c.pong) {
      EXPECT_TRUE(sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    ASSERT_EQ(sent[0].opcode, kLatency);
    const std::vector<uint8_t>& pong = sent[0].payload;
    ASSERT_EQ(pong.size(), 26u) << c.name;
    // 25 is one byte of kind, eight of cookie and two times of eight bytes each. It stays 25 for
    // the ping that carried eleven cookie bytes, of which only the first eight come back.
    EXPECT_EQ(pong[0], 25);
    EXPECT_EQ(pong[1], 2);
    EXPECT_TRUE(std::equal(pong.begin() + 2, pong.begin() + 10, c.payload.begin() + 2))
        << c.name << ": the cookie comes back unchanged";
    const uint64_t received = Wire::GetU64(pong.data() + 10);
    const uint64_t built = Wire::GetU64(pong.data() + 18);
    EXPECT_LE(before, received);
    EXPECT_LE(received, built);
    EXPECT_LE(built, after);
  }
}

TEST(SharedTransportMessagesTest, PongCarriesTheTimeThePingCameIn) {
  MessageHub m;
  const std::vector<uint8_t> ping = Ping(9, 8);
  // Calls the hub directly to choose the receive time. Its eight bytes all differ, so a swapped or
  // truncated value would show.
  m.h.hub->OnLatencyControl(ping.data(), ping.size(), 0x0102030405060708ull);
  const std::vector<SentControl> sent = m.h.net.SentWith(kLatency);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Wire::GetU64(sent[0].payload.data() + 10), 0x0102030405060708ull);
  m.h.hub->OnLatencyControl(nullptr, 0, 1);
  // The buffer does hold a complete ping, but the size given covers only the length byte, so the
  // hub must not read on to the kind.
  m.h.hub->OnLatencyControl(ping.data(), 1, 1);
  EXPECT_EQ(m.h.net.SentWith(kLatency).size(), 1u) << "too short: ignored";
}

TEST(SharedTransportMessagesTest, MeasurementsAreRecordedAndLoggedWithTheirVerdict) {
  Testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool storePath;
    const char* log;  // null: nothing logged, nothing recorded
  };
  // Thirty samples are enough and 29 are rejected, yet a rejected measurement is still logged. One
  // whose length byte or received bytes fall short of the full 11 leaves no trace at all. The edge
  // is logged both as sent and as its bucket, 700 falling into 720.
  const Case cases[] = {
      {"saved", Measurement(11, 1080, 2997, 95, 40, 7), true,
       "[latency] measured edge=1080 bucket=1080 fps=29.97 ms=95 samples=40 spread=7 "
       "(applies at next sequence open)"},
      {"kept in memory", Measurement(11, 700, 6000, 120, 30, 0), false,
       "[latency] measured edge=700 bucket=720 fps=60.00 ms=120 samples=30 spread=0 "
       "(applies at next sequence open, NOT saved to disk)"},
      {"too few samples", Measurement(11, 2160, 2400, 80, 29, 3), true,
       "[latency] measured edge=2160 bucket=2160 fps=24.00 ms=80 samples=29 spread=3 "
       "(rejected)"},
      {"length byte 10", Measurement(10, 1080, 2997, 95, 40, 7), true, nullptr},
      {"length byte 255 with the spread cut off", Cut(Measurement(255, 1080, 2997, 95, 40, 7), 2),
       true, nullptr},
  };
  for (const Case& c : cases) {
    OsLog::CaptureSink logs;
    MessageHub m;
    // A file per case keeps the check that nothing was written from seeing the file of an earlier
    // case.
    const std::filesystem::path store = dir.Path() / (std::string(c.name) + ".txt");
    if (c.storePath) m.h.latency.SetStorePath(store);
    // Taken before the delivery, so the cases that record nothing can show that the estimate for
    // this same edge and rate did not move.
    const auto before = m.h.latency.Lookup(1080, 29.97);
    m.Deliver(kLatency, c.payload);
    EXPECT_TRUE(m.h.net.Sent().empty()) << c.name << ": a measurement gets no reply";
    EXPECT_TRUE(m.instance.Calls().empty()) << c.name;
    if (c.log == nullptr) {
      EXPECT_FALSE(logs.Contains("[latency]")) << c.name;
      EXPECT_EQ(m.h.latency.Lookup(1080, 29.97).ms, before.ms) << c.name;
      EXPECT_FALSE(std::filesystem::exists(store)) << c.name;
      continue;
    }
    EXPECT_EQ(logs.Count(c.log, "shared"), 1u) << c.log;
  }

  // The recorded value is what the store hands out afterwards.
  MessageHub m;
  m.h.latency.SetStorePath(dir.Path() / "lookup.txt");
  m.Deliver(kLatency, Measurement(11, 1080, 2997, 95, 40, 7));
  // The rate travels as 2997 hundredths and is looked up as 29.97.
  const auto estimate = m.h.latency.Lookup(1080, 29.97);
  EXPECT_EQ(estimate.ms, 95);
  EXPECT_EQ(estimate.source, OutputLatency::kSourceMeasured);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "lookup.txt"));
}

TEST(SharedTransportMessagesTest, ScreenSyncIsAnsweredOnlyWithLatencyDiagnosticsOn) {
  struct Case {
    const char* name;
    bool diagnostics;
    std::vector<uint8_t> payload;
    bool answered;
  };
  const std::string probe = "screen-sync n=3 p1=5";
  // The probe is 20 characters long. Whatever the hub does not answer itself, be it other text, a
  // cut-off marker or a real probe with diagnostics off, must reach the instances with its bytes
  // unchanged.
  const Case cases[] = {
      {"diagnostics on", true, Text(static_cast<uint8_t>(probe.size()), probe), true},
      {"diagnostics off", false, Text(static_cast<uint8_t>(probe.size()), probe), false},
      {"length byte 255 over the same text", true, Text(255, probe), true},
      {"not a probe", true, Text(11, "hello there"), false},
      {"a self-test marker", true, Text(12, "FIXTEST P1.1"), false},
      {"an empty marker", true, {0}, false},
      {"length byte 255, one byte arrived", true, {255, 's'}, false},
  };
  for (const Case& c : cases) {
    MessageHub m;
    m.h.diagnostics = c.diagnostics;
    // Read from the steady clock rather than PtsClock, because h2 has to be comparable with that
    // clock's own microseconds.
    const uint64_t before =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    m.Deliver(kTestMarker, c.payload);
    const std::vector<SentControl> sent = m.h.net.Sent();
    if (!c.answered) {
      EXPECT_TRUE(sent.empty()) << c.name;
      EXPECT_EQ(m.instance.Calls(),
                (std::vector<Testing::InstanceCall>{ControlCall(kTestMarker, c.payload)}))
          << c.name << ": goes on to the instances as a test marker";
      continue;
    }
    EXPECT_TRUE(m.instance.Calls().empty()) << c.name;
    ASSERT_EQ(sent.size(), 1u) << c.name;
    ASSERT_EQ(sent[0].opcode, kTestMarker);
    const std::vector<uint8_t>& reply = sent[0].payload;
    ASSERT_FALSE(reply.empty());
    // The length byte counts the text without itself.
    ASSERT_EQ(reply[0], reply.size() - 1) << c.name;
    const std::string text(reply.begin() + 1, reply.end());
    unsigned n = 0;
    unsigned long long p1 = 0, h2 = 0, h3 = 0;
    // sscanf returns 4 only if the fixed text and all four numbers match in this order. The
    // phone's n and p1 must come back as sent.
    ASSERT_EQ(
        std::sscanf(text.c_str(), "screen-sync n=%u p1=%llu h2=%llu h3=%llu", &n, &p1, &h2, &h3), 4)
        << text;
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(p1, 5u);
    EXPECT_LE(before, h2) << "the steady clock's own microseconds";
    EXPECT_LE(h2, h3);
  }
}

TEST(SharedTransportMessagesTest, TransportCommandsTryTheBridgeThenTheirKey) {
  const char* const keys[] = {
      "PostPlayPause",   "PostStepForward",  "PostStepBack", "PostStepForwardBig",
      "PostStepBackBig", "PostGotoStart",    "PostGotoEnd",  "PostShuttleLeft",
      "PostShuttleStop", "PostShuttleRight",
  };
  for (bool bridge : {false, true}) {
    MessageHub m;
    m.h.transport.bridgeCarriesOut = bridge;
    std::vector<std::string> expected;
    // Opcode 0x20 + op maps to keys[op], so 0x29 is PostShuttleRight. The bridge is asked first
    // each time and the key follows only when it declines: ten calls with the bridge, twenty
    // without.
    for (uint8_t op = 0; op < 10; ++op) {
      m.Deliver(static_cast<uint8_t>(0x20 + op));
      expected.push_back("bridge " + std::to_string(op));
      if (!bridge) expected.emplace_back(keys[op]);
    }
    EXPECT_EQ(m.h.transport.Calls(), expected) << "bridge answers " << bridge;
    EXPECT_TRUE(m.instance.Calls().empty()) << "transport commands never reach the instances";
    EXPECT_TRUE(m.h.net.Sent().empty()) << "the phone gets no answer either way";
  }
}

TEST(SharedTransportMessagesTest, EveryOtherMessageGoesToTheInstances) {
  MessageHub m;
  // The list is both the script and the expected result, so order and payloads are checked
  // together. 0x1F and 0x2A lie just outside the transport range, and 0x41 sits between the test
  // marker and latency opcodes.
  const std::vector<Testing::InstanceCall> expected = {
      ControlCall(0x01), ControlCall(0x05, {1}), ControlCall(0x13, {2, 'v', 't'}),
      ControlCall(0x1F), ControlCall(0x2A),      ControlCall(0x41, {0}),
  };
  for (const Testing::InstanceCall& call : expected) m.Deliver(call.opcode, call.payload);
  EXPECT_EQ(m.instance.Calls(), expected);
  EXPECT_TRUE(m.h.transport.Calls().empty());
  EXPECT_TRUE(m.h.services.Calls().empty());
}

TEST(SharedTransportMessagesTest, WithoutAPhoneTheAnswersGoNowhere) {
  MessageHub m;
  // The constructor has already promoted a phone, so it is taken away again here.
  m.h.net.peerKnown.store(false);
  m.Deliver(kUpdateRequest);
  m.Deliver(kLatency, Ping(9, 8));
  EXPECT_TRUE(m.h.net.Sent().empty());
  EXPECT_EQ(m.h.services.Calls().size(), 2u) << "the window opens all the same";
}

TEST(SharedTransportMessagesTest, TheProcessServicesStandInUntilInstalled) {
  OsLog::CaptureSink logs;
  IHubServices& stand_in = IHubServices::Default();
  // The installed services are shared by the whole process, so this holds only if no earlier test
  // left its own in place.
  EXPECT_EQ(&IHubServices::Process(), &stand_in);
  EXPECT_FALSE(stand_in.GetUpdateStatus().ready);
  stand_in.OpenSetupDialog(nullptr);
  stand_in.ShowUpdatePrompt();
  EXPECT_EQ(logs.Count("setup window not built in: OpenSetupDialog does nothing", "shared"), 1u);
  EXPECT_EQ(logs.Count("update prompt not built in: ShowUpdatePrompt does nothing", "shared"), 1u);

  Testing::HubServicesProbe probe;
  IHubServices::Install(&probe);
  EXPECT_EQ(&IHubServices::Process(), &probe);
  {
    // A hub without services of its own asks the process's at each request.
    Testing::FakeNet net;
    // No services are set in the options, which makes the hub fall back to the installed ones. The
    // fake net is declared before the hub and so outlives it.
    SharedTransport::Options options;
    options.server = Testing::FakeControlServer::Over(net);
    options.probeNetworkFlags = [](const std::string&) { return uint8_t{0}; };
    SharedTransport hub(std::move(options));
    net.peerKnown.store(true);
    hub.OnControl(kUpdateRequest, nullptr, 0);
    EXPECT_EQ(probe.Calls(),
              (std::vector<std::string>{"GetUpdateStatus", "OpenSetupDialog(null)"}));
  }
  IHubServices::Install(nullptr);
  EXPECT_EQ(&IHubServices::Process(), &stand_in);
}

TEST(SharedTransportMessagesTest, KeyOperationsServeExactlyTheTransportOpcodes) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int opcode = 0; opcode < 256; ++opcode) {
    const auto op = KeyOperationForOpcode(static_cast<uint8_t>(opcode));
    EXPECT_EQ(op.has_value(), opcode >= 0x20 && opcode <= 0x29) << opcode;
  }
  // The loop only shows that an operation exists, so the two ends of the range are pinned to their
  // values here.
  EXPECT_EQ(KeyOperationForOpcode(0x20), KeyOperation::PlayPause);
  EXPECT_EQ(KeyOperationForOpcode(0x29), KeyOperation::ShuttleRight);
}

}  // namespace
}  // namespace Glasswing
