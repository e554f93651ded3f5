// The instance's control handling against a hub over a fake control server: what each phone
// message does to the acknowledgements sent, the encoder, the hub's settings cache and the pacing
// rate; the settings snapshot; engine switches; the adaptive bitrate; the announcements and their
// de-duplication; the new-phone sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "encode/AutoBitrate.h"
#include "oslog/OsLog.h"
#include "transmit/HostPlatform.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/ControlProbe.h"
#include "transmit/tests/InstanceHarness.h"

namespace Glasswing {
namespace {

using Testing::InstanceHarness;
using Testing::ProbeFactory;
using Testing::SentControl;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// At 254,016,000,000 ticks a second, one frame at 60 fps lasts kTps / 60 = 4,233,600,000 ticks,
// with no remainder, so the instance reports exactly 60.
constexpr int64_t kTps = 254'016'000'000;
// An acknowledgement is this opcode with a one-byte payload: the opcode of the message being
// acknowledged.
constexpr uint8_t kAck = 0x0F;

// The bytes alone, without a length. Messages that count their text need the length byte put in
// front, as in Concat({{5}, Text("hello")}).
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in the order given. A part such as {5} is a single byte with that value, not
// five bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Drives one instance by calling its control handler directly, then reads the effects from three
// places: the messages recorded by the fake control server, the call log of the probe encoder, and
// the hub's settings cache and pacer. The instance is given pointers to the hub and the clock, so
// it is taken down first, while the harness still exists.
class ControlFixture : public ::testing::Test {
 protected:
  ~ControlFixture() override { instance.reset(); }

  // A registered instance with a promoted phone (as far as sends go) and its encoder configured at
  // 1920x1080, 150 Mbit/s, at the host's 60 fps; nothing recorded yet.
  TransmitInstance& Ready(TransmitInstance::ControlHooks hooks = {}) {
    // Acknowledgements and announcements reach the recorded list only while a phone is known; a
    // test that wants none has to switch this off again after Ready.
    h.PhoneKnown(true);
    TransmitInstance::Options options;
    options.hub = h.hub.hub.get();
    options.clock = &h.clock;
    options.encoderFactory = encoders.Default();
    // A test's own hooks are kept. Only a missing engine factory is filled in, so that an engine
    // switch gives a probe encoder with a log and not a real one.
    if (!hooks.engineFactory) hooks.engineFactory = encoders.Engines();
    options.control = std::move(hooks);
    instance = std::make_unique<TransmitInstance>(h.host.BasicSuite(), std::move(options));
    // The full bitrate expected by the Auto cases depends on this rate, so it is set and checked
    // before the encoder is configured.
    instance->SetVideoFrameRate(kTps / 60);
    EXPECT_EQ(instance->FrameRate(), 60);
    EXPECT_TRUE(instance->Pipeline()->Configure(1920, 1080, 150'000'000, 60));
    // The newest encoder, not number 0, because a test may call Ready more than once. Clearing
    // drops the calls made during set-up, so the exact comparisons in the tests see only what
    // their own messages caused.
    Encoder(encoders.Created() - 1).Clear();
    h.hub.net.ClearSent();
    return *instance;
  }

  // Encoders are numbered in order of creation: 0 is the default one from the first Ready, and
  // each engine switch that builds an encoder adds the next number. The log can still be read
  // after its encoder was shut down, which the switch tests rely on.
  Testing::ProbeLog& Encoder(size_t index) { return *encoders.Log(index); }
  std::vector<SentControl> Sent() const { return h.hub.net.Sent(); }
  // The opcodes acknowledged, in sending order. An acknowledgement whose payload is not exactly
  // one byte fails the test here, whichever test asked.
  Bytes AckedOpcodes() const {
    Bytes out;
    for (const SentControl& s : h.hub.net.SentWith(kAck)) {
      EXPECT_EQ(s.payload.size(), 1u);
      if (!s.payload.empty()) out.push_back(s.payload[0]);
    }
    return out;
  }
  // Every message counts here, not only acknowledgements, so comparing this list also shows that
  // nothing else was sent.
  Bytes SentOpcodes() const {
    Bytes out;
    for (const SentControl& s : Sent()) out.push_back(s.opcode);
    return out;
  }
  // An empty payload is handed over as a null pointer with size 0, so the rows with an empty
  // payload also check that the handler does not read through it. The call runs on the test's own
  // thread, and the results are checked as soon as it returns.
  void Deliver(uint8_t opcode, const Bytes& payload) {
    instance->OnControlEvent(opcode, payload.empty() ? nullptr : payload.data(), payload.size());
  }
  ClientSettingsSnapshot Settings() const { return h.hub.hub->GetClientSettings(); }
  uint32_t Pacing() { return h.hub.hub->GetPacer().Bitrate(); }
  // Uses the size and frame rate that Ready configures; if those change, this has to change with
  // them.
  uint32_t Full1080p60(int gop, bool h264) const {
    return AutoBitrate::FullBitrateFor(1920, 1080, 60, gop, h264);
  }

