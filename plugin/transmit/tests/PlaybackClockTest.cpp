#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "oslog/OsLog.h"
#include "transmit/AudioPresence.h"
#include "transmit/ClockMath.h"
#include "transmit/PlaybackClock.h"
#include "transmit/tests/FakeClockTimer.h"
#include "transmit/tests/HostClock.h"

namespace Glasswing {
namespace {

using Testing::FakeClockTimer;
using Testing::HostClock;

constexpr int64_t kPeriod30 = 33'333'333;

// The hub's count of playing instances as the hub keeps it: +1 / -1, never below 0.
struct HubCount {
  std::mutex mutex;
  int count = 0;
  std::vector<bool> calls;
  void Notify(bool playing) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(playing);
    count = playing ? count + 1 : (count > 0 ? count - 1 : 0);
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
  std::vector<bool> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class PlaybackClockTest : public ::testing::Test {
 protected:
  PlaybackClock::Prepare At30(PlaybackClock::TickHook hook = {}) {
    return [this, hook] {
      ++prepared;
      return PlaybackClock::RunParams{0, 30, hook};
    };
  }

  HubCount hub;
  PlayingReport report{[this](bool playing) { hub.Notify(playing); }};
  FakeClockTimer timer;
  HostClock host;
  int prepared = 0;
};

TEST_F(PlaybackClockTest, TicksDriveTheHostAndStopJoins) {
  OsLog::CaptureSink sink;
  std::vector<PlaybackClock::Tick> ticks;
  std::mutex ticksMutex;
  PlaybackClock clock(report, &timer);
  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30([&](const PlaybackClock::Tick& t) {
    std::lock_guard<std::mutex> lock(ticksMutex);
    ticks.push_back(t);
  })),
            PlaybackClock::StartResult::Started);
  EXPECT_TRUE(clock.Running());
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(hub.Count(), 1);

  ASSERT_TRUE(timer.WaitForSleeps(1));
  timer.Advance(kPeriod30);
  ASSERT_TRUE(timer.WaitForSleeps(2));
  timer.Advance(kPeriod30 + 1'000'000);  // a late tick reports the time that really passed
  ASSERT_TRUE(timer.WaitForSleeps(3));

  EXPECT_TRUE(clock.Stop());
  EXPECT_FALSE(clock.Running());
  EXPECT_EQ(hub.Count(), 0);
  EXPECT_EQ(hub.Calls(), (std::vector<bool>{true, false}));
  // python3: 254016000000 * 33333333 // 10**9 and 254016000000 * 34333333 // 10**9
  EXPECT_EQ(host.Ticks(), (std::vector<int64_t>{8'467'199'915, 8'721'215'915}));
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].elapsedNs, kPeriod30);
  EXPECT_EQ(ticks[0].sinceStartNs, kPeriod30);
  EXPECT_EQ(ticks[1].elapsedNs, kPeriod30 + 1'000'000);
  EXPECT_EQ(ticks[1].sinceStartNs, 2 * kPeriod30 + 1'000'000);
  EXPECT_EQ(sink.Count("StopClock", "transmit"), 1u);

  // Stopped: nothing to stop, nothing told, nothing logged.
  EXPECT_FALSE(clock.Stop());
  EXPECT_EQ(hub.Calls().size(), 2u);
  EXPECT_EQ(sink.Count("StopClock", "transmit"), 1u);
}

