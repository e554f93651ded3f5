/*
 * Pins the lookup tables that turn a control message's bytes into actions, GOP lengths, rate
 * control modes and pacing rates. The functions under test are called directly with plain values,
 * with no instance or encoder behind them. Much of the weight lies on input outside the known
 * range: an unlisted opcode must come back as unhandled, and an unknown mode must fall back to a
 * defined entry.
 */
#include "transmit/ControlTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

namespace Glasswing {
namespace {

using A = ControlAction;
using RC = IHardwareEncoder::RateControl;

TEST(ControlTablesTest, EveryOpcodeHasItsActionAndOnlyTheSettingsAreAcknowledged) {
  const std::map<int, A> actions = {
      {0x01, A::RequestIdr},     {0x02, A::Retired},        {0x03, A::Nothing},
      {0x04, A::SetGopMode},     {0x05, A::SetCodec},       {0x07, A::SetMaxResolution},
      {0x08, A::SetEncoderMode}, {0x0A, A::Retired},        {0x0B, A::Retired},
      {0x0C, A::Retired},        {0x0E, A::ReceiverReport}, {0x10, A::Retired},
      {0x11, A::RetiredGeneric}, {0x12, A::RetiredGeneric}, {0x13, A::SetEncoderEngine},
      {0x14, A::RetiredGeneric}, {0x15, A::RetiredGeneric}, {0x18, A::SettingsSnapshot},
      {0x19, A::RetiredGeneric}, {0x40, A::TestMarker},
  };
  // Acknowledgement does not follow from the action: 0x02 and 0x0B are retired and still
  // acknowledged, while 0x0A, 0x0C and 0x10 are retired and not.
  const std::set<int> acknowledged = {0x02, 0x04, 0x05, 0x07, 0x08, 0x0B, 0x13};
  // Walks all 256 byte values, so an opcode added to the table without being added to the lists
  // here fails the test.
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    const ControlRule rule = ControlRuleFor(static_cast<uint8_t>(op));
    EXPECT_EQ(rule.opcode, op);
    const auto want = actions.find(op);
    EXPECT_EQ(rule.action, want == actions.end() ? A::Unhandled : want->second);
    EXPECT_EQ(rule.acknowledged, acknowledged.count(op) == 1);
    // A log text goes with Retired alone. RetiredGeneric opcodes must have none.
    EXPECT_EQ(rule.logText != nullptr, rule.action == A::Retired);
  }
}

TEST(ControlTablesTest, RetiredOpcodesNameThemselves) {
  const std::map<int, const char*> texts = {
      {0x02, "control: retired opcode 0x02 (SetBitrate) — ignored"},
      {0x0A, "control: retired opcode 0x0A (SetAutoMode) — ignored"},
      {0x0B, "control: retired opcode 0x0B (SetHardFrameCap) — ignored"},
      {0x0C, "control: retired opcode 0x0C (SetCongestionController) — ignored"},
      {0x10, "control: retired opcode 0x10 (SetPlaybackPrefer) — ignored"},
  };
  for (const auto& [op, text] : texts) {
    EXPECT_STREQ(ControlRuleFor(static_cast<uint8_t>(op)).logText, text);
  }
}

TEST(ControlTablesTest, GopModes) {
  struct Case {
    uint8_t mode;
    const char* name;
    int length;
  };
  // Mode 2 stands apart from the unknown modes: it has no name and length 0, so a caller must
  // check for null before using the name. Modes 4 and up get the fallback name and length 1, the
  // same length as mode 0.
  const Case cases[] = {{0, "All-Intra", 1},
                        {1, "Short-GOP", 5},
                        {2, nullptr, 0},
                        {3, "Long-GOP", 600},
                        {4, "?-fallback-AllIntra", 1},
                        {7, "?-fallback-AllIntra", 1},
                        {255, "?-fallback-AllIntra", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.mode});
    const GopModeEntry entry = GopModeFor(c.mode);
    if (c.name == nullptr) {
      EXPECT_EQ(entry.name, nullptr);
    } else {
      EXPECT_STREQ(entry.name, c.name);
    }
    EXPECT_EQ(entry.gopLength, c.length);
  }
}

TEST(ControlTablesTest, RateControlModes) {
  struct Case {
    uint8_t mode;
    const char* name;
    RC rateControl;
    bool autoBitrate;
    int cached;
  };
  // Mode 3 runs the encoder in Bitrate control and differs from mode 0 by the automatic flag, yet
  // its cached number stays 3. Unknown modes such as 4 and 200 are cached as 0.
  const Case cases[] = {
      {0, "Bitrate", RC::Bitrate, false, 0}, {1, "Quality", RC::Quality, false, 1},
      {2, "VBR", RC::VBR, false, 2},         {3, "Auto", RC::Bitrate, true, 3},
      {4, "Bitrate", RC::Bitrate, false, 0}, {200, "Bitrate", RC::Bitrate, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.mode});
    const RateModeEntry entry = RateModeFor(c.mode);
    EXPECT_STREQ(entry.name, c.name);
    EXPECT_EQ(entry.rateControl, c.rateControl);
    EXPECT_EQ(entry.autoBitrate, c.autoBitrate);
    EXPECT_EQ(CachedRateMode(c.mode), c.cached);
  }
}

TEST(ControlTablesTest, PacingRateByMode) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint32_t frameCap;
    int fps;
    uint32_t bitrate;
    uint32_t pacing;
  };
  // Modes 1 and 2 pace at four times the frame cap in bits per second: 340000 x 8 x 60 x 4 =
  // 652800000. At 24 fps that gives 261120000, which is raised to the floor of 300000000. The
  // other modes take twice the bitrate with the same floor, so 100000000 also ends at 300000000.
  // Results past 32 bits, such as 2 x 3000000000, stop at 4294967295 instead of wrapping.
  const Case cases[] = {
      {"Quality at 60 fps", 1, 340000, 60, 0, 652800000},
      {"VBR at 240 fps", 2, 340000, 240, 0, 2611200000u},
      {"Quality at 24 fps stays at the floor", 1, 340000, 24, 0, 300000000},
      {"Quality without a pipeline", 1, 0, 60, 0, 300000000},
      {"Quality with fps 0 counts one frame", 1, 10000000, 0, 0, 320000000},
      {"Bitrate at 100 Mb/s", 0, 340000, 60, 100000000, 300000000},
      {"Bitrate at 200 Mb/s", 0, 340000, 60, 200000000, 400000000},
      {"Auto follows the encoder", 3, 340000, 60, 150000001, 300000002},
      {"an unknown mode counts as Bitrate", 9, 340000, 60, 200000000, 400000000},
      {"a frame product past 32 bits is held", 1, 1000000, 240, 0, 4294967295u},
      {"a bitrate product past 32 bits is held", 0, 0, 60, 3000000000u, 4294967295u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PacingRateFor(c.mode, c.frameCap, c.fps, c.bitrate), c.pacing) << c.what;
  }
}

TEST(ControlTablesTest, GopClass) {
  // The boundaries lie between 1 and 2 and between 5 and 6, and class 2 is not expected for any of
  // these lengths. The lengths 1, 5 and 600 from the GOP mode table give 0, 1 and 3, the numbers
  // of their modes.
  const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 3}, {600, 3}};
  for (const auto& [length, gopClass] : cases) {
    EXPECT_EQ(GopClassFor(length), gopClass) << length;
  }
}

}  // namespace
}  // namespace Glasswing