  OsLog::CaptureSink log;
  InstanceHarness h;
  ProbeFactory encoders;
  // Declared last so that it is also destroyed first among the members, before the encoder logs,
  // the harness and the log sink it works with.
  std::unique_ptr<TransmitInstance> instance;
};

// ---- One message at a time ----

struct MessageCase {
  const char* name;
  uint8_t opcode;
  Bytes payload;
  Bytes acks;          // opcodes acknowledged, in order (the only messages sent)
  Calls encoderCalls;  // what reached the encoder, in order
  // Called for each row without a null check, so a row that expects no change must name Untouched
  // and may not leave this empty.
  std::function<void(const ClientSettingsSnapshot&)> settings;  // the hub's cache afterwards
  // The distinction matters for rows that expect 300 Mbit/s: they state that the message set the
  // rate, whereas nullopt compares with whatever the rate was before the message.
  std::optional<uint32_t> pacing;  // the pacer's rate afterwards; nullopt = left alone
  const char* logged = nullptr;
};

// GoogleTest finds this by its name and prints the row's name in a failure, instead of a dump of
// the struct's bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// Each test has a hub of its own, so a cache that is still unset means this message wrote nothing
// to it.
void Untouched(const ClientSettingsSnapshot& s) { EXPECT_FALSE(s.cached); }

class MessageTable : public ControlFixture, public ::testing::WithParamInterface<MessageCase> {};

// Checks one row from all sides: what was sent, what reached the encoder, what the hub cached, how
// fast the pacer runs and what was logged. A side effect that the row does not mention therefore
// fails it, except for extra log lines.
TEST_P(MessageTable, AcknowledgementsEncoderHubAndPacing) {
  const MessageCase& c = GetParam();
  Ready();
  const uint32_t pacingBefore = Pacing();
  Deliver(c.opcode, c.payload);

  // The whole list of sent messages must be as many acknowledgements as the row has, so any other
  // message fails here; the next check compares which opcodes they name.
  EXPECT_EQ(SentOpcodes(), Bytes(c.acks.size(), kAck));
  EXPECT_EQ(AckedOpcodes(), c.acks);
  EXPECT_EQ(Encoder(0).Calls(), c.encoderCalls);
  c.settings(Settings());
  EXPECT_EQ(Pacing(), c.pacing.value_or(pacingBefore));
  if (c.logged != nullptr) {
    EXPECT_TRUE(log.Contains(c.logged, "transmit")) << c.logged;
  }
}

// All-intra (GOP 1) HEVC is what the encoder runs when the Auto row arrives. It has to stand
// before kMessages, which reads it while the table is being built.
const uint32_t kFullAllIntraHevc = AutoBitrate::FullBitrateFor(1920, 1080, 60, 1, false);

// Some rules run through the rows. A setting whose payload is too short is still acknowledged, but
// changes neither the encoder nor the cache. Of the retired opcodes only 0x02 and 0x0B are
// acknowledged. Numbers of two bytes come low byte first, so {0x38, 0x04} is 0x0438 = 1080.
// Bitrate modes pace at twice the encoder's bitrate but at no less than 300 Mbit/s.
const MessageCase kMessages[] = {
    {"RequestIdr",
     0x01,
     {},
     {},
     {"RequestKeyframe"},
     Untouched,
     {},
     "control: IDR requested by client"},
    {"RetiredSetBitrate",
     0x02,
     {0x10, 0x20, 0x30, 0x40},
     {0x02},
     {},
     Untouched,
     {},
     "control: retired opcode 0x02 (SetBitrate) — ignored"},
    {"OldReceiverReport", 0x03, Bytes(12, 7), {}, {}, Untouched, {}},
    {"GopAllIntra",
     0x04,
     {0},
     {0x04},
     {"SetGopMode(1)"},
     [](const auto& s) {
       // The cache holds both the phone's own mode number and the GOP length it led to; the
       // encoder is given only the length.
       EXPECT_EQ(s.gopMode, 0);
       EXPECT_EQ(s.gopSize, 1);
     },
     {},
     "[Zivideve] Step 1 GOP applied: All-Intra (gopSize=1)"},
    {"GopShort",
     0x04,
     {1},
     {0x04},
     {"SetGopMode(5)"},
     [](const auto& s) {
       EXPECT_EQ(s.gopMode, 1);
       EXPECT_EQ(s.gopSize, 5);
     },
     {},
     "Short-GOP (gopSize=5)"},
    {"GopAutoIsRetired",
     0x04,
     {2},
     {0x04},
     {},
     [](const auto& s) {
       // The retired mode is cached as the phone sent it, with size 0, while the encoder gets no
       // call and stays at its GOP of 1.
       EXPECT_EQ(s.gopMode, 2);
       EXPECT_EQ(s.gopSize, 0);
     },
     {},
     "control: SetGopMode AUTO is retired — keeping current=1"},
    {"GopLong",
     0x04,
     {3},
     {0x04},
     {"SetGopMode(600)"},
     [](const auto& s) { EXPECT_EQ(s.gopSize, 600); },
     {},
     "Long-GOP (gopSize=600)"},
    {"GopUnknownFallsBack",
     0x04,
     {7},
     {0x04},
     {"SetGopMode(1)"},
     [](const auto& s) {
       // The unknown number is cached unchanged; only the size falls back to 1. The codec rows
       // differ: there an unknown 2 is cached as 0.
       EXPECT_EQ(s.gopMode, 7);
       EXPECT_EQ(s.gopSize, 1);
     },
     {},
     "?-fallback-AllIntra (gopSize=1)"},
    {"GopEmptyIsStillAcknowledged", 0x04, {}, {0x04}, {}, Untouched, {}},
    {"CodecH264",
     0x05,
     {1},
     {0x05},
     {"SetCodec(H264)"},
     [](const auto& s) { EXPECT_EQ(s.codec, 1); },
     {},
     "control: SetCodec H264"},
    {"CodecZeroIsHevc",
     0x05,
     {0},
     {0x05},
     {"SetCodec(HEVC)"},
     [](const auto& s) { EXPECT_EQ(s.codec, 0); },
     {},
     "control: SetCodec HEVC"},
    {"CodecTwoIsHevc",
     0x05,
     {2},
     {0x05},
     {"SetCodec(HEVC)"},
     [](const auto& s) { EXPECT_EQ(s.codec, 0); },
     {}},
    {"CodecEmpty", 0x05, {}, {0x05}, {}, Untouched, {}},
    {"MaxResolution1080",
     0x07,
     {0x38, 0x04},
     {0x07},
     {},
     [](const auto& s) { EXPECT_EQ(s.maxShortSide, 1080); },
     {},
     "[dx] control: SetMaxResolution shortSideCap=1080 (was=0, 0=Auto)"},
    {"MaxResolutionShort", 0x07, {0x38}, {0x07}, {}, Untouched, {}},
    {"ModeQualityCapsAt100",
     0x08,
     {1, 150},
     {0x08},
     {"SetRateControlMode(Quality,1.00)"},
     [](const auto& s) {
       // 150 is cut to 100 before it is cached, and the encoder receives the same value as a
       // fraction, 1.00.
       EXPECT_EQ(s.rateMode, 1);
       EXPECT_EQ(s.rateValue, 100);
     },
     652'800'000u,
     "control: SetEncoderMode Quality q=100%"},
    {"ModeVbr",
     0x08,
     {2, 50},
     {0x08},
     {"SetRateControlMode(VBR,0.50)"},
     [](const auto& s) {
       EXPECT_EQ(s.rateMode, 2);
       EXPECT_EQ(s.rateValue, 50);
     },
     652'800'000u,
     "control: SetEncoderMode VBR q=50%"},
    {"ModeBitrateAt150Mbps",
     0x08,
     {0, 50},
     {0x08},
     {"SetRateControlMode(Bitrate,0.50)"},
     [](const auto& s) {
       // Twice the 150 Mbit/s from Ready is 300 Mbit/s, which is also the lowest rate for this
       // mode. The rate test further down separates the two.
       EXPECT_EQ(s.rateMode, 0);
       EXPECT_EQ(s.rateValue, 50);
     },
     300'000'000u,
     "control: SetEncoderMode Bitrate q=50%"},
    {"ModeUnknownIsBitrate",
     0x08,
     {9, 20},
     {0x08},
     {"SetRateControlMode(Bitrate,0.20)"},
     [](const auto& s) {
       // Here the unknown mode 9 is cached as 0, the mode that was applied, and not as the number
       // the phone sent.
       EXPECT_EQ(s.rateMode, 0);
       EXPECT_EQ(s.rateValue, 20);
     },
     300'000'000u},
    {"ModeAutoTurnsTheControllerOn",
     0x08,
     {3, 80},
     {0x08},
     {"SetRateControlMode(Bitrate,0.80)", "SetBitrate(" + std::to_string(kFullAllIntraHevc) + ")"},
     [](const auto& s) {
       // The encoder has no Auto mode of its own: it is put in Bitrate mode and then given the
       // full bitrate. Only the cache keeps the 3 that tells Auto from plain Bitrate.
       EXPECT_EQ(s.rateMode, 3);
       EXPECT_EQ(s.rateValue, 80);
     },
     std::max(300'000'000u, 2 * kFullAllIntraHevc),
     "control: SetEncoderMode Auto q=80%"},
    {"ModeShort", 0x08, {3}, {0x08}, {}, Untouched, {}},
    {"RetiredAutoMode",
     0x0A,
     {1},
     {},
     {},
     Untouched,
     {},
     "control: retired opcode 0x0A (SetAutoMode) — ignored"},
    {"RetiredHardFrameCap",
     0x0B,
     {1, 2, 3, 4},
     {0x0B},
     {},
     Untouched,
     {},
     "control: retired opcode 0x0B (SetHardFrameCap) — ignored"},
    {"RetiredCongestionController",
     0x0C,
     {1},
     {},
     {},
     Untouched,
     {},
     "control: retired opcode 0x0C (SetCongestionController) — ignored"},
    {"ReceiverReportOutsideAuto", 0x0E, Bytes(32, 1), {}, {}, Untouched, {}},
    {"RetiredPlaybackPrefer",
     0x10,
     {1},
     {},
     {},
     Untouched,
     {},
     "control: retired opcode 0x10 (SetPlaybackPrefer) — ignored"},
    {"RetiredSetMode", 0x11, {1}, {}, {}, Untouched, {}, "control: retired opcode 0x11 — ignored"},
    {"RetiredMaxLatency",
     0x12,
     {1, 2},
     {},
     {},
     Untouched,
     {},
     "control: retired opcode 0x12 — ignored"},
    {"RetiredTelemetry",
     0x14,
     {2, 1, 2},
     {},
     {},
     Untouched,
     {},
     "control: retired opcode 0x14 — ignored"},
    {"RetiredTransitionMode",
     0x15,
     {1},
     {},
     {},
     Untouched,
     {},
     "control: retired opcode 0x15 — ignored"},
    {"RetiredFullQualityWhenPaused",
     0x19,
     {1},
     {},
     {},
     Untouched,
     {},
     "control: retired opcode 0x19 — ignored"},
    {"EngineEmpty", 0x13, {}, {0x13}, {}, Untouched, {}},
    {"EngineLegacyByte",
     0x13,
     {2},
     {0x13},
     {},
     Untouched,
     {},
     "control: SetEncoderEngine (legacy 1B) — treating as 'auto' no-op"},
    {"EngineMalformed",
     0x13,
     {9, 'a', 'b'},
     {0x13},
     {},
     Untouched,
     {},
     "control: SetEncoderEngine malformed (idLen=9 payloadLen=3)"},
    {"TestMarkerText", 0x40, Concat({{5}, Text("hello")}), {}, {}, Untouched, {}, "[TEST] hello"},
    {"TestMarkerTextIsEscaped",
     0x40,
     Concat({{12}, Text("hi\n[TEST] ok")}),
     {},
     {},
     Untouched,
     {},
     "[TEST] hi\\n[TEST] ok"},
    {"Unhandled", 0x55, {}, {}, {}, Untouched, {}, "control: unhandled opcode 0x55"},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Control, MessageTable, ::testing::ValuesIn(kMessages),
                         [](const ::testing::TestParamInfo<MessageCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(ControlFixture, WithoutAPhoneSettingsAreCachedButAcknowledgementsGoNowhere) {
  Ready();
  // Has to come after Ready, which makes the phone known.
  h.PhoneKnown(false);
  Deliver(0x05, {1});
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Settings().codec, 1);
  EXPECT_EQ(Encoder(0).Calls(), (Calls{"SetCodec(H264)"}));
}

// ---- Rate-control mode and the adaptive bitrate ----

Bytes Report(uint16_t windowMs, uint32_t bytes) {
  // Builds a 32-byte receiver report with its numbers low byte first: the window in bytes 4 and 5,
  // the byte count in 8 to 11. Report(500, 1'000'000) puts F4 01 at 4 and 40 42 0F 00 at 8; what
  // is not set stays 0.
  Bytes r(32, 0);
  r[4] = static_cast<uint8_t>(windowMs);
  r[5] = static_cast<uint8_t>(windowMs >> 8);
  for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(bytes >> (8 * i));
  r[12] = 200;  // packets received
  return r;
}

// Follows the encoder's bitrate into Auto, through reports and out again. The log is cleared
// before each step, so each comparison shows only the calls of that step.
TEST_F(ControlFixture, AutoModeLetsReportsDriveTheEncoderAndLeavingItRestoresTheBitrate) {
  Ready();
  instance->Start();  // only an active instance publishes to the hub
  Deliver(0x08, {3, 80});
  ASSERT_TRUE(instance->AutoBitrateOn());
  const uint32_t full = Full1080p60(1, false);
  Encoder(0).Clear();

  // The controller starts at the ceiling; the encoder is already there, so nothing is set.
  Deliver(0x0E, Report(500, 1'000'000));
  EXPECT_EQ(Encoder(0).Calls(), Calls{});
  EXPECT_EQ(h.hub.hub->CurrentNetworkHealth().autoBitrate, full);
  EXPECT_EQ(h.hub.hub->CurrentNetworkHealth().fullBitrate, full);

  // A reconfigure put the encoder back at 150 Mbit/s: the next report brings it to the controller.
  instance->Pipeline()->SetBitrate(150'000'000);
  // Removes the test's own SetBitrate from the log, so the next comparison holds only what the
  // report causes.
  Encoder(0).Clear();
  Deliver(0x0E, Report(500, 1'000'000));
  EXPECT_EQ(Encoder(0).Calls(), (Calls{"SetBitrate(" + std::to_string(full) + ")"}));

  // Too short a report, or none while the encoder is not ready, changes nothing.
  instance->Pipeline()->SetBitrate(150'000'000);
  Encoder(0).Clear();
  Bytes shortReport = Report(500, 1);
  // One byte short, 31 instead of 32. The encoder was just put back at 150 Mbit/s, where an
  // accepted report would bring a SetBitrate as it did above, so an empty log means the report was
  // dropped.
  shortReport.pop_back();
  Deliver(0x0E, shortReport);
  EXPECT_EQ(Encoder(0).Calls(), Calls{});

  // Out of Auto: the manual bitrate, and the hub's published values cleared.
  Deliver(0x08, {0, 80});
  // The manual bitrate is set on leaving Auto although the encoder already stands at 150 Mbit/s
  // here. The hub's two values go back to 0, so that nobody reads a controller's rate that no
  // longer applies.
  EXPECT_FALSE(instance->AutoBitrateOn());
  EXPECT_EQ(Encoder(0).Calls(),
            (Calls{"SetRateControlMode(Bitrate,0.80)", "SetBitrate(150000000)"}));
  EXPECT_EQ(h.hub.hub->CurrentNetworkHealth().autoBitrate, 0u);
  EXPECT_EQ(h.hub.hub->CurrentNetworkHealth().fullBitrate, 0u);
  EXPECT_EQ(Pacing(), 300'000'000u);

  // Reports outside Auto do not reach the controller.
  Encoder(0).Clear();
  Deliver(0x0E, Report(500, 1'000'000));
  EXPECT_EQ(Encoder(0).Calls(), Calls{});
}

TEST_F(ControlFixture, AutoTwiceDoesNotResetTheControllerAndBitrateModeTwiceSetsNothing) {
  Ready();
  Deliver(0x08, {0, 50});
  // The instance was not in Auto, so there is no manual bitrate to restore and only the mode and
  // its value reach the encoder.
  EXPECT_EQ(Encoder(0).Calls(), (Calls{"SetRateControlMode(Bitrate,0.50)"}));
  Encoder(0).Clear();
  Deliver(0x08, {3, 50});
  Deliver(0x08, {3, 60});
  // SetBitrate only on the way into Auto.
  const Calls calls = Encoder(0).Calls();
  // The three calls are the mode with 0.50, the full bitrate, and the mode with 0.60. If the
  // second Auto message reset the controller, a further SetBitrate would make it four.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], "SetRateControlMode(Bitrate,0.60)");
}

// Shows both sides of the pacing rule: 2 x 200 = 400 Mbit/s is used as it is, while 2 x 100 = 200
// Mbit/s lies under the minimum and becomes 300. The mode message is delivered after each bitrate
// change, and the rate is read after that.
TEST_F(ControlFixture, PacingFollowsTheEncoderBitrateOutsideQualityModes) {
  Ready();
  instance->Pipeline()->SetBitrate(200'000'000);
  Deliver(0x08, {0, 50});
  EXPECT_EQ(Pacing(), 400'000'000u);
  instance->Pipeline()->SetBitrate(100'000'000);
  Deliver(0x08, {0, 50});
  EXPECT_EQ(Pacing(), 300'000'000u);
}

// ---- Settings snapshot ----

TEST_F(ControlFixture, SnapshotReplaysItsFieldsAsAcknowledgedMessagesInOrder) {
  Ready();
  // The snapshot's layout: two bytes of resolution cap, low byte first (0x0438 = 1080), then
  // codec, GOP mode, rate mode, the length of the engine name and the name itself. "videotoolbox"
  // has 12 letters.
  Deliver(0x18, Concat({{0x38, 0x04, 1, 1, 3, 12}, Text("videotoolbox")}));

  // The order matters beyond the acknowledgements: codec and GOP are applied before the rate mode,
  // so entering Auto already works out the full bitrate for H.264 with a GOP of 5, as the
  // encoder's calls below show.
  EXPECT_EQ(AckedOpcodes(), (Bytes{0x07, 0x05, 0x04, 0x08, 0x13}));
  // The first named engine rebuilds silently: no "Switching encoder..." for the phone.
  EXPECT_TRUE(h.hub.net.SentWith(0x37).empty());
  EXPECT_EQ(SentOpcodes(), Bytes(5, kAck));
  EXPECT_EQ(instance->MaxShortSide(), 1080);
  EXPECT_TRUE(instance->AutoBitrateOn());
  EXPECT_EQ(Encoder(0).Calls(),
            (Calls{"SetCodec(H264)", "SetGopMode(5)", "SetRateControlMode(Bitrate,0.70)",
                   "SetBitrate(" + std::to_string(Full1080p60(5, true)) + ")"}));
  const ClientSettingsSnapshot s = Settings();
  EXPECT_EQ(s.maxShortSide, 1080);
  EXPECT_EQ(s.codec, 1);
  EXPECT_EQ(s.gopMode, 1);
  EXPECT_EQ(s.rateMode, 3);
  // The snapshot has no byte for the rate value; 70 is what the instance uses in its place, seen
  // as 0.70 in the encoder's call.
  EXPECT_EQ(s.rateValue, 70);

  // The engine: a new encoder with the cached settings, the old one shut down.
  EXPECT_EQ(encoders.EnginesAsked(), (std::vector<std::string>{"videotoolbox"}));
  ASSERT_EQ(encoders.Created(), 2u);
  // This log was not cleared, so these are all the calls the new encoder has had: the cached
  // codec, GOP and rate mode are replayed to it, with no SetBitrate among them.
  EXPECT_EQ(Encoder(1).Calls(),
            (Calls{"SetCodec(H264)", "SetGopMode(5)", "SetRateControlMode(Bitrate,0.70)"}));
  EXPECT_EQ(Encoder(0).Shutdowns(), 1);
  EXPECT_EQ(instance->EngineId(), "videotoolbox");
  EXPECT_TRUE(log.Contains(
      "control: AppSettingsSnapshot resLimit=1080 codec=1 gop=1 rc=3 engine=videotoolbox"));
  EXPECT_TRUE(
      log.Contains("engine seed 'auto' → 'videotoolbox' — rebuilding to honor saved choice"));
}

TEST_F(ControlFixture, SnapshotWithoutAnEngineAndTooShortASnapshot) {
  Ready();
  // Six bytes are the shortest valid snapshot. The last one is the length of the engine name; 0
  // means no engine, so there is no 0x13 acknowledgement and no rebuild.
  Deliver(0x18, {0, 0, 0, 0, 1, 0});
  EXPECT_EQ(AckedOpcodes(), (Bytes{0x07, 0x05, 0x04, 0x08}));
  EXPECT_EQ(encoders.Created(), 1u);

  h.hub.net.ClearSent();
  // Without the length byte the snapshot is refused as a whole: not even the fields that are
  // present are applied or acknowledged.
  Deliver(0x18, {0, 0, 0, 0, 1});
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(log.Contains("control: AppSettingsSnapshot too short (5)"));

  // An engine cut short is dropped; the rest still applies.
  h.hub.net.ClearSent();
  // The cap is 0x02D0 = 720. The name claims 12 bytes but only the 5 of "video" follow, so the
  // engine is left out.
  Deliver(0x18, Concat({{0xD0, 0x02, 0, 0, 0, 12}, Text("video")}));
  EXPECT_EQ(AckedOpcodes(), (Bytes{0x07, 0x05, 0x04, 0x08}));
  EXPECT_EQ(instance->MaxShortSide(), 720);
}

// ---- Engine switch ----

TEST_F(ControlFixture, EngineSwitchesAnnounceThemselvesAfterTheFirst) {
  Ready();
  const Bytes x = Concat({{4}, Text("eng1")});
  Deliver(0x13, x);
  // Leaving the initial 'auto' for a first named engine is done silently; only later changes are
  // announced to the phone.
  EXPECT_TRUE(h.hub.net.SentWith(0x37).empty());
  Deliver(0x13, x);  // the same engine
  EXPECT_TRUE(log.Contains("engine switch: same id 'eng1' — no-op"));
  // The default encoder and the one for eng1; asking for eng1 a second time built nothing.
  EXPECT_EQ(encoders.Created(), 2u);

  h.hub.net.ClearSent();
  Deliver(0x13, Concat({{4}, Text("eng2")}));
  // The notice goes out before the acknowledgement. Its first byte, 20, is the length of the text
  // "Switching encoder...".
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], (SentControl{0x37, Concat({{20}, Text("Switching encoder...")})}));
  EXPECT_EQ(Sent()[1], (SentControl{kAck, {0x13}}));
  EXPECT_TRUE(log.Contains("engine switch: 'eng1' → 'eng2' — full refresh"));
  EXPECT_TRUE(log.Contains("engine switch: rebuilt pipeline with 'eng2'"));
  EXPECT_EQ(encoders.EnginesAsked(), (std::vector<std::string>{"eng1", "eng2"}));
  EXPECT_EQ(Encoder(1).Shutdowns(), 1);
  EXPECT_EQ(instance->EngineId(), "eng2");
}

TEST_F(ControlFixture, EngineSwitchFallsBackToTheDefaultEncoderThenKeepsThePipeline) {
  Ready();
  // Creating an encoder by name now fails while the default one still works, which leads to the
  // first of the two fallbacks.
  encoders.FailNamed(true);
  Deliver(0x13, Concat({{3}, Text("bad")}));
  EXPECT_TRUE(
      log.Contains("engine switch: CreateForEngine('bad') failed — falling back to default"));
  ASSERT_EQ(encoders.Created(), 2u);
  EXPECT_EQ(Encoder(1).engine, "");
  // The instance keeps the id the phone asked for, even though the default encoder does the work.
  EXPECT_EQ(instance->EngineId(), "bad");

  // Configures the fallback encoder and announces its description, so that the phone has a text
  // which the failed switch below then replaces with "Switching encoder...".
  ASSERT_TRUE(instance->Pipeline()->Configure(1280, 720, 150'000'000, 60));
  instance->SendEncoderInfoIfChanged();
  encoders.FailDefault(true);
  // Kept to show that the failed switch leaves the very same pipeline in place, not an equal new
  // one.
  const auto before = instance->Pipeline();
  h.hub.net.ClearSent();
  Deliver(0x13, Concat({{4}, Text("bad2")}));
  EXPECT_TRUE(log.Contains("engine switch: no encoder available — keeping current pipeline"));
  EXPECT_EQ(instance->Pipeline(), before);
  EXPECT_EQ(instance->EngineId(), "bad");
  EXPECT_EQ(AckedOpcodes(), Bytes{0x13});
  // The phone was told a switch was coming; the description it had goes to it again.
  instance->SendEncoderInfoIfChanged();
  const std::vector<SentControl> infos = h.hub.net.SentWith(0x37);
  // If the description still counted as sent, the second message would be suppressed and the phone
  // would go on showing "Switching encoder...".
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].payload, Concat({{20}, Text("Switching encoder...")}));
  EXPECT_EQ(infos[1].payload, Concat({{13}, Text("probe encoder")}));
}

