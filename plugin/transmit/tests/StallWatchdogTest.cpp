#include "transmit/StallWatchdog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Glasswing {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kT0 = 100'000 * kMs;  // well past the first 5 s of the steady clock

// Feeds a frame every 33 ms from `from` to `to` (ms after kT0); returns the ms at which a rebuild
// was due, with the silence reported.
struct Due {
  int64_t atMs;
  int64_t silentMs;
};
std::vector<Due> Feed(StallWatchdog& dog, int64_t fromMs, int64_t toMs, bool withOutput) {
  std::vector<Due> due;
  for (int64_t ms = fromMs; ms <= toMs; ms += 33) {
    const int64_t now = kT0 + ms * kMs;
    int64_t silent = 0;
    if (dog.OnFeed(now, silent)) {
      due.push_back({ms, silent / kMs});
    }
    if (withOutput) {
      dog.NoteOutput(now + 5 * kMs);
    }
  }
  return due;
}

TEST(StallWatchdog, OutputFlowingIsNeverAStall) {
  StallWatchdog dog;
  EXPECT_TRUE(Feed(dog, 0, 20'000, true).empty());
}

TEST(StallWatchdog, SilentEncoderIsRebuiltAfterThreeSecondsThenEveryFive) {
  StallWatchdog dog;
  const std::vector<Due> due = Feed(dog, 0, 12'000, false);
  // Feeding starts at 0 (the stall clock with it). The first feed more than 3 s later is at 3003
  // ms; the next ones must also be more than 5 s after the previous rebuild.
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].atMs, 3003);
  EXPECT_EQ(due[0].silentMs, 3003);
  EXPECT_EQ(due[1].atMs, 8019);  // first 33 ms step past 8003
  EXPECT_EQ(due[1].silentMs, 5016);
}

TEST(StallWatchdog, PauseInFeedingRestartsTheStallClock) {
  StallWatchdog dog;
  EXPECT_TRUE(Feed(dog, 0, 2'000, false).empty());
  // A gap of 1.5 s: the host paused. Feeding resumes at 3.5 s with no output since 0.
  int64_t silent = 0;
  EXPECT_FALSE(dog.OnFeed(kT0 + 3'500 * kMs, silent));
  EXPECT_EQ(dog.LastOutputNs(), kT0 + 3'500 * kMs);
  const std::vector<Due> due = Feed(dog, 3'533, 7'000, false);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_GT(due[0].atMs, 6'500);
}

TEST(StallWatchdog, GapBoundaryIsOneSecondAndOneNanosecond) {
  StallWatchdog a;
  int64_t silent = 0;
  a.NoteOutput(kT0 - 10'000 * kMs);
  EXPECT_FALSE(a.OnFeed(kT0, silent));  // first feed restarts
  // Exactly 1 s later: still continuous feeding, and the encoder has been silent since kT0...
  EXPECT_FALSE(a.OnFeed(kT0 + 1'000 * kMs, silent));
  EXPECT_FALSE(a.OnFeed(kT0 + 2'000 * kMs, silent));
  EXPECT_FALSE(a.OnFeed(kT0 + 3'000 * kMs, silent));
  // ...so more than 3 s of silence with 1 s steps is a stall.
  EXPECT_TRUE(a.OnFeed(kT0 + 3'900 * kMs, silent));
  EXPECT_EQ(silent, 3'900 * kMs);

  StallWatchdog b;
  EXPECT_FALSE(b.OnFeed(kT0, silent));
  EXPECT_FALSE(b.OnFeed(kT0 + 1'000 * kMs + 1, silent));  // restart: stall clock at now
  EXPECT_EQ(b.LastOutputNs(), kT0 + 1'000 * kMs + 1);
}

TEST(StallWatchdog, OutputFromAnotherThreadIsSeen) {
  StallWatchdog dog;
  int64_t silent = 0;
  EXPECT_FALSE(dog.OnFeed(kT0, silent));
  std::thread encoder([&] { dog.NoteOutput(kT0 + 2'900 * kMs); });
  encoder.join();
  EXPECT_FALSE(dog.OnFeed(kT0 + 900 * kMs, silent));
  EXPECT_FALSE(dog.OnFeed(kT0 + 1'800 * kMs, silent));
  EXPECT_FALSE(dog.OnFeed(kT0 + 2'700 * kMs, silent));
  EXPECT_FALSE(dog.OnFeed(kT0 + 3'600 * kMs, silent));
  EXPECT_FALSE(dog.OnFeed(kT0 + 4'500 * kMs, silent));
  EXPECT_FALSE(dog.OnFeed(kT0 + 5'400 * kMs, silent));
  EXPECT_TRUE(dog.OnFeed(kT0 + 6'000 * kMs, silent));
  EXPECT_EQ(silent, 3'100 * kMs);
}

}  // namespace
}  // namespace Glasswing