// A loaded machine wakes the clock late, by up to most of a period, and every tick costs time of
// its own. Over 10,000 ticks the clock still keeps to start + n periods: the n-th tick comes within
// a period of n periods, none is lost, and the host's ticks add up to the time that passed.
TEST_F(PlaybackClockTest, LateWakeUpsAndSlowTicksDoNotDrift) {
  constexpr int64_t kTicks = 10'000;
  constexpr int64_t kWorkNs = 4'000'000;  // each tick's own work
  constexpr int64_t kMaxLate = kPeriod30 * 9 / 10 - kWorkNs;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  timer.RunFree(kTicks, [&state](int64_t) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int64_t>((state >> 33) % kMaxLate);
  });
  std::vector<PlaybackClock::Tick> ticks;
  PlaybackClock clock(report, &timer);
  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30([&](const PlaybackClock::Tick& t) {
    ticks.push_back(t);
    timer.Advance(kWorkNs);
  })),
            PlaybackClock::StartResult::Started);
  ASSERT_TRUE(timer.WaitForSleeps(kTicks + 1, std::chrono::seconds(60)));
  EXPECT_TRUE(clock.Stop());  // joins: the ticks are complete

  ASSERT_EQ(ticks.size(), static_cast<size_t>(kTicks));
  int64_t worst = 0;
  for (int64_t n = 1; n <= kTicks; ++n) {
    const int64_t behind = ticks[n - 1].sinceStartNs - n * kPeriod30;
    ASSERT_GE(behind, 0) << "tick " << n;
    ASSERT_LT(behind, kPeriod30) << "tick " << n;
    worst = std::max(worst, behind);
  }
  EXPECT_LT(worst, kMaxLate);  // the lateness of one wake-up, never a sum of them
  const std::vector<int64_t> hostTicks = host.Ticks();
  ASSERT_EQ(hostTicks.size(), static_cast<size_t>(kTicks));
  int64_t reported = 0;
  for (int64_t t : hostTicks) reported += t;
  const int64_t passed = HostTicksElapsed(kClockDefaultTicksPerSecond, ticks.back().sinceStartNs);
  EXPECT_LE(reported, passed);
  EXPECT_GT(reported, passed - kTicks);  // each tick truncates less than one host tick
}

// A wake-up late by less than a period leaves the next tick at its time. A short stall is caught
// up: the ticks it overran follow at once, each reporting the (no) time since the one before. A
// long one drops the deadlines it overran instead of firing them back to back, and the late tick
// reports all the time that passed.
TEST_F(PlaybackClockTest, ALateTickKeepsTheNextOnTimeAShortStallIsCaughtUpALongOneSkipped) {
  struct Case {
    const char* what;
    int64_t late;
    int catchUps;      // ticks that follow the late one at once
    int64_t nextTick;  // the tick the clock then sleeps for: start + nextTick periods
  };
  const Case kCases[] = {
      {"on time", 0, 0, 2},
      {"half a period late", kPeriod30 / 2, 0, 2},
      {"a period late", kPeriod30, 1, 3},
      {"two and a half periods late", kPeriod30 * 5 / 2, 2, 4},
      {"a stall of five and a half periods", kPeriod30 * 11 / 2, 0, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeClockTimer steps;
    HostClock callbacks;
    const int64_t start = steps.NowNs();
    PlaybackClock clock(report, &steps);
    ASSERT_EQ(clock.Start(&HostClock::Callback, &callbacks, 1, At30()),
              PlaybackClock::StartResult::Started);
    ASSERT_TRUE(steps.WaitForSleeps(1));
    EXPECT_EQ(steps.Deadline(), start + kPeriod30);
    steps.WakeLate(c.late);
    // The late tick, its catch-ups (their sleeps end at once), then a sleep that waits.
    ASSERT_TRUE(steps.WaitForSleeps(2 + c.catchUps));
    EXPECT_EQ(steps.Deadline(), start + c.nextTick * kPeriod30);
    steps.WakeLate(0);
    ASSERT_TRUE(steps.WaitForSleeps(3 + c.catchUps));
    EXPECT_EQ(steps.Deadline(), start + (c.nextTick + 1) * kPeriod30);
    EXPECT_TRUE(clock.Stop());
    const int64_t tps = kClockDefaultTicksPerSecond;
    std::vector<int64_t> expected{HostTicksElapsed(tps, kPeriod30 + c.late)};
    expected.insert(expected.end(), c.catchUps, 0);
    expected.push_back(HostTicksElapsed(tps, (c.nextTick - 1) * kPeriod30 - c.late));
    EXPECT_EQ(callbacks.Ticks(), expected);
  }
}

TEST_F(PlaybackClockTest, OnlyPlayModeOneWithACallbackStartsAndOnlyOnce) {
  PlaybackClock clock(report, &timer);
  EXPECT_EQ(clock.Start(&HostClock::Callback, &host, 0, At30()),
            PlaybackClock::StartResult::Ignored);
  EXPECT_EQ(clock.Start(&HostClock::Callback, &host, 2, At30()),
            PlaybackClock::StartResult::Ignored);
  EXPECT_EQ(clock.Start(nullptr, &host, 1, At30()), PlaybackClock::StartResult::Ignored);
  EXPECT_FALSE(clock.Running());
  EXPECT_EQ(prepared, 0);
  EXPECT_TRUE(hub.Calls().empty());

  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30()),
            PlaybackClock::StartResult::Started);
  EXPECT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30()),
            PlaybackClock::StartResult::AlreadyRunning);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(hub.Count(), 1);
  EXPECT_TRUE(clock.Stop());
  EXPECT_EQ(hub.Calls(), (std::vector<bool>{true, false}));
}

