// The frame path end to end: frames pushed into an instance with a paired test phone go through
// the real encoder, the hub's pacer and the real control server, and arrive at the phone on 47101
// as complete access units that decode to the pushed size (NETNS).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "encode/IHardwareEncoder.h"
#include "oslog/OsLog.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/MovingFrame.h"
#include "transmit/tests/PhoneLink.h"
#include "transmit/tests/TestInstance.h"
#include "videotoolbox/tests/AvDecoder.h"

namespace Glasswing {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 20;
constexpr int64_t kTicksPerFrame = kPrDefaultTicksPerSecond / 30;
constexpr Testing::MovingBars kBars{.width = kWidth, .height = kHeight, .barWidth = 16, .step = 8};

struct CodecCase {
  const char* name;
  IHardwareEncoder::Codec codec;
  TestSupport::AvDecoder::Codec decoder;
};

class TransmitInstancePhone : public ::testing::TestWithParam<CodecCase> {};

TEST_P(TransmitInstancePhone, PushedFramesArriveAsCompleteAccessUnits) {
  const CodecCase c = GetParam();
  Testing::PhoneLink link;
  // Holds the hub started while the phone pairs; inactive, so it does not take part.
  Testing::TestInstance anchor;
  ASSERT_TRUE(link.Pair(&anchor));

  HostKit::FakeHost host;
  TransmitInstance::Options options;
  options.hub = link.hub.get();
  // The real encoder, set to the codec and a long GOP as a phone would have chosen them, so that
  // all but the first frame depend on the ones before.
  options.encoderFactory = [codec = c.codec]() -> std::unique_ptr<IHardwareEncoder> {
    std::unique_ptr<IHardwareEncoder> encoder = IHardwareEncoder::Create();
    if (encoder) {
      encoder->SetCodec(codec);
      encoder->SetGopMode(600);
    }
    return encoder;
  };
  auto instance = std::make_unique<TransmitInstance>(host.BasicSuite(), std::move(options));
  ASSERT_NE(instance->Pipeline(), nullptr);
  instance->Start();
  instance->SetVideoFrameRate(kTicksPerFrame);

  for (int i = 0; i < kFrames; ++i) {
    tmPushedFrame entry{Testing::MovingFrame(host, kBars, i), 0};
    tmPushVideo push{};
    push.inTime = i * kTicksPerFrame;
    push.inPlayMode = tmPlayMode_Playing;
    push.inFrames = &entry;
    push.inFrameCount = 1;
    instance->PushVideo(&push);
    // A few frames in flight at most: the pacer's queue never has to evict one.
    if (i >= 2) {
      ASSERT_TRUE(link.frames.WaitFor(static_cast<size_t>(i) - 1, 0)) << i;
    }
  }
  ASSERT_TRUE(link.frames.WaitFor(kFrames, 0));
  EXPECT_EQ(host.PPix().GetCounts().live, 0);

  const auto video = link.frames.Video();
  ASSERT_EQ(video.size(), static_cast<size_t>(kFrames));
  TestSupport::AvDecoder decoder(c.decoder);
  ASSERT_TRUE(decoder.ok());
  std::vector<TestSupport::DecodedPicture> pictures;
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i].frameNumber, i);
    EXPECT_EQ(video[i].keyframe, i == 0);
    if (i > 0) {
      EXPECT_GT(video[i].pts, video[i - 1].pts);
    }
    ASSERT_GE(video[i].data.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(video[i].data.begin(), video[i].data.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    ASSERT_TRUE(decoder.Decode(video[i].data.data(), video[i].data.size(), &pictures))
        << decoder.error();
  }
  ASSERT_TRUE(decoder.Flush(&pictures)) << decoder.error();
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(pictures[0].keyframe);
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
  }
  EXPECT_EQ(link.phone->Media()->VideoStats().framesLost, 0u);

  instance.reset();
  link.hub->Shutdown();
  link.hub->Release(&anchor);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TransmitInstancePhone,
                         ::testing::Values(CodecCase{"H264", IHardwareEncoder::Codec::H264,
                                                     TestSupport::AvDecoder::Codec::H264},
                                           CodecCase{"HEVC", IHardwareEncoder::Codec::HEVC,
                                                     TestSupport::AvDecoder::Codec::HEVC}),
                         [](const ::testing::TestParamInfo<CodecCase>& param) {
                           return param.param.name;
                         });

// A sequence the encoder cannot take (an odd size) fails the configure on every frame: its lines
// are logged once each and counted until a frame of another size configures.
TEST(TransmitInstancePhoneErrors, AConfigureThatFailsOnEveryFrameIsLoggedOnceWithACount) {
  OsLog::CaptureSink log;
  Testing::PhoneLink link;
  Testing::TestInstance anchor;
  ASSERT_TRUE(link.Pair(&anchor));
  HostKit::FakeHost host;
  TransmitInstance::Options options;
  options.hub = link.hub.get();  // the real encoder
  auto instance = std::make_unique<TransmitInstance>(host.BasicSuite(), std::move(options));
  ASSERT_NE(instance->Pipeline(), nullptr);
  instance->Start();
  instance->SetVideoFrameRate(kTicksPerFrame);

  auto push = [&](const Testing::MovingBars& bars, int i) {
    tmPushedFrame entry{Testing::MovingFrame(host, bars, i), 0};
    tmPushVideo video{};
    video.inTime = i * kTicksPerFrame;
    video.inPlayMode = tmPlayMode_Playing;
    video.inFrames = &entry;
    video.inFrameCount = 1;
    instance->PushVideo(&video);
  };
  constexpr Testing::MovingBars kOdd{.width = 17, .height = 17, .barWidth = 4, .step = 1};
  for (int i = 0; i < 6; ++i) push(kOdd, i);
  EXPECT_EQ(log.Count("encoder Configure failed (17x17 @ 30 fps)", "transmit"), 1u);
  EXPECT_EQ(log.Count("VTCompressionSessionCreate failed: -12902", "encoder"), 1u);
  EXPECT_EQ(log.Count("repeated"), 0u);

  constexpr Testing::MovingBars kEven{.width = 64, .height = 64, .barWidth = 4, .step = 1};
  push(kEven, 6);
  ASSERT_TRUE(link.frames.WaitFor(1, 0));
  EXPECT_EQ(
      log.Count("repeated 5 more times: encoder Configure failed (17x17 @ 30 fps)", "transmit"),
      1u);
  EXPECT_EQ(
      log.Count("repeated 5 more times: VTCompressionSessionCreate failed: -12902", "encoder"), 1u);

  instance.reset();
  link.hub->Shutdown();
  link.hub->Release(&anchor);
}

}  // namespace
}  // namespace Glasswing
