// The phone's settings end to end: a paired test phone changes codec, GOP and resolution cap on a
// running instance with the real encoder, receives the acknowledgements, and then receives frames
// of the new kind, which libavcodec decodes at the new size (NETNS: the real control server on the
// fixed ports 47100-47102).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "encode/IHardwareEncoder.h"
#include "phone/ComputerMessages.h"
#include "phone/PhoneMessages.h"
#include "phone/VideoDecoder.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "transmit/HostPlatform.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/MovingFrame.h"
#include "transmit/tests/PhoneLink.h"
#include "videotoolbox/tests/AvDecoder.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int64_t kTicksPerFrame = kPrDefaultTicksPerSecond / 30;
constexpr Testing::MovingBars kBars{.width = kWidth, .height = kHeight, .barWidth = 32, .step = 12};

class TransmitInstanceControlPhoneTest : public ::testing::Test {
 protected:
  ~TransmitInstanceControlPhoneTest() override {
    instance.reset();
    link.hub->Shutdown();
  }

  // Pushes `count` playing frames, each once the phone has all but two of the earlier ones, so the
  // pacer's queue never evicts one.
  void PushFrames(int count) {
    for (int i = 0; i < count; ++i, ++pushed) {
      tmPushedFrame entry{Testing::MovingFrame(host, kBars, pushed), 0};
      tmPushVideo push{};
      push.inTime = pushed * kTicksPerFrame;
      push.inPlayMode = tmPlayMode_Playing;
      push.inFrames = &entry;
      push.inFrameCount = 1;
      instance->PushVideo(&push);
      if (pushed >= 2) {
        ASSERT_TRUE(link.frames.WaitFor(static_cast<size_t>(pushed) - 1, 0)) << pushed;
      }
    }
    ASSERT_TRUE(link.frames.WaitFor(static_cast<size_t>(pushed), 0));
  }

  Phone::ControlMessage Expect(uint8_t opcode) {
    std::optional<Phone::ControlMessage> m = link.phone->Control().WaitFor(opcode, 5000ms);
    EXPECT_TRUE(m.has_value()) << "opcode " << int{opcode};
    return m.value_or(Phone::ControlMessage{});
  }

  Testing::PhoneLink link;
  HostKit::FakeHost host;
  std::unique_ptr<TransmitInstance> instance;
  int pushed = 0;
};

TEST_F(TransmitInstanceControlPhoneTest, CodecGopAndCapChangesAreAcknowledgedThenStreamed) {
  TransmitInstance::Options options;
  options.hub = link.hub.get();  // the real encoder: HEVC, all-intra until the phone says
  instance = std::make_unique<TransmitInstance>(host.BasicSuite(), std::move(options));
  ASSERT_NE(instance->Pipeline(), nullptr);
  instance->Start();
  instance->SetVideoFrameRate(kTicksPerFrame);
  ASSERT_TRUE(link.Pair(nullptr));

  // The new-phone announcements.
  const Phone::ControlMessage platform = Expect(0x36);
  EXPECT_EQ(platform.payload, (std::vector<uint8_t>{0, ProcessorByteFor(ReadMachineIsArm64())}));
  const auto engines = Phone::ReadEncoderEngineList(Expect(0x38));
  ASSERT_TRUE(engines.has_value());
  ASSERT_EQ(engines->size(), 1u);
  EXPECT_EQ((*engines)[0].id, "videotoolbox");

  ASSERT_NO_FATAL_FAILURE(PushFrames(3));
  const auto info = Phone::ReadStreamInfo(Expect(0x06));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, kWidth);
  EXPECT_EQ(info->height, kHeight);
  EXPECT_EQ(info->fps, 30);
  EXPECT_EQ(info->frameCapBytes, 340000u);
  const std::string firstDescription = Expect(0x37).CountedText();
  EXPECT_FALSE(firstDescription.empty());

  // The phone's three settings, each acknowledged in turn.
  ASSERT_TRUE(link.phone->Send(Phone::BuildSetCodec(1)));
  ASSERT_TRUE(link.phone->Send(Phone::BuildSetGopMode(1)));
  ASSERT_TRUE(link.phone->Send(Phone::BuildSetMaxResolution(360)));
  for (uint8_t acknowledged : {0x05, 0x04, 0x07}) {
    EXPECT_EQ(Expect(0x0F).payload, std::vector<uint8_t>{acknowledged});
  }
  const size_t before = link.frames.Video().size();

  ASSERT_NO_FATAL_FAILURE(PushFrames(16));
  // The encoder's new description reaches the phone.
  EXPECT_NE(Expect(0x37).CountedText(), firstDescription);

  const std::vector<Phone::MediaFrame> video = link.frames.Video();
  ASSERT_GT(video.size(), before);
  // From the first H.264 keyframe on, everything is H.264 at the capped size with a 5-frame GOP.
  size_t start = before;
  while (start < video.size() &&
         !(video[start].keyframe &&
           Phone::DetectCodec(video[start].data.data(), video[start].data.size()) ==
               Phone::VideoCodec::H264)) {
    ++start;
  }
  ASSERT_LT(start, video.size()) << "no H.264 keyframe after the settings";
  ASSERT_GE(video.size() - start, 11u);

  TestSupport::AvDecoder decoder(TestSupport::AvDecoder::Codec::H264);
  ASSERT_TRUE(decoder.ok());
  std::vector<TestSupport::DecodedPicture> pictures;
  std::vector<size_t> keyframes;
  for (size_t i = start; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    if (video[i].keyframe) keyframes.push_back(i - start);
    EXPECT_NE(Phone::DetectCodec(video[i].data.data(), video[i].data.size()),
              Phone::VideoCodec::Hevc);
    ASSERT_TRUE(decoder.Decode(video[i].data.data(), video[i].data.size(), &pictures))
        << decoder.error();
  }
  ASSERT_TRUE(decoder.Flush(&pictures)) << decoder.error();
  ASSERT_EQ(pictures.size(), video.size() - start);
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 360);
  }
  // Short-GOP: a keyframe every fifth frame.
  for (size_t k = 0; k < keyframes.size(); ++k) {
    EXPECT_EQ(keyframes[k], 5 * k);
  }
  EXPECT_GE(keyframes.size(), 3u);
}

}  // namespace
}  // namespace Glasswing