TEST_F(ControlFixture, AfterASwitchTheNextFramesConfigureAndAnnounceTheNewPipeline) {
  TransmitInstance& inst = Ready();
  inst.Start();
  h.PushOne(inst, 640, 360, 1, 0, tmPlayMode_Playing);  // configures at 640x360, announces it
  ASSERT_EQ(h.hub.net.SentWith(0x06).size(), 1u);
  ASSERT_EQ(h.hub.net.SentWith(0x37).size(), 1u);
  Deliver(0x05, {1});
  Deliver(0x13, Concat({{4}, Text("eng1")}));
  Encoder(1).SetDescription("second engine");
  h.hub.net.ClearSent();

  h.clock.AdvanceMs(40);
  h.PushOne(inst, 640, 360, 2, 0, tmPlayMode_Playing);
  EXPECT_EQ(Encoder(1).Frames(), 1);
  // The new encoder's first frame is a keyframe: the phone cannot decode it from frames that the
  // old encoder made.
  EXPECT_EQ(Encoder(1).Keyframes(), 1);
  EXPECT_EQ(Encoder(1).Calls()[0], "SetCodec(H264)");
  // The committed source stayed, so no new kSourceChanged; stream and encoder information again.
  EXPECT_TRUE(h.hub.net.SentWith(0x16).empty());
  ASSERT_EQ(h.hub.net.SentWith(0x06).size(), 1u);
  EXPECT_EQ(h.hub.net.SentWith(0x37),
            (std::vector<SentControl>{{0x37, Concat({{13}, Text("second engine")})}}));
}

