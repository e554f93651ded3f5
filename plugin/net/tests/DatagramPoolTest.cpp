/*
 * Checks that buffers pass from Take to the caller and back through Give without being allocated
 * again. Reuse is proved by comparing storage addresses, and KeptBuffers shows what the pool holds
 * between calls. The last test runs the same cycle on four threads sharing one pool.
 */
#include "net/DatagramPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace Glasswing {
namespace {

// Sorted because the callers look addresses up with binary_search.
std::vector<const uint8_t*> Storage(const DatagramPool::Datagrams& list) {
  std::vector<const uint8_t*> out;
  for (const auto& d : list) out.push_back(d.data());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DatagramPool, BuffersGivenBackAreTakenAgainEmptyAndWithoutAllocating) {
  DatagramPool pool;
  DatagramPool::Datagrams first = pool.Take(5);
  ASSERT_EQ(first.size(), 5u);
  for (auto& d : first) {
    EXPECT_TRUE(d.empty());
    EXPECT_GE(d.capacity(), DatagramPool::kBufferCapacity);
    // Filling to exactly kBufferCapacity stays within the reserved space, so the address noted
    // next is the one given back.
    d.assign(DatagramPool::kBufferCapacity, 0xAB);
  }
  const auto storage = Storage(first);
  pool.Give(std::move(first));
  EXPECT_EQ(pool.KeptBuffers(), 5u);

  // Fewer than were given: all from the pool; more: the rest are new.
  DatagramPool::Datagrams three = pool.Take(3);
  ASSERT_EQ(three.size(), 3u);
  for (const auto& d : three) {
    EXPECT_TRUE(d.empty());
    EXPECT_TRUE(std::binary_search(storage.begin(), storage.end(), d.data()));
  }
  DatagramPool::Datagrams four = pool.Take(4);
  ASSERT_EQ(four.size(), 4u);
  // 5 given less 3 taken leaves 2, so this take of 4 empties the pool and allocates 2.
  EXPECT_EQ(pool.KeptBuffers(), 0u);
  size_t reused = 0;
  for (const auto& d : four) {
    EXPECT_GE(d.capacity(), DatagramPool::kBufferCapacity);
    reused += std::binary_search(storage.begin(), storage.end(), d.data()) ? 1 : 0;
  }
  EXPECT_EQ(reused, 2u);
}

TEST(DatagramPool, KeepsNoMoreThanItsLimitAndNoBufferTooSmall) {
  DatagramPool pool;
  DatagramPool::Datagrams small(3);  // never reserved: would grow on first use
  pool.Give(std::move(small));
  EXPECT_EQ(pool.KeptBuffers(), 0u);

  pool.Give(pool.Take(DatagramPool::kMaxKeptBuffers + 10));
  EXPECT_EQ(pool.KeptBuffers(), DatagramPool::kMaxKeptBuffers);
  pool.Give(pool.Take(1));
  EXPECT_EQ(pool.KeptBuffers(), DatagramPool::kMaxKeptBuffers);
  EXPECT_TRUE(pool.Take(0).empty());
}

TEST(DatagramPool, TakersAndGiversOnSeveralThreads) {
  DatagramPool pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 500; ++i) {
        // List sizes run from 1 to 20 and differ between threads in the same round.
        DatagramPool::Datagrams list = pool.Take(static_cast<size_t>(1 + (i + t) % 20));
        for (auto& d : list) d.assign(100, static_cast<uint8_t>(i));
        pool.Give(std::move(list));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads hold at most 20 buffers each, and new ones are made only when the pool runs
  // short, so 80 is the ceiling. One list of 20 coming back sets the floor.
  EXPECT_LE(pool.KeptBuffers(), 4u * 20u);
  EXPECT_GE(pool.KeptBuffers(), 20u);
}

}  // namespace
}  // namespace Glasswing
