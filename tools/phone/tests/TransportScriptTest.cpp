// The transport list and how the phone tells from the timecodes whether the host followed it.
#include "phone/TransportScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Glasswing::Phone {
namespace {

// Follows a transport list through its stages: ParseTransportScript turns the text into steps,
// PlayheadWatch turns timecode messages into numbered samples, ViewWindow reduces the samples of a
// time window to a motion and a last position, and JudgeStep compares the windows before and after
// a command. DescribeStep then puts the verdict into words. The tests take the stages largely one
// by one, with Samples and View building the input that an earlier stage would have delivered.
TEST(TransportScript, ParsesCommandsAndWaits) {
  std::string error;
  const auto steps =
      ParseTransportScript("play, pause,step,step-5,wait=2.5,end,shuttle-left", 0.5, error);
  ASSERT_TRUE(steps) << error;
  struct Want {
    const char* name;
    std::optional<Transport> command;
    double seconds;
  };
  // Play and pause are two names for one toggle, and the name is kept for the report. The gap of
  // 0.5 s applies to the commands, while wait keeps its own 2.5 s. The space before "pause" is
  // dropped.
  const std::vector<Want> want = {
      {"play", Transport::PlayPause, 0.5},
      {"pause", Transport::PlayPause, 0.5},
      {"step", Transport::StepForward, 0.5},
      {"step-5", Transport::StepBackFive, 0.5},
      {"wait", std::nullopt, 2.5},
      {"end", Transport::GotoEnd, 0.5},
      {"shuttle-left", Transport::ShuttleLeft, 0.5},
  };
  ASSERT_EQ(steps->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*steps)[i].name, want[i].name);
    EXPECT_EQ((*steps)[i].command, want[i].command) << want[i].name;
    EXPECT_DOUBLE_EQ((*steps)[i].seconds, want[i].seconds) << want[i].name;
  }
  for (const char* bad :
       {"", "play,,pause", "jump", "wait=0", "wait=x", "wait=", "wait=4000", "play,Pause"}) {
    // Cleared each time, so that every bad list has to bring its own message.
    error.clear();
    EXPECT_FALSE(ParseTransportScript(bad, 1, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(TransportScript, FrameNumbersCountDropFrameBack) {
  struct Case {
    TimecodeReport tc;
    unsigned fps;
    int64_t frame;
  };
  auto tc = [](int h, int m, int s, int f, bool drop) {
    TimecodeReport t;
    t.hours = static_cast<uint8_t>(h);
    t.minutes = static_cast<uint8_t>(m);
    t.seconds = static_cast<uint8_t>(s);
    t.frames = static_cast<uint8_t>(f);
    t.dropFrame = drop;
    return t;
  };
  // Drop-frame timecode skips two numbers each minute at 30 fps, except in every tenth minute. At
  // 00:10:00 that makes 18000 - 9 * 2 = 17982. At 60 fps four numbers are skipped, so 00:01:00;04
  // is 3600 + 4 - 4 = 3600. With a rate of 0 the frame field is still counted.
  const Case cases[] = {
      {tc(0, 0, 1, 5, false), 30, 35},
      {tc(1, 0, 0, 0, false), 25, 90000},
      {tc(0, 0, 59, 29, true), 30, 1799},
      {tc(0, 1, 0, 2, true), 30, 1800},  // ;00 and ;01 do not exist at minute 1
      {tc(0, 10, 0, 0, true), 30, 17982},
      {tc(0, 1, 0, 4, true), 60, 3600},
      {tc(0, 0, 0, 3, false), 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameNumberOf(c.tc, c.fps), c.frame) << FormatTimecode(c.tc) << " @" << c.fps;
  }
  EXPECT_EQ(FormatTimecode(tc(1, 2, 3, 4, false)), "01:02:03:04");
  // A semicolon before the frames marks drop-frame.
  EXPECT_EQ(FormatTimecode(tc(1, 2, 3, 4, true)), "01:02:03;04");
}

// Samples at the given times (ms) and frames.
std::vector<PlayheadSample> Samples(const std::vector<std::pair<int, int64_t>>& at) {
  std::vector<PlayheadSample> out;
  for (const auto& [ms, frame] : at) {
    PlayheadSample s;
    s.receivedMicros = ms * 1000;
    s.frame = frame;
    // The timecode is written at 30 fps, so frame 36 reads 00:00:01:06.
    s.timecode.frames = static_cast<uint8_t>(frame % 30);
    s.timecode.seconds = static_cast<uint8_t>(frame / 30);
    out.push_back(s);
  }
  return out;
}

TEST(TransportScript, TheLateHalfOfAWindowDecidesItsMotion) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int64_t>> samples;  // in a window of 0 to 1000 ms
    Motion motion;
    std::optional<int64_t> last;
  };
  // The late half runs from 500 to 1000 ms, and a motion needs at least two different frames in
  // it. "One late frame" has only frame 4 there and counts as still, although frame 3 came before.
  // The last position is taken from the whole window, so a playhead that stopped at 100 ms still
  // reports frame 9.
  const Case cases[] = {
      {"no frame", {}, Motion::Still, std::nullopt},
      {"rising throughout", {{100, 1}, {400, 2}, {600, 3}, {900, 4}}, Motion::Forward, 4},
      {"rising, then stopped early", {{50, 7}, {80, 8}, {100, 9}}, Motion::Still, 9},
      {"still in the late half", {{100, 7}, {300, 8}, {600, 9}, {800, 9}}, Motion::Still, 9},
      {"one late frame", {{100, 3}, {700, 4}}, Motion::Still, 4},
      {"falling", {{550, 40}, {700, 39}, {900, 38}}, Motion::Backward, 38},
      {"still, then playing", {{100, 5}, {520, 5}, {800, 6}, {950, 7}}, Motion::Forward, 7},
  };
  for (const Case& c : cases) {
    const WindowView v = ViewWindow(Samples(c.samples), 0, 1'000'000);
    EXPECT_EQ(v.motion, c.motion) << c.name;
    ASSERT_EQ(v.last.has_value(), c.last.has_value()) << c.name;
    if (c.last) {
      EXPECT_EQ(v.last->frame, *c.last) << c.name;
    }
  }
}

// A window as JudgeStep sees it, without samples behind it. Without a frame number both ends stay
// empty, which stands for a window in which no frame came.
WindowView View(Motion motion, std::optional<int64_t> last) {
  WindowView v;
  v.motion = motion;
  if (last) {
    PlayheadSample s;
    s.frame = *last;
    v.first = s;
    v.last = s;
  }
  return v;
}

TEST(TransportScript, ACommandIsFollowedWhenTheWindowAfterShowsWhatItDoes) {
  const auto still = [](std::optional<int64_t> f) { return View(Motion::Still, f); };
  const WindowView forward = View(Motion::Forward, 50);
  const WindowView backward = View(Motion::Backward, 20);
  struct Case {
    const char* name;
    Transport command;
    WindowView before;
    WindowView after;
    bool followed;
  };
  // What counts as followed depends on the window before. The toggle should stop any motion,
  // backward too, and start playback from a standstill. A step from a standstill must land on the
  // exact frame, but not below 0: five back from 3 is 0. A step during playback only has to stop
  // it, so 60 after 50 is fine. The position of the end is not known, so going there fails only
  // when the playhead moves back. At the start already, no new frame is needed.
  const Case cases[] = {
      {"play from still", Transport::PlayPause, still(10), forward, true},
      {"play that did nothing", Transport::PlayPause, still(10), still(10), false},
      {"pause while playing", Transport::PlayPause, forward, still(52), true},
      {"pause that did nothing", Transport::PlayPause, forward, forward, false},
      {"pause while shuttling back", Transport::PlayPause, backward, still(18), true},
      {"step forward", Transport::StepForward, still(10), still(11), true},
      {"step forward, no frame came", Transport::StepForward, still(10), still(std::nullopt),
       false},
      {"step forward went back", Transport::StepForward, still(10), still(9), false},
      {"step back", Transport::StepBack, still(10), still(9), true},
      {"five forward", Transport::StepForwardFive, still(10), still(15), true},
      {"five forward by one", Transport::StepForwardFive, still(10), still(11), false},
      {"five back near the start", Transport::StepBackFive, still(3), still(0), true},
      {"step while playing stops", Transport::StepForward, forward, still(60), true},
      {"step while playing plays on", Transport::StepForward, forward, forward, false},
      {"to the start", Transport::GotoStart, still(40), still(0), true},
      {"already at the start, no frame", Transport::GotoStart, still(0), still(std::nullopt), true},
      {"to the start went forward", Transport::GotoStart, still(40), still(41), false},
      {"to the end", Transport::GotoEnd, still(40), still(149), true},
      {"to the end went back", Transport::GotoEnd, still(40), still(0), false},
      {"shuttle right", Transport::ShuttleRight, still(5), forward, true},
      {"shuttle left", Transport::ShuttleLeft, still(40), backward, true},
      {"shuttle left went forward", Transport::ShuttleLeft, still(40), forward, false},
      {"shuttle stop", Transport::ShuttleStop, backward, still(17), true},
      {"shuttle stop that did nothing", Transport::ShuttleStop, backward, backward, false},
  };
  for (const Case& c : cases) {
    const TransportStep step{c.name, c.command, 1};
    const StepVerdict v = JudgeStep(step, c.before, c.after);
    EXPECT_TRUE(v.judged) << c.name;
    EXPECT_EQ(v.followed, c.followed) << c.name << " (expected: " << v.expected << ")";
  }
  // A wait has no command to follow, so it is not judged even though the motion changed from
  // playing to still.
  EXPECT_FALSE(JudgeStep({"wait", std::nullopt, 2}, forward, still(3)).judged);
}

TEST(TransportScript, DescribesWhatTheWindowShowed) {
  const TransportStep step{"step+", Transport::StepForward, 1};
  const WindowView before = View(Motion::Still, 35);
  // A single sample is enough for a position but not for a motion, so the window reads as standing
  // still.
  WindowView after = ViewWindow(Samples({{300, 36}}), 0, 1'000'000);
  EXPECT_EQ(DescribeStep(step, after, JudgeStep(step, before, after)),
            "step+: standing still at 00:00:01:06 (frame 36) (followed)");
  after = ViewWindow(Samples({{300, 35}}), 0, 1'000'000);
  // The step started from frame 35, so the report names 36 as the frame it should have reached.
  EXPECT_EQ(DescribeStep(step, after, JudgeStep(step, before, after)),
            "step+: standing still at 00:00:01:05 (frame 35) (NOT followed: expected standing "
            "still at frame 36)");
  const TransportStep wait{"wait", std::nullopt, 2};
  // The window is 2 s long, so its late half starts at 1000 ms and holds frames 60 and 90, which
  // is forward. The range in the text still begins with the first sample of the whole window,
  // frame 30.
  after = ViewWindow(Samples({{100, 30}, {1200, 60}, {1900, 90}}), 0, 2'000'000);
  EXPECT_EQ(DescribeStep(wait, after, JudgeStep(wait, before, after)),
            "wait 2 s: playing forward 00:00:01:00 .. 00:00:03:00");
  // An empty window has no position to print, and a wait gets no word on being followed.
  EXPECT_EQ(DescribeStep(wait, WindowView{}, {}), "wait 2 s: no new frame");
}

TEST(TransportScript, TheWatchNumbersTimecodesAtTheStreamsRate) {
  PlayheadWatch watch;
  auto timecode = [](int64_t at, uint8_t s, uint8_t f, uint8_t flags) {
    ControlMessage m;
    m.opcode = FromComputer::kTimecode;
    // Only seconds, frames and flags vary; the fields before them stay 0.
    m.payload = {9, 0, 0, 0, 0, 0, 0, s, f, flags};
    m.receivedMicros = at;
    return m;
  };
  watch.Note(timecode(10, 1, 5, 0));  // rate 30 until the stream says
  ControlMessage info;
  info.opcode = FromComputer::kStreamInfo;
  info.payload = {0x40, 0x01, 0xF0, 0x00, 25, 0, 0, 0, 0, 0};  // 320x240 at 25
  watch.Note(info);
  // The same timecode as the first, 1 s and 5 frames, but now at 25 fps: 25 + 5 = 30, where the
  // first became 30 + 5 = 35. A sample keeps the number it got on arrival, even if the rate
  // changes later.
  watch.Note(timecode(20, 1, 5, 0));
  watch.Note(timecode(30, 0, 0, 0x02));  // a hidden readout: no playhead
  ControlMessage other;
  other.opcode = FromComputer::kPlaybackState;
  other.payload = {1};
  watch.Note(other);
  const std::vector<PlayheadSample> all = watch.Between(0, 100);
  // Of the five messages only the two visible timecodes become samples; the stream info, the
  // hidden readout and the playback state add none.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].frame, 35);
  EXPECT_EQ(all[1].frame, 30);
  EXPECT_EQ(watch.Between(15, 100).size(), 1u);
  EXPECT_EQ(watch.Between(0, 20).size(), 1u) << "the end is not in the window";
  ASSERT_TRUE(watch.Last());
  // The hidden readout at 30 came later but must not replace the last known position.
  EXPECT_EQ(watch.Last()->receivedMicros, 20);
}

}  // namespace
}  // namespace Glasswing::Phone