// Frames keep coming while the phone switches engines: each push uses the pipeline it copied,
// every replaced pipeline is shut down once, and the last one takes the frames (TSan watches).
TEST_F(ControlFixture, EngineSwitchesWhileTheHostPushes) {
  TransmitInstance& inst = Ready();
  inst.Start();
  // Both are shared with the host thread, which reads stop and counts in pushes each push that has
  // returned.
  std::atomic<bool> stop{false};
  std::atomic<int> pushes{0};
  std::thread host([&] {
    for (int i = 0; !stop.load(); ++i) {
      h.PushOne(inst, 320, 240, static_cast<uint8_t>(i), 0, tmPlayMode_Playing);
      h.clock.AdvanceMs(5);
      pushes.fetch_add(1);
    }
  });
  for (int i = 0; i < 8; ++i) {
    // A few pushes between switches, so that frames meet every pipeline.
    const int target = pushes.load() + 3;
    // The deadline only ends the wait. On a slow machine the switch then goes ahead with fewer
    // pushes in between, and the test does not fail for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pushes.load() < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    const std::string id = "engine" + std::to_string(i);
    Deliver(0x13, Concat({{static_cast<uint8_t>(id.size())}, Text(id)}));
  }
  stop.store(true);
  // Joined before the logs are read and before the push at the end, so the counts are final and
  // that push is the only one running.
  host.join();

  // One default encoder and eight engines. The loop stops before the last of them, number 8, which
  // is still in use and must not have been shut down.
  ASSERT_EQ(encoders.Created(), 9u);
  for (size_t i = 0; i + 1 < encoders.Created(); ++i) {
    EXPECT_EQ(Encoder(i).Shutdowns(), 1) << i;
  }
  EXPECT_EQ(Encoder(8).Shutdowns(), 0);
  EXPECT_EQ(instance->EngineId(), "engine7");
  const int before = Encoder(8).Frames();
  h.PushOne(inst, 320, 240, 1, 0, tmPlayMode_Playing);
  EXPECT_EQ(Encoder(8).Frames(), before + 1);
}

