/*
 * Checks the audio block layout, its split into datagrams and the limits of both. A block is a
 * header followed by interleaved float samples, and the expected bytes are built here without the
 * block builder. The stereo test follows a block through CutMediaGroup, checks the header fields
 * of each datagram and joins the payloads again, so a lost or reordered byte would show.
 */
#include "transmit/AudioBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/MediaPacket.h"
#include "transmit/MediaGroup.h"

namespace Glasswing {
namespace {

// A float as its four little-endian IEEE-754 bytes, independently of the block builder.
void AppendFloatLe(std::vector<uint8_t>& out, float value) {
  // Copying the bits avoids reading a float through an integer pointer, and shifting gives the
  // same byte order on any host.
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  // Each byte is widened before its shift; a top byte of 0x80 or more would not fit a signed int
  // when shifted by 24.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

TEST(AudioBlock, GoldenBytesWithASilentChannel) {
  // From the wire description, packed by python3's struct ('<IBHB' then '<6f'): 44.1 kHz, three
  // channels of which the middle one has no buffer, two frames.
  const uint8_t kGolden[] = {0x44, 0xac, 0x00, 0x00, 0x03, 0x20, 0x00, 0x00, 0x00, 0x00, 0x80,
                             0x3f, 0x00, 0x00, 0x00, 0x00, 0xcd, 0xcc, 0xcc, 0x3d, 0x00, 0x00,
                             0x20, 0xc0, 0x00, 0x00, 0x00, 0x00, 0xc8, 0xaa, 0x20, 0x00};
  const float c0[] = {1.0f, -2.5f};
  // 3.0e-39 is below the smallest normal float, so this sample also shows that subnormal values
  // are not flushed to zero.
  const float c2[] = {0.1f, 3.0e-39f};
  const float* channels[] = {c0, nullptr, c2};
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildAudioBlock(44100, channels, 2, 3, block));
  EXPECT_EQ(block, std::vector<uint8_t>(kGolden, kGolden + sizeof kGolden));
}

TEST(AudioBlock, StereoBlockOf1024FramesIsSixDatagramsAt1440) {
  // The channels carry different ramps, so swapped channels or shifted frames would change the
  // bytes.
  std::vector<float> left(1024), right(1024);
  for (size_t i = 0; i < 1024; ++i) {
    left[i] = static_cast<float>(i) / 1024.0f - 0.5f;
    right[i] = -static_cast<float>(i) * 0.001f;
  }
  const float* channels[] = {left.data(), right.data()};
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildAudioBlock(48000, channels, 1024, 2, block));
  // 8 header bytes + 1024 frames x 2 channels x 4 bytes = 8200.
  ASSERT_EQ(block.size(), 8200u);

  std::vector<uint8_t> expected = {0x80, 0xBB, 0x00, 0x00, 0x02, 0x20, 0x00, 0x00};
  for (size_t i = 0; i < 1024; ++i) {
    AppendFloatLe(expected, left[i]);
    AppendFloatLe(expected, right[i]);
  }
  EXPECT_EQ(block, expected);

  MediaGroupSpec spec;
  spec.type = PacketType::Audio;
  spec.frameNumber = 9;
  spec.firstSequence = 100;
  spec.pts = 0xA1B2C3D4u;
  spec.chunk = 1440;
  // Five full datagrams carry 7200 bytes and the sixth the remaining 1000.
  spec.count = FragmentCount(block.size(), 1440, 0);
  ASSERT_EQ(spec.count, 6u);
  const Pacer::Datagrams list =
      CutMediaGroup(FragmentContext::Process(), spec, block.data(), block.size());
  ASSERT_EQ(list.size(), 6u);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < list.size(); ++i) {
    const uint8_t* d = list[i].data();
    const size_t payload = i < 5 ? 1440 : 8200 - 5 * 1440;
    ASSERT_EQ(list[i].size(), 22 + payload);  // no send-time trailer on audio
    EXPECT_EQ(U32(d), 0x02565747u);
    EXPECT_EQ(d[4], 2);  // audio
    EXPECT_EQ(d[5], 0);  // no keyframe, no trailer, no parity
    EXPECT_EQ(U16(d + 6), 9);
    EXPECT_EQ(U32(d + 8), 100 + i);
    EXPECT_EQ(U32(d + 12), 0xA1B2C3D4u);
    EXPECT_EQ(U16(d + 16), i);
    EXPECT_EQ(U16(d + 18), 6);
    EXPECT_EQ(U16(d + 20), payload);
    joined.insert(joined.end(), d + 22, d + 22 + payload);
  }
  EXPECT_EQ(joined, expected);
}

TEST(AudioBlock, RefusedInputs) {
  const float samples[4] = {};
  const float* channels[] = {samples, samples};
  // Starts with content so that the first refusal can be seen to clear it.
  std::vector<uint8_t> block = {1, 2, 3};
  EXPECT_FALSE(BuildAudioBlock(48000, channels, 0, 2, block));
  EXPECT_TRUE(block.empty());
  EXPECT_FALSE(BuildAudioBlock(48000, channels, 4, 0, block));
  EXPECT_FALSE(BuildAudioBlock(48000, nullptr, 4, 2, block));
  // The header has one byte for the channel count.
  EXPECT_EQ(AudioBlockSize(4, 256), 0u);
  EXPECT_EQ(AudioBlockSize(4, 255), 8u + 4 * 255 * 4);
  // The product exceeds 32 bits, so this fails if the size is computed in 32-bit arithmetic.
  EXPECT_EQ(AudioBlockSize(0xFFFFFFFFu, 255), 8u + size_t{0xFFFFFFFFu} * 255 * 4);
}

// One byte over the limit needs 65536 fragments, for which FragmentCount returns 0. A chunk of 0
// counts as 1440.
TEST(AudioBlock, PieceLimitIs65535Fragments) {
  EXPECT_EQ(AudioPieceLimit(1440), size_t{1440} * 65535);
  EXPECT_EQ(AudioPieceLimit(1200), size_t{1200} * 65535);
  EXPECT_EQ(AudioPieceLimit(0), size_t{1440} * 65535);
  EXPECT_EQ(FragmentCount(AudioPieceLimit(1200), 1200, 0), 65535u);
  EXPECT_EQ(FragmentCount(AudioPieceLimit(1200) + 1, 1200, 0), 0u);
}

}  // namespace
}  // namespace Glasswing