// The clock and audio push share one vote: the hub counts the instance once, and the vote ends
// with whichever ends it.
TEST_F(PlaybackClockTest, ClockAndAudioPushShareOneVote) {
  PlaybackClock clock(report, &timer);
  report.Set(true);  // audio push started, not scrubbing
  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30()),
            PlaybackClock::StartResult::Started);
  EXPECT_EQ(hub.Count(), 1);
  EXPECT_TRUE(clock.Stop());
  EXPECT_EQ(hub.Count(), 0);
  report.Set(false);  // audio push stops: already withdrawn, nothing told
  EXPECT_EQ(hub.Calls(), (std::vector<bool>{true, false}));
}

TEST_F(PlaybackClockTest, FailedThreadStartRollsBackAndThrowsNothing) {
  OsLog::CaptureSink sink;
  int starts = 0;
  PlaybackClock clock(report, &timer, [&starts](std::function<void()> body) {
    if (++starts == 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  PlaybackClock::StartResult result = PlaybackClock::StartResult::Started;
  EXPECT_NO_THROW(result = clock.Start(&HostClock::Callback, &host, 1, At30()));
  EXPECT_EQ(result, PlaybackClock::StartResult::ThreadFailed);
  EXPECT_FALSE(clock.Running());
  EXPECT_FALSE(report.Reported());
  EXPECT_EQ(hub.Count(), 0);
  EXPECT_TRUE(hub.Calls().empty());  // the hub never counted it
  EXPECT_EQ(prepared, 1);
  EXPECT_TRUE(sink.Contains("StartClock: clock thread failed to start", "transmit"));

  // The next stop has nothing to undo.
  EXPECT_NO_THROW(EXPECT_FALSE(clock.Stop()));
  EXPECT_TRUE(hub.Calls().empty());
  EXPECT_FALSE(sink.Contains("StopClock", "transmit"));

  // And the next start runs.
  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30()),
            PlaybackClock::StartResult::Started);
  ASSERT_TRUE(timer.WaitForSleeps(1));
  timer.Advance(kPeriod30);
  ASSERT_TRUE(timer.WaitForSleeps(2));
  EXPECT_TRUE(clock.Stop());
  EXPECT_EQ(host.Ticks().size(), 1u);
  EXPECT_EQ(hub.Calls(), (std::vector<bool>{true, false}));
}

TEST_F(PlaybackClockTest, FailedStartKeepsAnAudioPushVote) {
  PlaybackClock clock(report, &timer, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  report.Set(true);  // audio push counted the instance already
  EXPECT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30()),
            PlaybackClock::StartResult::ThreadFailed);
  EXPECT_TRUE(report.Reported());
  EXPECT_EQ(hub.Count(), 1);
  EXPECT_EQ(hub.Calls(), (std::vector<bool>{true}));
}

