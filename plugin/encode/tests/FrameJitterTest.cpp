/*
 * Drives FrameJitter with a hand-moved clock and compares the log lines it writes. Samples are
 * filed per stage in state that outlives a single test. A sample that arrives five seconds after a
 * window opened closes that window, is counted in its line and starts the next one; after a much
 * longer gap the old window is dropped instead. The window tests therefore record, advance gNow,
 * record once more and only then read the captured lines. The age tests for MsSincePts() use the
 * clock alone.
 */
#include "encode/FrameJitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PtsClock.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

// Atomic because the recorder threads read it through FakeNow(). It is shared by the whole
// fixture, so a test may find it at any value and must work with distances, not absolute times,
// unless it sets the value itself.
std::atomic<uint64_t> gNow{1};
uint64_t FakeNow() { return gNow.load(); }

using FrameJitter::Stage;

class FrameJitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameJitter::SetClock(&FakeNow);
    // A jump past the stale limit makes the next sample open a fresh window, whatever an earlier
    // test left behind.
    gNow += 100'000'000;
  }
  void TearDown() override { FrameJitter::SetClock(nullptr); }

  static void Advance(uint64_t micros) { gNow += micros; }

  // Checks level and subsystem of each jitter record on the way, so a test that reads its lines
  // through here covers those too. Records of other categories are skipped.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& record : sink_.Records()) {
      if (record.category == "jitter") {
        EXPECT_EQ(record.level, OsLog::Level::Info);
        EXPECT_EQ(record.subsystem, "com.glasswing.plugin");
        lines.push_back(record.message);
      }
    }
    return lines;
  }

  OsLog::CaptureSink sink_;
};

// The four values are picked from the sorted samples without interpolation: 1 to 10 give 2, 6, 9
// and 10, while 4 and 9 give 4, 9, 9 and 9. Residuals are first taken relative to the smallest in
// the window: 12 comes off each, which leaves 0, 0.5, 1, 2 and 3 and prints 0/1/3/3. An exact tie
// such as 3.25 rounds to the even digit, hence 3.2.
TEST_F(FrameJitterTest, PercentilesPerStage) {
  struct Case {
    const char* name;
    Stage stage;
    std::vector<double> samples;
    const char* expected;  // the line after the window closes with one "wire" sample of 0
  } cases[] = {
      {"one sample prints four times",
       Stage::Encode,
       {3.25},
       "[jitter] host n=1 enc=3.2/3.2/3.2/3.2 wire=0.0/0.0/0.0/0.0"},
      {"one residual prints zeros",
       Stage::PushResidual,
       {7.0},
       "[jitter] host n=0 push_res=0.0/0.0/0.0/0.0 wire=0.0/0.0/0.0/0.0"},
      {"two samples",
       Stage::PushInterval,
       {9.0, 4.0},
       "[jitter] host n=0 push_iv=4.0/9.0/9.0/9.0 wire=0.0/0.0/0.0/0.0"},
      {"one to ten",
       Stage::SleepOver,
       {10, 3, 1, 4, 5, 9, 2, 6, 8, 7},
       "[jitter] host n=0 wire=0.0/0.0/0.0/0.0 sleep_over=2.0/6.0/9.0/10.0"},
      {"residual spread",
       Stage::PushResidual,
       {15.0, 12.0, 12.5, 14.0, 13.0},
       "[jitter] host n=0 push_res=0.0/1.0/3.0/3.0 wire=0.0/0.0/0.0/0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Clear();
    // The wire sample that closed the previous row also opened a window. This jump makes that
    // window stale, so the row starts with empty sets.
    Advance(100'000'000);
    for (double sample : c.samples) FrameJitter::Record(c.stage, sample);
    Advance(5'000'000);
    FrameJitter::Record(Stage::Wire, 0.0);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
}

TEST_F(FrameJitterTest, StagesAppearInOrderAndTheLineCountsEncSamples) {
  FrameJitter::Record(Stage::SleepOver, 0.5);
  FrameJitter::Record(Stage::Encode, 20.0);
  FrameJitter::Record(Stage::Encode, 22.0);
  FrameJitter::Record(Stage::PushInterval, 16.7);
  FrameJitter::Record(Stage::Wire, 30.0);
  FrameJitter::Record(static_cast<Stage>(5), 99.0);  // ignored
  FrameJitter::Record(static_cast<Stage>(200), 99.0);
  // One microsecond short of five seconds. The Advance(1) further down lands exactly on the limit,
  // which shows that the limit itself already closes the window.
  Advance(4'999'999);
  FrameJitter::Record(Stage::PushResidual, 1.0);
  EXPECT_TRUE(Lines().empty()) << "the window is still open";
  Advance(1);
  // Counted in the line it triggers: the residuals 1 and 3 less their minimum are 0 and 2.
  FrameJitter::Record(Stage::PushResidual, 3.0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[jitter] host n=2 push_iv=16.7/16.7/16.7/16.7 push_res=0.0/2.0/2.0/2.0 "
            "enc=20.0/22.0/22.0/22.0 wire=30.0/30.0/30.0/30.0 sleep_over=0.5/0.5/0.5/0.5");

  // The closing sample opened the next window: its sets are empty again.
  Advance(5'000'000);
  FrameJitter::Record(Stage::Wire, 1.0);
  const auto next = Lines();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1], "[jitter] host n=0 wire=1.0/1.0/1.0/1.0");
}

