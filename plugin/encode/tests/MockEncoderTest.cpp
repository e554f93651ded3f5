/*
 * Pins the behaviour of the mock encoder that other tests can build on: when it marks a keyframe,
 * what bytes it emits, and what a clone inherits. A recording callback copies each output into a
 * Seen, and the tests compare that record with the calls they made. The record is read straight
 * after the calls with no waiting, so output has to arrive before EncodeBGRA or Shutdown returns.
 */
#include "encode/MockEncoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace Glasswing {
namespace {

// One entry per output in each of the three vectors, so the same index describes the same output.
struct Seen {
  std::vector<bool> keyframes;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<uint64_t> pts;
};

// The lambda holds a reference, so the Seen must be alive whenever the encoder emits. The bytes
// are copied because the pointer belongs to the encoder.
IHardwareEncoder::OutputCallback Recorder(Seen& seen) {
  return [&seen](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
    seen.keyframes.push_back(keyframe);
    seen.bytes.emplace_back(data, data + size);
    seen.pts.push_back(pts);
  };
}

TEST(MockEncoderTest, KeyframesFollowTheRequestsAndOutputIsAStartCode) {
  const uint8_t pixel[4] = {};
  MockEncoder mock(100, 100, 30, 1, 1000000, false);
  Seen seen;
  mock.SetCallback(Recorder(seen));
  EXPECT_FALSE(mock.IsReady());
  mock.EncodeBGRA(pixel, 1, 1, 4, 10);
  EXPECT_TRUE(mock.IsReady());
  mock.EncodeBGRA(pixel, 1, 1, 4, 11);
  mock.EncodeBGRA(pixel, 1, 1, 4, 12);
  // Frame 12 came out as a plain frame; this request turns frame 13 into a keyframe and is used up
  // by it, so 14 is plain again.
  mock.RequestKeyframe();
  mock.EncodeBGRA(pixel, 1, 1, 4, 13);
  mock.EncodeBGRA(pixel, 1, 1, 4, 14);

  // A new mock starts with a request pending, so its first two frames are keyframes.
  EXPECT_EQ(seen.keyframes, (std::vector<bool>{true, true, false, true, false}));
  for (size_t i = 0; i < seen.bytes.size(); ++i) {
    EXPECT_EQ(seen.bytes[i], (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01}));
    // The frames went in with pts 10 to 14, yet the mock reports 0 for each output.
    EXPECT_EQ(seen.pts[i], 0u);
  }
  mock.Shutdown();  // built without the shut-down keyframe
  EXPECT_EQ(seen.keyframes.size(), 5u);
}

// Settings are put on both the source and the config to show which side each clone value comes
// from. Size, fps, bitrate and GOP follow the config.
TEST(MockEncoderTest, CloneTakesTheConfigAndKeepsTheShutdownKeyframe) {
  MockEncoder mock(100, 100, 30, 1, 1000000, true);
  mock.SetCodec(IHardwareEncoder::Codec::H264);
  mock.SetRateControlMode(IHardwareEncoder::RateControl::Quality, 0.5f);
  mock.SetHardFrameCapBytes(500000);
  IHardwareEncoder::Config config;
  config.width = 640;
  config.height = 360;
  config.fps = 50;
  config.bitrateBps = 4000000;
  config.gopMode = 25;
  config.codec = IHardwareEncoder::Codec::H264;
  config.hardFrameCapBytes = 800000;

  std::unique_ptr<IHardwareEncoder> clone = mock.Clone(config);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->Width(), 640);
  EXPECT_EQ(clone->Height(), 360);
  EXPECT_EQ(clone->Fps(), 50);
  EXPECT_EQ(clone->BitrateBps(), 4000000u);
  EXPECT_EQ(clone->GopSize(), 25);
  // The cap is neither the source's 500000 nor the config's 800000 but the default. The codec is
  // likewise HEVC although both sides said H264, so a caller has to set these again on a clone.
  EXPECT_EQ(clone->HardFrameCapBytes(), 340000u);
  EXPECT_EQ(clone->GetCodec(), IHardwareEncoder::Codec::HEVC);
  EXPECT_EQ(clone->GetRateControl(), IHardwareEncoder::RateControl::Bitrate);
  EXPECT_FALSE(clone->IsReady());

  Seen seen;
  clone->SetCallback(Recorder(seen));
  // No frame was encoded, so the single keyframe comes from Shutdown itself: the true given to the
  // source's constructor was carried over.
  clone->Shutdown();
  EXPECT_EQ(seen.keyframes, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace Glasswing