TEST_F(PlaybackClockTest, StopInsideTheHostCallbackDoesNotJoinItself) {
  PlaybackClock clock(report, &timer);
  std::mutex m;
  std::condition_variable cv;
  bool stoppedInside = false;
  int afterTicks = 0;
  host.inside = [&] {
    const bool was = clock.Stop();
    std::lock_guard<std::mutex> lock(m);
    stoppedInside = was;
    cv.notify_all();
  };
  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1,
                        At30([&](const PlaybackClock::Tick&) { ++afterTicks; })),
            PlaybackClock::StartResult::Started);
  ASSERT_TRUE(timer.WaitForSleeps(1));
  timer.Advance(kPeriod30);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, FakeClockTimer::kWait, [&] { return stoppedInside; }));
  }
  EXPECT_FALSE(clock.Running());
  EXPECT_EQ(hub.Count(), 0);

  // A new play starts a new thread; the old one ends on its own without another tick.
  host.inside = nullptr;
  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1, At30()),
            PlaybackClock::StartResult::Started);
  ASSERT_TRUE(timer.WaitForSleeps(2));
  timer.Advance(kPeriod30);
  ASSERT_TRUE(timer.WaitForSleeps(3));
  EXPECT_TRUE(clock.Stop());
  EXPECT_EQ(host.Ticks().size(), 2u);
  EXPECT_EQ(afterTicks, 0);  // the stopped tick ran no instance work
  EXPECT_EQ(hub.Calls(), (std::vector<bool>{true, false, true, false}));
}

// The host disposes of the instance from inside its clock callback: the clock object goes while its
// thread is still in the callback, and the thread must touch nothing of it afterwards.
TEST_F(PlaybackClockTest, DestroyedInsideTheHostCallback) {
  auto clock = std::make_unique<PlaybackClock>(report, &timer);
  std::mutex m;
  std::condition_variable cv;
  bool runGone = false;
  // Dropped with the run's state, once the detached thread has ended.
  struct Sentinel {
    std::function<void()> onGone;
    ~Sentinel() { onGone(); }
  };
  auto sentinel = std::make_shared<Sentinel>();
  sentinel->onGone = [&] {
    std::lock_guard<std::mutex> lock(m);
    runGone = true;
    cv.notify_all();
  };
  host.inside = [&] { clock.reset(); };
  ASSERT_EQ(clock->Start(&HostClock::Callback, &host, 1,
                         At30([sentinel](const PlaybackClock::Tick&) { ADD_FAILURE(); })),
            PlaybackClock::StartResult::Started);
  sentinel.reset();
  ASSERT_TRUE(timer.WaitForSleeps(1));
  timer.Advance(kPeriod30);
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, FakeClockTimer::kWait, [&] { return runGone; }));
  EXPECT_EQ(hub.Count(), 0);
}

// The instance's tick work: audio goes off after 1.501 s of playback without samples, on with the
// next sample, each change told once.
TEST_F(PlaybackClockTest, AudioGoesOffAfterSilenceAndOnWithSamples) {
  AudioPresence presence;
  std::mutex m;
  std::vector<std::pair<int, bool>> changes;  // (tick number, new state)
  int tickNumber = 0;
  PlaybackClock clock(report, &timer);
  ASSERT_EQ(clock.Start(&HostClock::Callback, &host, 1,
                        [&] {
                          presence.BeginPlayback();
                          return PlaybackClock::RunParams{
                              0, 30, [&](const PlaybackClock::Tick& tick) {
                                ++tickNumber;
                                if (auto c = presence.NoteClockTick(tick.sinceStartNs)) {
                                  std::lock_guard<std::mutex> lock(m);
                                  changes.emplace_back(tickNumber, *c);
                                }
                              }};
                        }),
            PlaybackClock::StartResult::Started);
  // 45 ticks are 1.4999 s, the 46th 1.5333 s.
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(timer.WaitForSleeps(i));
    timer.Advance(kPeriod30);
  }
  ASSERT_TRUE(timer.WaitForSleeps(51));
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(changes, (std::vector<std::pair<int, bool>>{{46, false}}));
  }
  EXPECT_FALSE(presence.Enabled());
  EXPECT_EQ(presence.NoteSamples(), std::optional<bool>(true));
  timer.Advance(kPeriod30);
  ASSERT_TRUE(timer.WaitForSleeps(52));
  EXPECT_TRUE(clock.Stop());
  EXPECT_TRUE(presence.Enabled());
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(changes.size(), 1u);
}

}  // namespace
}  // namespace Glasswing