TEST_F(FrameJitterTest, StaleWindowIsDroppedUnlogged) {
  FrameJitter::Record(Stage::Encode, 50.0);
  // Past the stale limit, so the sample of 50 must not show up in the later line: n=2 stands for
  // 1.0 and 2.0 alone.
  Advance(20'000'000);
  FrameJitter::Record(Stage::Encode, 1.0);  // opens a new window, logs nothing
  EXPECT_TRUE(Lines().empty());
  Advance(5'000'000);
  FrameJitter::Record(Stage::Encode, 2.0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[jitter] host n=2 enc=1.0/2.0/2.0/2.0");
}

TEST_F(FrameJitterTest, FullLineLeavesLaterStagesForTheNextWindow) {
  // 3e38 prints with 39 digits: each of push_iv, enc and wire takes over 170 characters, so the
  // text reaches 512 with wire and sleep_over is not reached.
  FrameJitter::Record(Stage::PushInterval, 3e38);
  FrameJitter::Record(Stage::Encode, 3e38);
  FrameJitter::Record(Stage::SleepOver, 3.0);
  Advance(5'000'000);
  FrameJitter::Record(Stage::Wire, 3e38);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // One value takes 41 characters, so a stage takes 167 plus its label. The text stands at 193
  // after push_iv and 365 after enc; wire would end at 538 and is cut at 511.
  EXPECT_EQ(lines[0].size(), 511u);
  EXPECT_EQ(lines[0].rfind("[jitter] host n=1 push_iv=3", 0), 0u);
  EXPECT_NE(lines[0].find(" wire=3"), std::string::npos);
  EXPECT_EQ(lines[0].find("sleep_over"), std::string::npos);

  Advance(5'000'000);
  FrameJitter::Record(Stage::Encode, 5.0);
  lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // push_iv, enc and wire were emptied when they were printed; sleep_over stayed.
  EXPECT_EQ(lines[1], "[jitter] host n=1 enc=5.0/5.0/5.0/5.0 sleep_over=3.0/3.0/3.0/3.0");
}

// The age is the low 32 bits of now minus pts, read as signed and floored at zero. With now 100
// past the wrap and pts 256 before it, the difference is 356 microseconds.
TEST_F(FrameJitterTest, MsSincePtsAcrossTheWrap) {
  struct Case {
    uint64_t now;
    uint32_t pts;
    double expected;
  } cases[] = {
      {5'000'000, 5'000'000, 0.0},  // now
      {5'000'000, 5'000'001, 0.0},  // future
      {5'001'500, 5'000'000, 1.5},
      {(uint64_t{1} << 32) + 100, 0xFFFFFF00u, 0.356},  // across the 32-bit wrap
      {(uint64_t{3} << 32) + 10, 0x80000000u, 0.0},     // far future after a wrap
      {(uint64_t{1} << 31) + 999, 1000, 2147483.647},   // one microsecond short of 2^31
      {(uint64_t{1} << 31) + 1000, 1000, 0.0},          // 2^31 reads as negative
  };
  for (const auto& c : cases) {
    gNow = c.now;
    EXPECT_DOUBLE_EQ(FrameJitter::MsSincePts(c.pts), c.expected) << c.now << " " << c.pts;
  }
}

TEST_F(FrameJitterTest, ConcurrentRecordersLoseNoSample) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) FrameJitter::Record(Stage::Encode, 1.0);
    });
  }
  // The clock stands still while the threads record, so all 4 x 500 samples fall into one window.
  // As every value is 1.0, only n can reveal a lost one.
  for (auto& thread : threads) thread.join();
  Advance(5'000'000);
  FrameJitter::Record(Stage::Wire, 0.0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[jitter] host n=2000 enc=1.0/1.0/1.0/1.0 wire=0.0/0.0/0.0/0.0");
}

TEST(FrameJitterClock, DefaultClockCountsFromThePtsEpoch) {
  FrameJitter::SetClock(nullptr);
  const auto now32 = static_cast<uint32_t>(PtsClock::NowMicros());
  // The unsigned subtraction may wrap below zero, which is harmless because the age is computed
  // modulo 2^32 as well.
  const double age = FrameJitter::MsSincePts(now32 - 2'000'000);
  EXPECT_GE(age, 2000.0);
  EXPECT_LT(age, 62'000.0);  // generous: only a different time base would miss this
  EXPECT_EQ(FrameJitter::MsSincePts(now32 + 60'000'000), 0.0);
}

}  // namespace
}  // namespace Glasswing
