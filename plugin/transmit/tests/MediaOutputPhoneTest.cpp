// The media path end to end: encoded frames and audio samples through the hub's pacer and the real
// control server to the test phone on 47101 and 47102 (NETNS).
#include <gtest/gtest.h>

#include <vector>

#include "net/MediaPacket.h"
#include "phone/MediaFrame.h"
#include "transmit/MediaOutput.h"
#include "transmit/tests/PhoneLink.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

TEST(MediaOutputPhone, AudioBlocksArriveOn47102AsPushed) {
  Testing::PhoneLink link;
  Testing::TestInstance instance;
  instance.active = true;
  ASSERT_TRUE(link.Pair(&instance));
  HubMediaRoute route(*link.hub);

  constexpr int kBlocks = 4;
  std::vector<std::vector<float>> left(kBlocks), right(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    left[b].resize(1024);
    right[b].resize(1024);
    for (size_t i = 0; i < 1024; ++i) {
      left[b][i] = static_cast<float>(b) + static_cast<float>(i) / 2048.0f;
      right[b][i] = -static_cast<float>(i) / 4096.0f;
    }
    const float* channels[] = {left[b].data(), right[b].data()};
    ASSERT_EQ(QueueAudioSamples(route, 48000, channels, 1024, 2), 1u);
    // One block at a time: the pacer keeps at most four audio groups waiting.
    ASSERT_TRUE(link.frames.WaitFor(0, static_cast<size_t>(b) + 1));
  }

  const auto audio = link.frames.Audio();
  ASSERT_EQ(audio.size(), static_cast<size_t>(kBlocks));
  EXPECT_EQ(link.phone->Media()->AudioStats().datagrams, 6u * kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(audio[b].frameNumber, b);
    EXPECT_EQ(audio[b].parityFragments, 0);
    const auto block = Phone::ParseAudioBlock(audio[b].data.data(), audio[b].data.size());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->sampleRate, 48000u);
    EXPECT_EQ(block->channels, 2);
    EXPECT_EQ(block->bitsPerSample, 32);
    ASSERT_EQ(block->FrameCount(), 1024u);
    for (size_t i = 0; i < 1024; ++i) {
      ASSERT_EQ(block->samples[2 * i], left[b][i]) << i;
      ASSERT_EQ(block->samples[2 * i + 1], right[b][i]) << i;
    }
  }
  EXPECT_TRUE(link.frames.Video().empty());
  link.hub->Shutdown();
  link.hub->Release(&instance);
}

// Frames keep arriving whole while the pacer runs at the rate set for it, and the phone rebuilds
// those whose datagrams it lost from their parity.
TEST(MediaOutputPhone, VideoFramesArriveWithTheirParityAtTheConfiguredRate) {
  Testing::PhoneLink link;
  Testing::TestInstance instance;
  instance.active = true;
  ASSERT_TRUE(link.Pair(&instance, 0.02));
  link.hub->GetPacer().SetBitrate(40'000'000);
  HubMediaRoute route(*link.hub);

  constexpr int kFrames = 24;
  std::vector<std::vector<uint8_t>> sent(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    sent[f].resize(30'000 + static_cast<size_t>(f) * 997);  // 21 to 38 data datagrams
    for (size_t i = 0; i < sent[f].size(); ++i) sent[f][i] = static_cast<uint8_t>(i * 13 + f);
    const VideoSendResult r = SendEncodedFrame(route, &instance, sent[f].data(), sent[f].size(),
                                               f % 8 == 0, static_cast<uint64_t>(f) * 33'333);
    ASSERT_EQ(r.outcome, VideoSendResult::Outcome::Queued);
    // Two frames in flight at most: the pacer's queue never has to evict one.
    if (f >= 2) {
      ASSERT_TRUE(link.frames.WaitFor(static_cast<size_t>(f) - 1, 0)) << f;
    }
  }
  ASSERT_TRUE(link.frames.WaitFor(kFrames, 0));
  EXPECT_EQ(link.hub->GetPacer().Bitrate(), 40'000'000u);

  const auto video = link.frames.Video();
  ASSERT_EQ(video.size(), static_cast<size_t>(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    const size_t d = (sent[f].size() + 1439) / 1440;
    EXPECT_EQ(video[f].frameNumber, f);
    EXPECT_EQ(video[f].keyframe, f % 8 == 0);
    EXPECT_EQ(video[f].dataFragments, d);
    EXPECT_EQ(video[f].parityFragments, kCm256Ready ? (d + 9) / 10 : 0);
    EXPECT_EQ(video[f].pts, static_cast<uint32_t>(f * 33'333));
    EXPECT_EQ(video[f].data, sent[f]);
  }
  const Phone::MediaStats stats = link.phone->Media()->VideoStats();
  EXPECT_GT(stats.droppedBySimulation, 0u);
  if (kCm256Ready) {
    EXPECT_GT(stats.framesRecovered, 0u);
  }
  EXPECT_EQ(stats.framesLost, 0u);
  link.hub->Shutdown();
  link.hub->Release(&instance);
}

}  // namespace
}  // namespace Glasswing
