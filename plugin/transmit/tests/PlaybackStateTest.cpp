#include "transmit/PlaybackState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using TimePoint = PlaybackState::TimePoint;

const TimePoint kT0 = TimePoint(1000s);

TEST(PlaybackStateTest, HostPreviewEndsAfterAFrameGapOrWithoutAnyFrame) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> lastFrame;  // after the toggle
    std::chrono::milliseconds now;                       // after the toggle
    bool ended;
  };
  const Case cases[] = {
      {"no frame, 5 s", std::nullopt, 5000ms, false},
      {"no frame, just over 5 s", std::nullopt, 5001ms, true},
      {"frame at 3 s, 4 s", 3000ms, 4000ms, false},
      {"frame at 3 s, just over 4 s", 3000ms, 4001ms, true},
      {"frame at once, 900 ms", 0ms, 900ms, false},
      {"frame at 10 s, 10.5 s (past the 5 s first-frame wait)", 10000ms, 10500ms, false},
  };
  for (const Case& c : cases) {
    PlaybackState state;
    state.NoteToggle(kT0);
    if (c.lastFrame) state.NoteFrame(kT0 + *c.lastFrame);
    EXPECT_EQ(state.PreviewEnded(kT0 + c.now), c.ended) << c.name;
  }
}

TEST(PlaybackStateTest, FramesOutsideAHostPreviewAreIgnored) {
  PlaybackState state;
  state.NoteFrame(kT0);  // preview off: not recorded
  state.NoteToggle(kT0 + 10s);
  // Were the early frame kept, the 1 s gap would already have ended the preview.
  EXPECT_FALSE(state.PreviewEnded(kT0 + 12s));
  EXPECT_TRUE(state.PreviewEnded(kT0 + 15001ms));
}

TEST(PlaybackStateTest, ANewToggleForgetsTheLastFrame) {
  PlaybackState state;
  state.NoteToggle(kT0);
  state.NoteFrame(kT0 + 1s);
  state.NoteToggle(kT0 + 2s);                  // off
  state.NoteToggle(kT0 + 3s);                  // on again
  EXPECT_FALSE(state.PreviewEnded(kT0 + 5s));  // the frame at 1 s no longer counts
  EXPECT_TRUE(state.PreviewEnded(kT0 + 8001ms));
}

TEST(PlaybackStateTest, PublicationsAreNumberedInOrder) {
  PlaybackState state;
  EXPECT_EQ(state.Current().sequence, 0u);
  const auto first = state.NoteClock(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, 1);
  EXPECT_EQ(first->sequence, 1u);
  EXPECT_FALSE(state.NoteToggle(kT0));  // still 1: nothing published
  const auto second = state.NoteClock(false);
  EXPECT_FALSE(second);  // the host preview keeps it at 1
  const auto third = state.EndPreview();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->state, 0);
  EXPECT_EQ(third->sequence, 2u);
  EXPECT_EQ(state.Current().state, 0);
  EXPECT_EQ(state.Current().sequence, 2u);
}

}  // namespace
}  // namespace Glasswing
