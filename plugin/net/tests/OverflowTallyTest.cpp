/*
 * Checks that drops reported to a tally come out as summed totals at most once a second, none lost
 * and none counted twice. The caller passes the time in nanoseconds with each call, so the cases
 * pick their instants and never sleep.
 */
#include "net/OverflowTally.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Glasswing {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(OverflowTally, FirstDropLogsThenAtMostOneLineASecondWithTheSums) {
  OverflowTally tally;
  const int64_t t0 = 50 * kSecond;
  auto first = tally.Add(1, 0, 1000, t0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->video, 1u);
  EXPECT_EQ(first->bytes, 1000u);

  EXPECT_FALSE(tally.Add(2, 1, 500, t0 + kSecond / 2).has_value());
  EXPECT_FALSE(tally.Add(0, 1, 40, t0 + kSecond - 1).has_value());  // 999,999,999 ns: not yet
  auto second = tally.Add(1, 0, 7, t0 + kSecond);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->video, 3u);
  EXPECT_EQ(second->audio, 2u);
  // 500 + 40 + 7 = 547: the two calls that got no line are carried over, and the call that draws
  // the line counts itself too.
  EXPECT_EQ(second->bytes, 547u);

  // The sums restart after each line.
  auto third = tally.Add(0, 1, 9, t0 + 3 * kSecond);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->video, 0u);
  EXPECT_EQ(third->audio, 1u);
  EXPECT_EQ(third->bytes, 9u);
}

TEST(OverflowTally, ConcurrentDropsAreCountedOnceInSomeLine) {
  OverflowTally tally;
  std::atomic<size_t> logged{0};
  std::atomic<int> lines{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (auto totals = tally.Add(1, 0, 0, kSecond)) {  // one instant: one line at most
          logged += totals->video;
          ++lines;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(lines.load(), 1);
  // Adds no drop of its own; nine seconds on, it only draws out what the threads added after their
  // single line.
  auto rest = tally.Add(0, 0, 0, 10 * kSecond);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(logged.load() + rest->video, 4000u);
}

}  // namespace
}  // namespace Glasswing
