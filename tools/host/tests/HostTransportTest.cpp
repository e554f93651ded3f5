/*
 * Checks the transport as a state machine: commands change the playhead and the rate, and a
 * version number counts them. A player takes the version when it starts and hands it back with its
 * moves, so a move made under an older version is refused. Results are read through Get()
 * snapshots, which hold playhead, rate and version together. The last two tests cover how a change
 * reaches others, through a play-state callback and a timed wait on the version.
 */
#include "host/HostTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Glasswing {
namespace StandInHost {
namespace {

TEST(HostTransport, CommandsMoveThePlayheadAndTheRateWithinTheSequence) {
  using Command = std::function<void(HostTransport&)>;
  struct Case {
    const char* name;
    std::vector<Command> commands;
    int64_t playhead;
    int rate;
  };
  const auto play = [](HostTransport& t) { t.Play(); };
  const auto toggle = [](HostTransport& t) { t.TogglePlay(); };
  const auto left = [](HostTransport& t) { t.ShuttleLeft(); };
  const auto right = [](HostTransport& t) { t.ShuttleRight(); };
  const auto step = [](int64_t n) { return [n](HostTransport& t) { t.Step(n); }; };
  // 50 frames, in 10, out 40, the playhead at 20, paused.
  const std::vector<Case> cases = {
      {"toggle plays", {toggle}, 20, 1},
      {"toggle twice pauses", {toggle, toggle}, 20, 0},
      {"a toggle stops shuttling", {right, right, toggle}, 20, 0},
      {"step pauses and moves", {play, step(3)}, 23, 0},
      {"steps stop at frame 0", {step(-25)}, 0, 0},
      {"steps stop at the last frame", {step(100)}, 49, 0},
      {"in point", {play, [](HostTransport& t) { t.GotoIn(); }}, 10, 0},
      {"out point", {[](HostTransport& t) { t.GotoOut(); }}, 40, 0},
      {"seek", {[](HostTransport& t) { t.Seek(33); }}, 33, 0},
      {"shuttle right doubles up to 8", {right, right, right, right, right}, 20, 8},
      {"shuttle left doubles up to -8", {left, left, left, left, left}, 20, -8},
      {"shuttle right from reverse plays forwards", {left, left, right}, 20, 1},
      {"shuttle left from forwards plays backwards", {play, left}, 20, -1},
      {"pause", {right, [](HostTransport& t) { t.Pause(); }}, 20, 0},
  };
  for (const Case& c : cases) {
    HostTransport t(50);
    t.SetInOut(10, 40);
    t.Seek(20);
    // Taken after SetInOut and Seek, so that only the commands of the case count towards the
    // version.
    const uint64_t before = t.Get().version;
    for (const Command& command : c.commands) command(t);
    const HostTransport::State s = t.Get();
    EXPECT_EQ(s.playhead, c.playhead) << c.name;
    EXPECT_EQ(s.rate, c.rate) << c.name;
    // A command with no visible effect still counts: five shuttles right give rates 1, 2, 4, 8 and
    // 8, and the version still rises by 5.
    EXPECT_EQ(s.version, before + c.commands.size()) << c.name;
  }
}

TEST(HostTransport, InAndOutPointsAreKeptInsideTheSequenceAndInOrder) {
  HostTransport t(50);
  EXPECT_EQ(t.Get().inPoint, 0);
  EXPECT_EQ(t.Get().outPoint, 49);
  t.SetInOut(-5, 80);
  EXPECT_EQ(t.Get().inPoint, 0);
  EXPECT_EQ(t.Get().outPoint, 49);
  // With out before in, the in point stands and the out point is raised to it, which leaves a
  // range of one frame.
  t.SetInOut(30, 10);
  EXPECT_EQ(t.Get().inPoint, 30);
  EXPECT_EQ(t.Get().outPoint, 30);
  HostTransport empty(0);
  EXPECT_EQ(empty.Get().frames, 1);
}

TEST(HostTransport, ThePlayerMovesThePlayheadOnlyUntilACommandComes) {
  HostTransport t(50);
  t.Play();
  const uint64_t v = t.Get().version;
  EXPECT_TRUE(t.Advance(v, 7));
  EXPECT_EQ(t.Get().playhead, 7);
  EXPECT_EQ(t.Get().version, v);  // time is not a command
  t.ShuttleRight();
  // ShuttleRight moved the version past v, so the late report of frame 9 is refused and the
  // playhead stays at 7.
  EXPECT_FALSE(t.Advance(v, 9));
  EXPECT_EQ(t.Get().playhead, 7);
  EXPECT_FALSE(t.Finish(v, 9));

  const uint64_t w = t.Get().version;
  EXPECT_TRUE(t.Finish(w, 49));
  EXPECT_FALSE(t.Get().Playing());
  EXPECT_EQ(t.Get().playhead, 49);
  EXPECT_GT(t.Get().version, w);
  EXPECT_FALSE(t.Advance(t.Get().version, 3));  // paused: nothing moves
}

TEST(HostTransport, ListenersHearEveryChangeOfThePlayStateOnly) {
  HostTransport t(50);
  std::vector<bool> heard;
  t.OnPlayStateChanged([&](bool playing) { heard.push_back(playing); });
  t.Step(1);         // paused before and after: nothing
  t.TogglePlay();    // plays
  t.ShuttleRight();  // still playing: nothing
  t.Step(1);         // pauses
  t.Play();
  t.Finish(t.Get().version, 49);  // the player stops it
  // Compared without any wait, so a callback has to run before the command that caused it returns.
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
}

TEST(HostTransport, AWaiterWakesOnACommandFromAnotherThread) {
  HostTransport t(50);
  const uint64_t v = t.Get().version;
  std::thread commander([&] { t.Step(2); });
  // The version was read before the thread started, so a Step that lands before this wait begins
  // still counts as a change. On a timeout the version would still equal v.
  const HostTransport::State s =
      t.WaitForChange(v, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  commander.join();
  EXPECT_NE(s.version, v);
  EXPECT_EQ(t.Get().playhead, 2);
}

}  // namespace
}  // namespace StandInHost
}  // namespace Glasswing
