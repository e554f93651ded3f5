// The phone's settings end to end: a paired test phone changes codec, GOP and resolution cap on a
// running instance with the real encoder, receives the acknowledgements, and then receives frames
// of the new kind, which libavcodec decodes at the new size (NETNS: the real control server on the
// fixed ports 47100-47102).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "encode/IHardwareEncoder.h"
#include "phone/ComputerMessages.h"
#include "phone/MediaStats.h"
#include "phone/PhoneMessages.h"
#include "phone/VideoDecoder.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "transmit/HostPlatform.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/MovingFrame.h"
#include "transmit/tests/PhoneLink.h"
#include "videotoolbox/VTStandIn.h"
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

  // Pushes `count` playing frames, each once the phone has the one before and no encoder holds a
  // frame: a push then never waits for room in an encoder (on a loaded machine one of these frames
  // can take longer to encode than the stand-in allows a full session before it counts it as hung)
  // and the pacer's queue never evicts one.
  void PushFrames(int count) {
    for (int i = 0; i < count; ++i) {
      tmPushedFrame entry{Testing::MovingFrame(host, kBars, pushed), 0};
      tmPushVideo push{};
      push.inTime = pushed * kTicksPerFrame;
      push.inPlayMode = tmPlayMode_Playing;
      push.inFrames = &entry;
      push.inFrameCount = 1;
      instance->PushVideo(&push);
      ++pushed;
      ASSERT_TRUE(WaitForVideo(static_cast<size_t>(pushed))) << pushed;
    }
  }

  // True once the phone has `frames` video frames and no encoder holds one. Encoding takes as
  // long as the machine's load makes it, so the wait lasts while a frame is on its way (held by an
  // encoder, or queued in the pacer) and something moved in the last minute; a frame still
  // missing once nothing holds one has 5 s to cross loopback.
  bool WaitForVideo(size_t frames) {
    std::tuple<int, size_t, size_t> last{-1, 0, 0};
    auto lastMoved = std::chrono::steady_clock::now();
    for (;;) {
      // In this order: a frame an encoder hands on is queued in the pacer before it leaves the
      // encoder's count.
      const int inEncoder = VTStandIn::FramesInFlight();
      const size_t inPacer = link.hub->GetPacer().GetBacklog().videoFrames;
      const size_t received = link.frames.Video().size();
      if (received >= frames && inEncoder == 0) return true;
      const char* stuck = nullptr;
      if (inEncoder == 0 && inPacer == 0) {
        if (link.frames.WaitFor(frames, 0)) return true;
        stuck = "nothing on its way";
      } else if (const std::tuple now{inEncoder, inPacer, received}; now != last) {
        last = now;
        lastMoved = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - lastMoved > 60s) {
        stuck = "nothing moved for a minute";
      }
      if (stuck != nullptr) {
        ADD_FAILURE() << frames << " frames: " << stuck << "; "
                      << Phone::FormatStats("video", link.phone->Media()->VideoStats());
        return false;
      }
      std::this_thread::sleep_for(2ms);  // polling: the encoders' counts have no notification
    }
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
