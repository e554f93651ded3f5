#include "transmit/AudioPresence.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

TEST(AudioPresence, OffAfterTheSilenceLimitAndOnWithTheNextSample) {
  AudioPresence presence;
  EXPECT_TRUE(presence.Enabled());
  presence.BeginPlayback();
  EXPECT_EQ(presence.NoteClockTick(1'500'999'999), std::nullopt);
  EXPECT_EQ(presence.NoteClockTick(1'501'000'000), std::optional<bool>(false));
  EXPECT_FALSE(presence.Enabled());
  // Told once.
  EXPECT_EQ(presence.NoteClockTick(3'000'000'000), std::nullopt);
  EXPECT_EQ(presence.NoteSamples(), std::optional<bool>(true));
  EXPECT_TRUE(presence.Enabled());
  EXPECT_EQ(presence.NoteSamples(), std::nullopt);
  // Samples seen in this playback: the limit no longer applies.
  EXPECT_EQ(presence.NoteClockTick(9'000'000'000), std::nullopt);
  // A new playback without samples goes silent again.
  presence.BeginPlayback();
  EXPECT_EQ(presence.NoteClockTick(1'600'000'000), std::optional<bool>(false));
}

TEST(AudioPresence, SetReportsOnlyChanges) {
  AudioPresence presence;
  EXPECT_EQ(presence.Set(true), std::nullopt);
  EXPECT_EQ(presence.Set(false), std::optional<bool>(false));
  EXPECT_EQ(presence.Set(false), std::nullopt);
  EXPECT_EQ(presence.Set(true), std::optional<bool>(true));
}

}  // namespace
}  // namespace Glasswing
