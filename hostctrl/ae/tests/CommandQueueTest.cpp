/*
 * Tests order, overflow and logging on a single thread, then the bookkeeping with four pushers
 * against one taker.
 */
#include "ae/CommandQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "oslog/OsLog.h"

namespace Glasswing {
namespace Ae {
namespace {

// Popping to the end also rearms the overflow log, which the last check of the first test relies
// on.
std::vector<int32_t> Drain(CommandQueue& q) {
  std::vector<int32_t> out;
  while (auto op = q.Pop()) out.push_back(*op);
  return out;
}

TEST(AeCommandQueue, KeepsOrderAndDropsTheOldestWhenFullLoggingOnce) {
  OsLog::CaptureSink logs;
  CommandQueue q;
  for (int32_t i = 0; i < 10; ++i) EXPECT_TRUE(q.Push(static_cast<GWCtrlOpcode>(i)));
  EXPECT_EQ(Drain(q), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  const size_t n = CommandQueue::kCapacity;
  // 100 pushes into 64 places: each push from the 65th on returns false, 0 to 35 are dropped and
  // 36 to 99 stay.
  for (size_t i = 0; i < n + 36; ++i) {
    EXPECT_EQ(q.Push(static_cast<GWCtrlOpcode>(i)), i < n) << i;
  }
  EXPECT_EQ(q.Size(), n);
  EXPECT_EQ(q.Dropped(), 36u);
  EXPECT_EQ(logs.Count("dropping the oldest", "ae"), 1u);
  const std::vector<int32_t> kept = Drain(q);
  ASSERT_EQ(kept.size(), n);
  EXPECT_EQ(kept.front(), 36);
  EXPECT_EQ(kept.back(), static_cast<int32_t>(n + 35));

  // Drained: the next overflow is logged again.
  for (size_t i = 0; i < n + 1; ++i) q.Push(GWCtrlOpcode_StepForward);
  EXPECT_EQ(logs.Count("dropping the oldest", "ae"), 2u);
}

TEST(AeCommandQueue, ManyPushersOneTaker) {
  CommandQueue q;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread taker([&] {
    // done is set after the pushers have joined, so a briefly empty queue does not stop the taker
    // early.
    while (!done || q.Size() > 0) {
      if (q.Pop()) ++taken;
    }
  });
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) q.Push(GWCtrlOpcode_StepBack);
    });
  }
  for (auto& p : pushers) p.join();
  done = true;
  taker.join();
  // How many are dropped depends on timing, but each of the 4 x 500 opcodes is either taken or
  // dropped, so the sum is fixed.
  EXPECT_EQ(static_cast<size_t>(taken.load()) + q.Dropped(), 2000u);
}

}  // namespace
}  // namespace Ae
}  // namespace Glasswing
