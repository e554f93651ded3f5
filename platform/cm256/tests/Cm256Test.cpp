/*
 * Checks an erasure codec against a slow field model in plain C++. GfMul and GfInv feed
 * ModelRecovery, which predicts the recovery blocks that cm256_encode must produce from the same
 * random originals. RandomBlocks makes the data and Table wraps it in cm256_block entries that
 * point into it, so the data has to outlive the table. Further tests cover init, refused
 * arguments, decoding after erasures and use from several threads.
 */
#include "cm256/cm256.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// GF(256) with the field polynomial x^8 + x^6 + x^3 + x^2 + 1 (0x14D), multiplication by shift and
// reduce: an independent model of the Cauchy code, written from the code's definition.
uint8_t GfMul(uint8_t a, uint8_t b) {
  unsigned result = 0;
  unsigned x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1u << bit)) result ^= x;
    x <<= 1;
    // Keeps x inside eight bits: 0x80 doubled is 0x100, and the XOR with 0x14D leaves 0x4D.
    if (x & 0x100) x ^= 0x14D;
  }
  return static_cast<uint8_t>(result);
}

// Finds the inverse by trying b from 1 upwards until the product is 1. Zero has no inverse and
// gives 0.
uint8_t GfInv(uint8_t a) {
  for (unsigned b = 1; b < 256; ++b) {
    if (GfMul(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  }
  return 0;
}

// Recovery block k of the Cauchy matrix: element (k, j) = (j + D) / ((D + k) + j), so row 0 is all
// ones (plain XOR parity). A single original is repeated as every recovery block.
std::vector<uint8_t> ModelRecovery(const std::vector<std::vector<uint8_t>>& originals, int k) {
  const int d = static_cast<int>(originals.size());
  // The matrix formula would not repeat the block: with d = 1 and k = 1 the factor is 1 / 2, not
  // 1.
  if (d == 1) return originals[0];
  std::vector<uint8_t> out(originals[0].size(), 0);
  for (int j = 0; j < d; ++j) {
    const uint8_t num = static_cast<uint8_t>(j ^ d);
    // In this field adding is XOR. For d = 5, k = 1, j = 2 the element is 7 / 4. The divisor
    // cannot be zero, since j is below d and d + k stays at or below 255 in these cases.
    const uint8_t den = static_cast<uint8_t>((d + k) ^ j);
    const uint8_t factor = k == 0 ? 1 : GfMul(num, GfInv(den));
    for (size_t b = 0; b < out.size(); ++b) out[b] ^= GfMul(originals[j][b], factor);
  }
  return out;
}

std::vector<std::vector<uint8_t>> RandomBlocks(int count, int bytes, uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same blocks on each run and a
  // failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> blocks(count, std::vector<uint8_t>(bytes));
  for (auto& block : blocks)
    for (auto& byte : block) byte = static_cast<uint8_t>(rng());
  return blocks;
}

std::vector<cm256_block> Table(std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<cm256_block> table(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    table[i].Block = blocks[i].data();
    table[i].Index = static_cast<unsigned char>(i);
  }
  return table;
}

TEST(Cm256, InitAcceptsOnlyVersionTwoAndIsRepeatable) {
  EXPECT_EQ(cm256_init_(1), -10);
  EXPECT_EQ(cm256_init_(3), -10);
  EXPECT_EQ(cm256_init(), 0);
  EXPECT_EQ(cm256_init_(2), 0);
}

TEST(Cm256, RecoveryBlocksMatchTheCauchyModel) {
  ASSERT_EQ(cm256_init(), 0);
  // The last two rows reach 256 blocks in all, and lengths such as 7, 17 and 33 are no multiple of
  // 8, so leftover bytes get tested.
  struct Case {
    int d, p, bytes;
  } cases[] = {{1, 1, 16},   {1, 3, 7},     {2, 1, 33},    {5, 4, 64},
               {20, 8, 100}, {100, 20, 48}, {200, 56, 17}, {255, 1, 32}};
  for (const auto& c : cases) {
    auto originals = RandomBlocks(c.d, c.bytes, static_cast<uint32_t>(c.d * 1000 + c.p));
    auto table = Table(originals);
    std::vector<uint8_t> recovery(static_cast<size_t>(c.p) * c.bytes, 0xEE);
    ASSERT_EQ(cm256_encode({c.d, c.p, c.bytes}, table.data(), recovery.data()), 0)
        << c.d << "+" << c.p;
    for (int k = 0; k < c.p; ++k) {
      const auto expected = ModelRecovery(originals, k);
      ASSERT_EQ(0, std::memcmp(expected.data(), recovery.data() + static_cast<size_t>(k) * c.bytes,
                               c.bytes))
          << "D=" << c.d << " P=" << c.p << " block " << k;
    }
  }
}

TEST(Cm256, EncodeRejectsBadArgumentsAndWritesNothing) {
  ASSERT_EQ(cm256_init(), 0);
  auto originals = RandomBlocks(4, 8, 1);
  auto table = Table(originals);
  std::vector<uint8_t> recovery(64, 0xEE);
  // Each row breaks one rule; 200 + 57 is 257 blocks, one more than the largest case of the model
  // test.
  struct Case {
    cm256_encoder_params params;
    bool nullOriginals, nullRecovery;
    int expected;
  } cases[] = {
      {{0, 1, 8}, false, false, -1},    {{4, 0, 8}, false, false, -1},
      {{4, 1, 0}, false, false, -1},    {{-1, 1, 8}, false, false, -1},
      {{200, 57, 8}, false, false, -2}, {{4, 1, 8}, true, false, -3},
      {{4, 1, 8}, false, true, -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cm256_encode(c.params, c.nullOriginals ? nullptr : table.data(),
                           c.nullRecovery ? nullptr : recovery.data()),
              c.expected);
  }
  for (uint8_t byte : recovery) ASSERT_EQ(byte, 0xEE);
}

TEST(Cm256, DecodeRebuildsErasedOriginals) {
  ASSERT_EQ(cm256_init(), 0);
  struct Case {
    int d, p, bytes, erased;
  } cases[] = {{1, 1, 10, 1}, {3, 2, 40, 2}, {10, 3, 1440, 3}, {50, 10, 64, 7}, {200, 56, 12, 56}};
  for (const auto& c : cases) {
    const auto originals = RandomBlocks(c.d, c.bytes, static_cast<uint32_t>(c.d + c.p));
    auto work = originals;
    auto table = Table(work);
    std::vector<uint8_t> recovery(static_cast<size_t>(c.p) * c.bytes);
    ASSERT_EQ(cm256_encode({c.d, c.p, c.bytes}, table.data(), recovery.data()), 0);
    // Erase originals spread over the frame and put recovery blocks in their slots.
    std::vector<cm256_block> received = table;
    for (int e = 0; e < c.erased; ++e) {
      // 7919 is prime and shares no factor with the d values above, so the slots differ: for d =
      // 10 the first three are 0, 9 and 8.
      const int slot = (e * 7919) % c.d;
      if (received[slot].Index >= c.d) continue;
      std::memset(work[slot].data(), 0, c.bytes);
      received[slot].Block = recovery.data() + static_cast<size_t>(e) * c.bytes;
      // Recovery block e carries index d + e; the largest case reaches 200 + 55 = 255, the top of
      // the byte.
      received[slot].Index = static_cast<unsigned char>(c.d + e);
    }
    ASSERT_EQ(cm256_decode({c.d, c.p, c.bytes}, received.data()), 0) << c.d;
    // A successful decode leaves the number of the rebuilt original in Index, so the comparison
    // follows Index and does not depend on the slot order.
    for (const auto& block : received) {
      ASSERT_LT(block.Index, c.d);
      ASSERT_EQ(0, std::memcmp(block.Block, originals[block.Index].data(), c.bytes))
          << "D=" << c.d << " index " << int(block.Index);
    }
  }
}

TEST(Cm256, DecodeRejectsDuplicateOrOutOfRangeIndices) {
  ASSERT_EQ(cm256_init(), 0);
  auto originals = RandomBlocks(3, 8, 2);
  auto table = Table(originals);
  auto duplicate = table;
  duplicate[2].Index = 0;
  EXPECT_EQ(cm256_decode({3, 2, 8}, duplicate.data()), -5);
  auto outOfRange = table;
  outOfRange[1].Index = 5;  // D + P = 5: indices stop at 4
  EXPECT_EQ(cm256_decode({3, 2, 8}, outOfRange.data()), -5);
  EXPECT_EQ(cm256_decode({3, 2, 8}, nullptr), -3);
  EXPECT_EQ(cm256_decode({3, 254, 8}, table.data()), -2);
}

TEST(Cm256, ConcurrentFirstUseBuildsOneCodecAndEncodesAlike) {
  // Every thread races into cm256_init and encodes the same blocks; all results must agree.
  auto originals = RandomBlocks(30, 256, 3);
  std::vector<uint8_t> expected(6 * 256);
  {
    auto table = Table(originals);
    ASSERT_EQ(cm256_init(), 0);
    ASSERT_EQ(cm256_encode({30, 6, 256}, table.data(), expected.data()), 0);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each worker encodes from its own copy and table, and shares only the originals, the
      // reference and the counter.
      auto local = originals;
      auto table = Table(local);
      std::vector<uint8_t> recovery(6 * 256);
      for (int round = 0; round < 20; ++round) {
        if (cm256_init() != 0 || cm256_encode({30, 6, 256}, table.data(), recovery.data()) != 0 ||
            recovery != expected) {
          mismatches.fetch_add(1);
        }
      }
    });
  }
  // The workers capture locals by reference, so they must end before this scope does and before
  // the counter is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