// ---- Announcements ----

TEST_F(ControlFixture, StreamInformationWaitsForACommittedSourceAndIsSentOncePerValue) {
  TransmitInstance& inst = Ready();
  inst.SendStreamInfoIfReady();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(
      log.Contains("[dx] SendStreamInfoIfReady: skip — source dims not yet committed "
                   "(sourceWHF=0/0/0, candWHF=0/0/0)"));

  inst.PromoteSource(1280, 720, 60);
  // kSourceChanged, then the stream information with the frame cap, then the description.
  const Bytes streamInfo = {0x00, 0x05, 0xD0, 0x02, 0x3C, 0x00, 0x20, 0x30, 0x05, 0x00};
  // The ten bytes, each number low byte first: 0x0500 = 1280, 0x02D0 = 720, 0x003C = 60 fps, and
  // the frame cap 0x00053020 = 340,000.
  inst.SendStreamInfoIfReady();
  ASSERT_EQ(h.hub.net.SentWith(0x06), (std::vector<SentControl>{{0x06, streamInfo}}));
  EXPECT_TRUE(log.Contains("SendControl: kStreamInfo w=1280 h=720 fps=60 cap=340000"));
  inst.SendStreamInfoIfReady();
  EXPECT_EQ(h.hub.net.SentWith(0x06).size(), 1u);

  // A failed send keeps the old values: the next chance sends again.
  inst.ResetSendDedup(false);
  // The remembered values were just cleared, so this call does try to send and fails for want of a
  // phone. Were the failure remembered as sent, the call after it would be suppressed and the
  // count would stay at 1.
  h.PhoneKnown(false);
  inst.SendStreamInfoIfReady();
  h.PhoneKnown(true);
  inst.SendStreamInfoIfReady();
  EXPECT_EQ(h.hub.net.SentWith(0x06).size(), 2u);
}

