// The transmit instance's media end to end: audio the host pushes and audio the instance's clock
// pulls from the host, and encoded frames from its output path, through the hub's pacer and the
// real control server to the test phone on 47101 and 47102 (NETNS).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/MediaPacket.h"
#include "phone/MediaFrame.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "premiere_sdk/testing/ToneSource.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/InstanceHarness.h"
#include "transmit/tests/PhoneLink.h"

namespace Glasswing {
namespace {

constexpr int64_t kTicksPerFrame2997 = 8'475'667'200;

class TransmitInstanceMediaPhoneTest : public ::testing::Test {
 protected:
  ~TransmitInstanceMediaPhoneTest() override { instance.reset(); }

  // An instance of the fake host on the link's hub, started, with the phone paired.
  bool StartPaired(double lossRate = 0.0) {
    TransmitInstance::Options options;
    options.hub = link.hub.get();
    options.encoderFactory = encoders.Factory();
    instance = std::make_unique<TransmitInstance>(host.BasicSuite(), std::move(options));
    instance->Start();
    return link.Pair(nullptr, lossRate);
  }

  static void NoteTick(void*, PrTime) {}

  Testing::PhoneLink link;
  HostKit::FakeHost host;
  Testing::EncoderFactoryProbe encoders;
  std::unique_ptr<TransmitInstance> instance;
};

TEST_F(TransmitInstanceMediaPhoneTest, PushedAndPulledAudioArriveOn47102AsTheHostGaveIt) {
  ASSERT_TRUE(StartPaired());

  // Pushed by the host: 1024 stereo frames.
  std::vector<float> left(1024), right(1024);
  for (size_t i = 0; i < 1024; ++i) {
    left[i] = static_cast<float>(i) / 1024.0f;
    right[i] = -0.5f + static_cast<float>(i % 7) / 8.0f;
  }
  float* buffers[] = {left.data(), right.data()};
  tmPushAudio push{buffers, 1024, 2};
  instance->PushAudio(&push);
  ASSERT_TRUE(link.frames.WaitFor(0, 1));
  {
    const auto audio = link.frames.Audio();
    const auto block = Phone::ParseAudioBlock(audio[0].data.data(), audio[0].data.size());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->sampleRate, 48000u);
    ASSERT_EQ(block->channels, 2);
    ASSERT_EQ(block->FrameCount(), 1024u);
    for (size_t i = 0; i < 1024; ++i) {
      ASSERT_EQ(block->samples[2 * i], left[i]) << i;
      ASSERT_EQ(block->samples[2 * i + 1], right[i]) << i;
    }
  }

  // Pulled by the clock from the host's playmod audio: the tone, 1601 samples a tick at 29.97.
  instance->SetVideoFrameRate(kTicksPerFrame2997);
  host.PlaymodAudio().SetPlay(9, HostKit::PlayAudio{});
  tmPlaybackClock clock{&TransmitInstanceMediaPhoneTest::NoteTick, nullptr, tmPlayMode_Playing};
  instance->OnStartPlayback(&clock, 9);
  ASSERT_TRUE(link.frames.WaitFor(0, 1 + 4));
  instance->OnStopPlayback();
  // The clock may have pulled more blocks by the time it stopped: wait for every one of them.
  const uint64_t pulled = host.PlaymodAudio().Position(9);
  ASSERT_EQ(pulled % 1601, 0u);
  ASSERT_TRUE(link.frames.WaitFor(0, 1 + pulled / 1601));

  const auto audio = link.frames.Audio();
  const HostKit::ToneSource tone(1000.0, 48000.0, 0.5f);
  uint64_t sample = 0;
  for (size_t b = 1; b < audio.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(audio[b].frameNumber, b);
    const auto block = Phone::ParseAudioBlock(audio[b].data.data(), audio[b].data.size());
    ASSERT_TRUE(block);
    ASSERT_EQ(block->channels, 2);
    ASSERT_EQ(block->FrameCount(), 1601u);
    for (size_t i = 0; i < 1601; ++i, ++sample) {
      ASSERT_EQ(block->samples[2 * i], tone.Sample(sample, 0)) << i;
      ASSERT_EQ(block->samples[2 * i + 1], tone.Sample(sample, 1)) << i;
    }
  }
  EXPECT_EQ(pulled, sample);
}

// Encoded frames keep arriving whole, with their parity, while the pacer runs at the rate set for
// it and the clock pulls audio beside them. (Rebuilding from parity after loss is the media path's
// own test: with audio beside the video the simulated loss would not hit the same datagrams twice.)
TEST_F(TransmitInstanceMediaPhoneTest, EncodedFramesArriveWithParityBesideTheClocksAudio) {
  ASSERT_TRUE(StartPaired());
  link.hub->GetPacer().SetBitrate(40'000'000);
  host.PlaymodAudio().SetPlay(3, HostKit::PlayAudio{});
  tmPlaybackClock clock{&TransmitInstanceMediaPhoneTest::NoteTick, nullptr, tmPlayMode_Playing};
  instance->OnStartPlayback(&clock, 3);

  constexpr int kFrames = 16;
  std::vector<std::vector<uint8_t>> sent(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    sent[f].resize(40'000 + static_cast<size_t>(f) * 1'500);
    for (size_t i = 0; i < sent[f].size(); ++i) sent[f][i] = static_cast<uint8_t>(i * 3 + f);
    instance->HandleEncodedOutput(sent[f].data(), sent[f].size(), f == 0,
                                  static_cast<uint64_t>(f) * 33'333);
    // Two frames in flight at most, so the pacer's queue never has to evict one.
    if (f >= 2) {
      ASSERT_TRUE(link.frames.WaitFor(static_cast<size_t>(f) - 1, 0))
          << f << Phone::FormatStats("video", link.phone->Media()->VideoStats());
    }
  }
  ASSERT_TRUE(link.frames.WaitFor(kFrames, 2))
      << link.frames.Video().size() << " " << link.frames.Audio().size()
      << Phone::FormatStats("video", link.phone->Media()->VideoStats())
      << Phone::FormatStats("audio", link.phone->Media()->AudioStats());
  instance->OnStopPlayback();

  const auto video = link.frames.Video();
  ASSERT_EQ(video.size(), static_cast<size_t>(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    const size_t d = (sent[f].size() + 1439) / 1440;
    EXPECT_EQ(video[f].frameNumber, f);
    EXPECT_EQ(video[f].keyframe, f == 0);
    EXPECT_EQ(video[f].dataFragments, d);
    EXPECT_EQ(video[f].parityFragments, kCm256Ready ? (d + 9) / 10 : 0);
    EXPECT_EQ(video[f].data, sent[f]);
  }
  EXPECT_EQ(link.hub->GetPacer().Bitrate(), 40'000'000u);
  EXPECT_EQ(link.phone->Media()->VideoStats().framesLost, 0u);
  EXPECT_GE(link.frames.Audio().size(), 2u);
}

}  // namespace
}  // namespace Glasswing
