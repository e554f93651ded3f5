/*
 * Checks the store of a client's settings in two halves. The first half writes values through the
 * setters and reads them back in a snapshot, whose cached flag tells whether any setter has run.
 * The second half hands hand-made snapshots to the static ReplayFor and compares the opcode
 * messages it builds, byte for byte and in order. A value that is unset or out of range gives no
 * message, while a rate value is clamped.
 */
#include "transmit/ClientSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Glasswing {
namespace {

struct Expected {
  uint8_t opcode;
  std::vector<uint8_t> payload;
};

// Copies the first length bytes of each message's payload, so that storage beyond the length never
// enters the comparison.
std::vector<Expected> Flatten(const std::vector<ReplayMessage>& messages) {
  std::vector<Expected> out;
  for (const ReplayMessage& m : messages) {
    out.push_back(
        {m.opcode, std::vector<uint8_t>(m.payload.begin(), m.payload.begin() + m.length)});
  }
  return out;
}

TEST(ClientSettingsTest, StartsUncachedWithItsInitialValues) {
  ClientSettings settings;
  const ClientSettingsSnapshot s = settings.Snapshot();
  EXPECT_EQ(s.rateValue, -1);
  EXPECT_EQ(s.maxShortSide, 0);
  EXPECT_EQ(s.codec, -1);
  EXPECT_EQ(s.gopSize, 0);
  EXPECT_EQ(s.rateMode, -1);
  EXPECT_FALSE(s.cached);
  EXPECT_EQ(s.hardFrameCapBytes, 0u);
  EXPECT_EQ(s.gopMode, -1);
}

TEST(ClientSettingsTest, EverySetterStoresItsValueAndMarksTheCache) {
  struct Case {
    const char* name;
    void (*set)(ClientSettings&);
    bool (*check)(const ClientSettingsSnapshot&);
  };
  const Case cases[] = {
      {"codec", [](ClientSettings& c) { c.SetCodec(1); },
       [](const ClientSettingsSnapshot& s) { return s.codec == 1; }},
      {"gopSize", [](ClientSettings& c) { c.SetGopSize(600); },
       [](const ClientSettingsSnapshot& s) { return s.gopSize == 600; }},
      {"gopMode", [](ClientSettings& c) { c.SetGopMode(3); },
       [](const ClientSettingsSnapshot& s) { return s.gopMode == 3; }},
      {"maxShortSide", [](ClientSettings& c) { c.SetMaxShortSide(720); },
       [](const ClientSettingsSnapshot& s) { return s.maxShortSide == 720; }},
      {"rateMode", [](ClientSettings& c) { c.SetRateMode(2, 55); },
       [](const ClientSettingsSnapshot& s) { return s.rateMode == 2 && s.rateValue == 55; }},
  };
  for (const Case& c : cases) {
    // A fresh object for each case: with a shared one, the flag set by an earlier setter would
    // hide a setter that forgets it.
    ClientSettings settings;
    c.set(settings);
    const ClientSettingsSnapshot s = settings.Snapshot();
    EXPECT_TRUE(s.cached) << c.name;
    EXPECT_TRUE(c.check(s)) << c.name;
  }
}

TEST(ClientSettingsTest, ReplayTable) {
  // Sets the cached flag so that a case gets as far as the checks on its values. The GOP size and
  // hard frame cap keep their defaults.
  auto snap = [](int codec, int maxShortSide, int gopMode, int rateMode, int rateValue) {
    ClientSettingsSnapshot s;
    s.cached = true;
    s.codec = codec;
    s.maxShortSide = maxShortSide;
    s.gopMode = gopMode;
    s.rateMode = rateMode;
    s.rateValue = rateValue;
    return s;
  };
  struct Case {
    const char* name;
    ClientSettingsSnapshot settings;
    std::vector<Expected> replay;
  };
  // Every value here is valid, so the cleared flag alone must account for the empty replay.
  ClientSettingsSnapshot notCached = snap(1, 1080, 3, 1, 80);
  notCached.cached = false;
  // The order is opcode 0x05, 0x07, 0x04, 0x08, not numeric. The cap travels low byte first: 1080
  // is 0x0438 and goes out as 0x38, 0x04. A rate value of 150 becomes 100 and -1 becomes 0, but a
  // rate mode of 4 drops the whole message.
  const std::vector<Case> cases = {
      {"nothing cached", notCached, {}},
      {"cached but every value unset", snap(-1, 0, -1, -1, -1), {}},
      {"all four in order",
       snap(1, 1080, 3, 1, 80),
       {{0x05, {1}}, {0x07, {0x38, 0x04}}, {0x04, {3}}, {0x08, {1, 80}}}},
      {"HEVC", snap(0, 0, -1, -1, -1), {{0x05, {0}}}},
      {"codec outside 0..1", snap(2, 0, -1, -1, -1), {}},
      {"cap 2160 little-endian", snap(-1, 2160, -1, -1, -1), {{0x07, {0x70, 0x08}}}},
      {"negative cap", snap(-1, -5, -1, -1, -1), {}},
      {"GOP mode 0", snap(-1, 0, 0, -1, -1), {{0x04, {0}}}},
      {"GOP mode 4", snap(-1, 0, 4, -1, -1), {}},
      {"rate value above 100", snap(-1, 0, -1, 1, 150), {{0x08, {1, 100}}}},
      {"rate value -1", snap(-1, 0, -1, 1, -1), {{0x08, {1, 0}}}},
      {"rate value 100 kept", snap(-1, 0, -1, 3, 100), {{0x08, {3, 100}}}},
      {"rate mode 0", snap(-1, 0, -1, 0, 0), {{0x08, {0, 0}}}},
      {"rate mode 4", snap(-1, 0, -1, 4, 50), {}},
  };
  for (const Case& c : cases) {
    const std::vector<Expected> got = Flatten(ClientSettings::ReplayFor(c.settings));
    // Must be an ASSERT: it leaves the test on a size mismatch, before the loop below could index
    // past the shorter list.
    ASSERT_EQ(got.size(), c.replay.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].opcode, c.replay[i].opcode) << c.name << " #" << i;
      EXPECT_EQ(got[i].payload, c.replay[i].payload) << c.name << " #" << i;
    }
  }
}

}  // namespace
}  // namespace Glasswing