TEST_F(ControlFixture, StartingAgainAnnouncesTheStreamAndTheEncoderAgain) {
  TransmitInstance& inst = Ready();
  inst.Start();
  inst.PromoteSource(1280, 720, 60);
  inst.SendStreamInfoIfReady();
  inst.SendEncoderInfoIfChanged();
  inst.SendStreamInfoIfReady();  // once per value
  inst.SendEncoderInfoIfChanged();
  ASSERT_EQ(h.hub.net.SentWith(0x06).size(), 1u);
  ASSERT_EQ(h.hub.net.SentWith(0x37).size(), 1u);

  // The host stops and starts the instance: the same values are announced anew once the source is
  // committed again.
  inst.Stop();
  // A restart forgets both the committed source and what was already announced. Without the
  // second, the unchanged 1280x720 at 60 fps would count as sent and the phone would not hear of
  // it again.
  inst.Start();
  inst.SendStreamInfoIfReady();
  EXPECT_EQ(h.hub.net.SentWith(0x06).size(), 1u) << "no committed source yet";
  inst.PromoteSource(1280, 720, 60);
  inst.SendStreamInfoIfReady();
  inst.SendEncoderInfoIfChanged();
  EXPECT_EQ(h.hub.net.SentWith(0x06).size(), 2u);
  EXPECT_EQ(h.hub.net.SentWith(0x37).size(), 2u);
}

TEST_F(ControlFixture, ANewPhoneGetsNothingQueuedForThePreviousOne) {
  TransmitInstance& inst = Ready();
  inst.Start();
  Pacer& pacer = h.hub.hub->GetPacer();
  pacer.Stop();  // what is queued stays queued
  for (int i = 0; i < 3; ++i) {
    pacer.EnqueueVideoFrame(Pacer::Datagrams(1, Pacer::Datagram(64, 0)), true, &inst);
  }
  pacer.EnqueueAudioFrame(Pacer::Datagrams(1, Pacer::Datagram(32, 0)));
  // Shows that the frames really are queued. As the pacer is stopped, the zeros below can then
  // only come from the new phone's sequence, not from ordinary sending.
  ASSERT_EQ(pacer.GetBacklog().videoFrames, 3u);
  inst.OnNewClient(true);
  EXPECT_EQ(pacer.GetBacklog().videoFrames, 0u);
  EXPECT_EQ(pacer.GetBacklog().audioFrames, 0u);
  EXPECT_EQ(pacer.GetBacklog().queuedBytes, 0u);
}

TEST_F(ControlFixture, EncoderInformationFollowsTheDescriptionAndFeedsTheManualState) {
  TransmitInstance& inst = Ready();
  inst.SendEncoderInfoIfChanged();
  ASSERT_EQ(h.hub.net.SentWith(0x37),
            (std::vector<SentControl>{{0x37, Concat({{13}, Text("probe encoder")})}}));
  EXPECT_TRUE(log.Contains("SendControl: kEncoderInfo \"probe encoder\""));
  inst.SendEncoderInfoIfChanged();
  EXPECT_EQ(h.hub.net.SentWith(0x37).size(), 1u);

  // The same call that sends the description also publishes it, with codec and GOP class, for
  // others to read from the hub.
  SharedTransport::Phase6State state = h.hub.hub->GetPhase6State();
  EXPECT_TRUE(state.valid);
  EXPECT_EQ(state.encoderInfo, "probe encoder");
  EXPECT_EQ(state.isH264, 0);
  EXPECT_EQ(state.gopClass, 0);

  // Cut to 200 bytes.
  const std::string longText(230, 'd');
  Encoder(0).SetDescription(longText);
  inst.SendEncoderInfoIfChanged();
  // The new description has 230 characters. The length byte and the text must both say 200, or the
  // phone would read past or short of the text.
  ASSERT_EQ(h.hub.net.SentWith(0x37).size(), 2u);
  EXPECT_EQ(h.hub.net.SentWith(0x37)[1].payload, Concat({{200}, Text(longText.substr(0, 200))}));

  // A failed send keeps the last text; the next call tries again.
  Encoder(0).SetDescription("third");
  h.PhoneKnown(false);
  inst.SendEncoderInfoIfChanged();
  h.PhoneKnown(true);
  inst.SendEncoderInfoIfChanged();
  EXPECT_EQ(h.hub.net.SentWith(0x37).size(), 3u);

  // Codec, GOP class and the legacy engine byte go into the manual state.
  Deliver(0x05, {1});
  // The one-byte form carries no engine name, so it switches nothing; its value is only noted in
  // the manual state.
  Deliver(0x13, {4});
  Deliver(0x04, {1});
  state = h.hub.hub->GetPhase6State();
  EXPECT_EQ(state.isH264, 1);
  EXPECT_EQ(state.gopClass, 1);
  EXPECT_EQ(state.legacyEngine, 4);
  EXPECT_EQ(state.encoderInfo, "third");
  Deliver(0x04, {3});
  EXPECT_EQ(h.hub.hub->GetPhase6State().gopClass, 3);

  // An unconfigured encoder has no description: nothing is sent, "<empty>" is remembered.
  Encoder(0).SetDescription("");
  inst.SendEncoderInfoIfChanged();
  inst.SendEncoderInfoIfChanged();
  // Two calls give one log line and no message: the first remembers "<empty>", and the second
  // finds nothing changed.
  EXPECT_EQ(h.hub.net.SentWith(0x37).size(), 3u);
  EXPECT_EQ(log.Count("[dx] SendEncoderInfoIfChanged: skip — desc empty (encoder unconfigured?)"),
            1u);
  inst.PublishManualState();
  EXPECT_EQ(h.hub.hub->GetPhase6State().encoderInfo, "<empty>");
}

TEST_F(ControlFixture, HostPlatformAndEngineListPayloads) {
  Ready();
  ASSERT_TRUE(TransmitInstance::SendHostPlatform(*h.hub.hub));
  ASSERT_TRUE(TransmitInstance::SendEncoderEngineList(*h.hub.hub));
  // A machine whose processor cannot be determined counts as Intel, which is 1; Apple silicon is
  // 0.
  const uint8_t processor = ReadMachineIsArm64().value_or(false) ? 0 : 1;
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], (SentControl{0x36, {0, processor}}));
  // The leading 28 counts the bytes after it: the number of engines, two texts of 12 bytes with a
  // length byte each, and the closing 0, so 1 + 13 + 13 + 1. With the length byte itself that is
  // the 29 bytes in the log.
  EXPECT_EQ(
      Sent()[1],
      (SentControl{0x38,
                   Concat({{28, 1, 12}, Text("videotoolbox"), {12}, Text("VideoToolbox"), {0}})}));
  EXPECT_TRUE(log.Contains(std::string("SendControl: kHostPlatform macOS (") +
                           (processor == 0 ? "Apple silicon" : "Intel") + ")"));
  EXPECT_TRUE(log.Contains("SendControl: kEncoderEngineList 1 entries (29 B frame)"));
}

// ---- Test markers ----

TEST_F(ControlFixture, TestMarkersRouteTheirSelfTestIds) {
  struct Ran {
    SelfTestTarget target;
    std::string id;
  };
  std::vector<Ran> ran;
  TransmitInstance::ControlHooks hooks;
  // Stands in for the self-tests: it records where each id was routed, passes all but P6.1 and
  // fills in the text that the log line shows after the verdict.
  hooks.selfTests = [&](SelfTestTarget target, const std::string& id, std::string& out) {
    ran.push_back({target, id});
    out = "ran " + id;
    return id != "P6.1";
  };
  Ready(std::move(hooks));
  auto marker = [&](const std::string& text) {
    Deliver(0x40, Concat({{static_cast<uint8_t>(text.size())}, Text(text)}));
  };

  // The five texts probe the parsing. Line ends and tabs after the id are cut off, but a second
  // space before it stays part of the id, so " P3" goes to another target than "P3". The prefix is
  // matched by case, so "selftest P3" is just text for the log.
  marker("SELFTEST P3\r\n");
  marker("SELFTEST  P3");
  marker("SELFTEST P1.1");
  marker("SELFTEST P6.1\t");
  marker("selftest P3");
  Deliver(0x40, {});

  // Four runs: neither the lower-case text nor the empty marker starts one.
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[0].target, SelfTestTarget::InstanceDedup);
  EXPECT_EQ(ran[0].id, "P3");
  EXPECT_EQ(ran[1].target, SelfTestTarget::NetworkTransport);
  EXPECT_EQ(ran[1].id, " P3");
  EXPECT_EQ(ran[2].target, SelfTestTarget::EncoderPipeline);
  EXPECT_EQ(ran[3].target, SelfTestTarget::NetworkTransport);
  EXPECT_TRUE(log.Contains("[FIXTEST P3] PASS — ran P3"));
  EXPECT_TRUE(log.Contains("[FIXTEST P6.1] FAIL — ran P6.1"));
  EXPECT_TRUE(log.Contains("[TEST] selftest P3"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ControlFixture, WithoutARunnerTheBuiltInSelfTestsRun) {
  Ready();
  for (const std::string text : {"SELFTEST P3", "SELFTEST NH.1\n", "SELFTEST P0.2"}) {
    Deliver(0x40, Concat({{static_cast<uint8_t>(text.size())}, Text(text)}));
  }
  EXPECT_TRUE(log.Contains("[FIXTEST P3] PASS — concurrent dedup+frame stress: "));
  EXPECT_TRUE(
      log.Contains("[FIXTEST NH.1] PASS — round-trip ok, longer body ok, truncated "
                   "rejected, short body rejected"));
  // An unknown id is reported as a failure and not ignored, so a mistyped one shows up in the log.
  EXPECT_TRUE(log.Contains("[FIXTEST P0.2] FAIL — unknown self-test id 'P0.2'"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ControlFixture, ASelfTestThatThrowsIsReportedAsAFailure) {
  TransmitInstance::ControlHooks hooks;
  hooks.selfTests = [](SelfTestTarget, const std::string&, std::string&) -> bool {
    // The exception has to be caught while the marker is handled: if it left Deliver, the test
    // would fail before its check. Its text ends up in the FAIL line.
    throw std::runtime_error("no threads left");
  };
  Ready(std::move(hooks));
  const std::string text = "SELFTEST P0.3";
  Deliver(0x40, Concat({{static_cast<uint8_t>(text.size())}, Text(text)}));
  EXPECT_TRUE(
      log.Contains("[FIXTEST P0.3] FAIL — self-test stopped by an exception: no threads left"));
}

// ---- A new phone ----

TEST_F(ControlFixture, NewPhoneWhilePausedGetsTheAnnouncementsThenTheCachedKeyframe) {
  TransmitInstance& inst = Ready();
  inst.Start();
  // The pushed frame is what the new phone will be given, since a stopped host does not send
  // another by itself.
  h.PushOne(inst, 640, 360, 1, 0, tmPlayMode_Stopped);  // cached exactly: the host is stopped
  ASSERT_TRUE(inst.HasLatestCachedFrame());
  h.clock.AdvanceMs(2000);
  h.hub.net.ClearSent();
  const int framesBefore = Encoder(0).Frames();

  // Reaches the instance through the hub and not by a direct OnNewClient call, so it also checks
  // that Start registered the instance.
  h.hub.net.Promote();  // the hub runs every instance's new-client sequence

  Bytes mine;
  for (uint8_t op : SentOpcodes()) {
    if (op != 0x1A && op != 0x44) mine.push_back(op);  // the hub's own follow after the instances
  }
  // The order on the wire: host platform, audio state, engine list, encoder description, source
  // change, stream information.
  EXPECT_EQ(mine, (Bytes{0x36, 0x39, 0x38, 0x37, 0x16, 0x06}));
  EXPECT_EQ(Encoder(0).Frames(), framesBefore + 1);
  // One keyframe from the first push and one now. Together with the single extra frame this shows
  // that the cached frame was encoded again as a keyframe, which a phone without earlier frames
  // needs.
  EXPECT_EQ(Encoder(0).Keyframes(), 2);
  EXPECT_TRUE(log.Contains("new client — forcing IDR, re-pushing StreamInfo"));
  EXPECT_FALSE(log.Contains("new client nudge (initial frame)"));
}

TEST_F(ControlFixture, NewPhoneWithoutACachedFrameNudgesTheHost) {
  struct Case {
    // Whether the hook that tries the bridge reports success. The keyboard nudge is the fallback
    // and must run only when it does not, so the host is nudged once and not twice.
    bool bridgeAnswers;
    int keyNudges;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.bridgeAnswers);
    std::vector<uint8_t> bridged;
    int keys = 0;
    TransmitInstance::ControlHooks hooks;
    hooks.dispatchViaBridge = [&](uint8_t op) {
      bridged.push_back(op);
      return c.bridgeAnswers;
    };
    hooks.keyboardNudge = [&] { ++keys; };
    // The previous case's instance goes before the log is cleared, so that nothing it logs on its
    // way out counts for this case.
    instance.reset();
    log.Clear();
    TransmitInstance& inst = Ready(std::move(hooks));
    inst.Start();
    inst.OnNewClient(true);
    EXPECT_EQ(bridged, Bytes{10});
    EXPECT_EQ(keys, c.keyNudges);
    EXPECT_TRUE(log.Contains("new client nudge (initial frame)"));
    EXPECT_EQ(log.Contains("Ctrl bridge unavailable — fallback to keyboard nudge"),
              !c.bridgeAnswers);
    // Each case calls Ready and so has an encoder of its own; the last one created belongs to this
    // case. The keyframe is asked for whichever way the host was nudged.
    EXPECT_EQ(Encoder(encoders.Created() - 1).Calls(), Calls{"RequestKeyframe"});
  }
}

// Lost datagrams leave the phone with frames it cannot decode from, so a reported send failure
// asks the encoder for exactly one keyframe.
TEST_F(ControlFixture, SendFailuresForceAKeyframe) {
  Ready();
  instance->OnSendFailure();
  EXPECT_EQ(Encoder(0).Calls(), Calls{"RequestKeyframe"});
  EXPECT_TRUE(log.Contains("consecutive UDP failures — forcing IDR"));
}

}  // namespace
}  // namespace Glasswing
