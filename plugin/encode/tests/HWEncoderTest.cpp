#include "encode/HWEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "oslog/OsLog.h"
#include "videotoolbox/VTStandIn.h"
#include "videotoolbox/tests/AvDecoder.h"
#include "videotoolbox/tests/Eventually.h"
#include "vimage/VImage.h"

namespace Glasswing {
namespace {

using Codec = IHardwareEncoder::Codec;
using RateControl = IHardwareEncoder::RateControl;
using TestSupport::AvDecoder;
using TestSupport::DecodedPicture;
using TestSupport::Eventually;
using TestSupport::NalTypes;
using namespace std::chrono_literals;

// One callback's worth of output: the start-coded NAL units of a single frame.
struct Unit {
  std::vector<uint8_t> bytes;
  bool keyframe = false;
  uint64_t pts = 0;
};

// Gathers output from whichever thread the encoder calls back on. The callback captures this, so a
// Collector has to outlive the encoder that holds its callback.
class Collector {
 public:
  IHardwareEncoder::OutputCallback Callback() {
    return [this](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The bytes are copied here, so the test needs nothing from the encoder's buffer once the
      // callback has returned.
      units_.push_back({std::vector<uint8_t>(data, data + size), keyframe, pts});
    };
  }
  // Returns a copy taken under the lock, so a test can look at it while further units arrive.
  std::vector<Unit> Units() {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_;
  }

 private:
  std::mutex mutex_;
  std::vector<Unit> units_;
};

// A BGRA frame whose colour is a smooth function of the normalised position, so the ideal picture
// at any size is known: f(u, v) sampled at that size.
struct Frame {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> pixels;
};

// Each channel swings by 100 around 127.5 and so stays between about 28 and 228, clear of
// clipping. The index moves only red, by a twentieth of the width per frame, so consecutive frames
// differ but stay easy to predict from each other.
void SmoothColour(double u, double v, int index, uint8_t* bgr) {
  const double phase = index * 0.05;
  bgr[2] = static_cast<uint8_t>(std::lround(127.5 + 100 * std::sin(2 * M_PI * (u + phase))));
  bgr[1] = static_cast<uint8_t>(std::lround(127.5 + 100 * std::cos(2 * M_PI * v)));
  bgr[0] = static_cast<uint8_t>(std::lround(127.5 + 100 * std::sin(2 * M_PI * (u + v))));
}

// The same arguments give the same pixels, noise included, because the generator is seeded from
// the index. Noise flips only the low six bits of each colour channel, which makes a frame costly
// to encode without hiding the picture.
Frame MakeFrame(int width, int height, int index, int padding = 0, bool noise = false,
                uint8_t alpha = 255) {
  Frame f{width, height, width * 4 + padding, {}};
  f.pixels.assign(static_cast<size_t>(f.stride) * height, 0xAB);  // padding stays junk
  std::mt19937 random(static_cast<uint32_t>(index + 1));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &f.pixels[static_cast<size_t>(y) * f.stride + x * 4];
      // Sampled at pixel centres. Frames of different sizes then show the same picture without a
      // sub-pixel shift, which the comparison after scaling depends on.
      SmoothColour((x + 0.5) / width, (y + 0.5) / height, index, p);
      if (noise) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] ^ (random() & 0x3f));
      }
      p[3] = alpha;
    }
  }
  return f;
}

// BT.601 limited-range luma of the ideal picture at the encoder's size.
std::vector<uint8_t> IdealLuma(int width, int height, int index) {
  std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t bgr[3];
      SmoothColour((x + 0.5) / width, (y + 0.5) / height, index, bgr);
      // The three weights add up to 219, so black gives 16 and white gives 235.
      const double value = 16 + (65.481 * bgr[2] + 128.553 * bgr[1] + 24.966 * bgr[0]) / 255;
      luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(value));
    }
  }
  return luma;
}

// Many callers pass a temporary Frame that is gone right after this call, so EncodeBGRA must be
// finished with the pixels when it returns.
void Encode(HWEncoder& encoder, const Frame& f, uint64_t pts) {
  encoder.EncodeBGRA(f.pixels.data(), f.width, f.height, f.stride, pts);
}

// Runs all the units through one decoder, in order, because a predicted frame needs the pictures
// before it. The flush fetches pictures the decoder still holds back; without it the count could
// come out short.
std::vector<DecodedPicture> DecodeAll(Codec codec, const std::vector<Unit>& units) {
  AvDecoder decoder(codec == Codec::H264 ? AvDecoder::Codec::H264 : AvDecoder::Codec::HEVC);
  EXPECT_TRUE(decoder.ok());
  std::vector<DecodedPicture> pictures;
  for (const auto& unit : units) {
    EXPECT_TRUE(decoder.Decode(unit.bytes.data(), unit.bytes.size(), &pictures)) << decoder.error();
  }
  EXPECT_TRUE(decoder.Flush(&pictures));
  return pictures;
}

// H.264 carries its parameter sets in NAL types 7 (SPS) and 8 (PPS), HEVC in 32 (VPS), 33 (SPS)
// and 34 (PPS).
bool IsParameterSet(Codec codec, int type) {
  return codec == Codec::H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

class HWEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTStandIn::ResetFaults();
    VTStandIn::ClearSubmittedFrames();
    encoder_.SetCallback(collector_.Callback());
  }
  // Runs before the members are destroyed, so faults a test armed do not carry over into the
  // encoder's destructor.
  void TearDown() override { VTStandIn::ResetFaults(); }

  // The property is a flat array of pairs, a byte count followed by the seconds it covers. An
  // empty result means that the newest session has no such property. The copied value belongs to
  // the caller, hence the release.
  static std::vector<double> NewestDataRateLimits() {
    CFTypeRef value = nullptr;
    std::vector<double> limits;
    if (VTStandIn::CopyNewestSessionProperty(kVTCompressionPropertyKey_DataRateLimits, &value) !=
        0) {
      return limits;
    }
    auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      double d = 0;
      CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, i)),
                       kCFNumberFloat64Type, &d);
      limits.push_back(d);
    }
    CFRelease(value);
    return limits;
  }
  // Reads numbers and booleans alike, a boolean as 1 or 0. A property that was never set gives -1,
  // which tests use to check for absence.
  static double NewestNumber(CFStringRef key) {
    CFTypeRef value = nullptr;
    if (VTStandIn::CopyNewestSessionProperty(key, &value) != 0) return -1;
    double d = -1;
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
      d = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
    } else {
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &d);
    }
    CFRelease(value);
    return d;
  }

  OsLog::CaptureSink log_;
  Collector collector_;
  // Declared last and therefore destroyed first, while the collector its callback points into and
  // the log sink still exist.
  HWEncoder encoder_;
};

// ---- The stream itself, over both codecs and both GOP shapes.

struct StreamCase {
  Codec codec;
  int gop;
};

class HWEncoderStreamTest : public HWEncoderTest,
                            public ::testing::WithParamInterface<StreamCase> {};

// 36 frames are enough to cross the 30-frame GOP once. The height of 108 is no multiple of 16, so
// an H.264 stream codes 112 rows and has to signal the crop; the decoded size shows whether it
// did.
TEST_P(HWEncoderStreamTest, EveryUnitDecodesAtTheConfiguredSize) {
  const auto [codec, gop] = GetParam();
  constexpr int kWidth = 192, kHeight = 108, kFrames = 36;
  encoder_.SetCodec(codec);
  encoder_.SetGopMode(gop);
  ASSERT_TRUE(encoder_.Configure(kWidth, kHeight, 2000000, 30));
  EXPECT_TRUE(encoder_.Ready());
  // IsReady() runs opposite to Ready() here: false once a session is configured, true again after
  // the shutdown.
  EXPECT_FALSE(encoder_.IsReady());
  for (int i = 0; i < kFrames; ++i)
    Encode(encoder_, MakeFrame(kWidth, kHeight, i, 16), 1000 + i * 33333ull);
  encoder_.Shutdown();  // completes every frame first

  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(encoder_.IsReady());
  int keyframes = 0;
  for (int i = 0; i < kFrames; ++i) {
    const Unit& unit = units[i];
    EXPECT_EQ(unit.pts, 1000 + i * 33333ull);
    // Four bytes of start code and at least one byte of NAL unit, so the range built below stays
    // inside the vector.
    ASSERT_GE(unit.bytes.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(unit.bytes.begin(), unit.bytes.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    const auto types = NalTypes(unit.bytes.data(), unit.bytes.size(), codec == Codec::HEVC);
    ASSERT_FALSE(types.empty());
    if (unit.keyframe) {
      ++keyframes;
      const std::vector<int> sets =
          codec == Codec::H264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
      // A keyframe must bring its parameter sets first and at least one more NAL unit after them,
      // so that a decoder can start at any keyframe.
      ASSERT_GE(types.size(), sets.size() + 1);
      EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + sets.size()), sets) << i;
    } else {
      EXPECT_FALSE(IsParameterSet(codec, types[0])) << i;
    }
  }
  EXPECT_TRUE(units[0].keyframe);
  if (gop == 1) {
    EXPECT_EQ(keyframes, kFrames);
  } else {
    EXPECT_GE(keyframes, 2);  // frames 0 and 30
    // An upper bound instead of an exact count, as the encoder may place extra keyframes of its
    // own.
    EXPECT_LT(keyframes, kFrames / 2);
  }

  const auto pictures = DecodeAll(codec, units);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(pictures[i].width, kWidth);
    EXPECT_EQ(pictures[i].height, kHeight);
    // Compares by index, so it also requires that pictures leave the decoder in the order the
    // units went in.
    EXPECT_EQ(pictures[i].keyframe, units[i].keyframe) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(CodecsAndGops, HWEncoderStreamTest,
                         ::testing::Values(StreamCase{Codec::H264, 1}, StreamCase{Codec::H264, 30},
                                           StreamCase{Codec::HEVC, 1}, StreamCase{Codec::HEVC, 30}),
                         [](const auto& p) {
                           // Builds names such as H264_Gop30; GoogleTest accepts only letters,
                           // digits and underscores in them.
                           return std::string(p.param.codec == Codec::H264 ? "H264" : "HEVC") +
                                  "_Gop" + std::to_string(p.param.gop);
                         });

// ---- Session life cycle.

TEST_F(HWEncoderTest, ConfiguringTwiceWithTheSameValuesBuildsNoNewSession) {
  encoder_.SetCodec(Codec::H264);
  encoder_.SetGopMode(30);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  // The counter runs on across tests, so only its growth from here on means anything.
  const uint64_t sessions = VTStandIn::SessionsCreated();
  Encode(encoder_, MakeFrame(128, 72, 0), 0);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  EXPECT_EQ(VTStandIn::SessionsCreated(), sessions);
  Encode(encoder_, MakeFrame(128, 72, 1), 1);
  VTStandIn::WaitUntilIdle();
  auto units = collector_.Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_TRUE(units[0].keyframe);
  EXPECT_FALSE(units[1].keyframe);  // no keyframe forced by the second Configure

  ASSERT_TRUE(encoder_.Configure(128, 72, 2000000, 30));  // another bit rate: a new session
  EXPECT_EQ(VTStandIn::SessionsCreated(), sessions + 1);
  EXPECT_EQ(encoder_.Description(), "VideoToolbox [SW, 128x72 H.264 @ 30 fps, 2 Mbps]");
}

TEST_F(HWEncoderTest, AnOutputCallbackThatThrowsLosesItsFrameNotTheEncoder) {
  OsLog::CaptureSink log;
  auto inner = collector_.Callback();
  std::atomic<int> calls{0};
  encoder_.SetCallback([&](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
    // Only the first call throws. The exception must be caught on the encoder's side of the
    // callback, or it would end the thread that delivers output and frame 1 would never arrive.
    if (calls.fetch_add(1) == 0) throw std::runtime_error("sink full");
    inner(data, size, keyframe, pts);
  });
  encoder_.SetCodec(Codec::H264);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  Encode(encoder_, MakeFrame(128, 72, 0), 0);
  Encode(encoder_, MakeFrame(128, 72, 1), 1);
  // The callback refers to locals of this test while encoder_ outlives them, so no frame may still
  // be in flight when the test ends.
  VTStandIn::WaitUntilIdle();
  EXPECT_TRUE(log.Contains("encoder output ended by an exception: sink full", "encoder"));
  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].pts, 1u);
}

TEST_F(HWEncoderTest, InvalidSessionIsRebuiltWithExactlyOneResubmit) {
  encoder_.SetCodec(Codec::HEVC);
  encoder_.SetGopMode(30);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  for (int i = 0; i < 3; ++i) Encode(encoder_, MakeFrame(128, 72, i), i);
  // Frames 0 to 2 have to be out before the session is invalidated, otherwise they could be lost
  // with it and the expected count of five would not hold.
  VTStandIn::WaitUntilIdle();
  const uint64_t sessions = VTStandIn::SessionsCreated();

  VTStandIn::InvalidateLiveSessions();
  // This submit meets the dead session: the encoder builds a new one and submits the same frame
  // again. Frame 4 then finds a working session and triggers nothing.
  Encode(encoder_, MakeFrame(128, 72, 3), 3);
  Encode(encoder_, MakeFrame(128, 72, 4), 4);
  encoder_.Shutdown();

  EXPECT_EQ(VTStandIn::SessionsCreated(), sessions + 1);
  EXPECT_EQ(log_.Count("encoder session invalidated — rebuilding", "encoder"), 1u);
  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), 5u);  // the frame that met the lost session came out once
  for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].pts, i);
  EXPECT_FALSE(units[2].keyframe);
  // The new session has no reference pictures, so frame 3 has to be a keyframe. With its parameter
  // sets in front, the same decoder carries on across the rebuild.
  EXPECT_TRUE(units[3].keyframe);
  const auto types = NalTypes(units[3].bytes.data(), units[3].bytes.size(), true);
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{32, 33, 34}));
  EXPECT_EQ(DecodeAll(Codec::HEVC, units).size(), 5u);
}

// A session that still has a frame in flight at 25 submits in a row is taken for one that holds
// frames back: from the 25th submit on, each frame is completed before EncodeBGRA returns.
TEST_F(HWEncoderTest, AfterTwentyFiveSubmitsThatFindAFrameInFlightEachFrameIsCompletedOnSubmit) {
  VTStandIn::SetStallLimit(60s);  // held on purpose: never hung
  encoder_.SetCodec(Codec::H264);
  // At 1 fps a completion is never slow enough to count as a busy session.
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 1));
  VTStandIn::HoldEncodes();
  Encode(encoder_, MakeFrame(128, 72, 0), 0);  // finds nothing in flight
  for (uint64_t pts = 1; pts <= 24; ++pts) {
    if (pts >= 2) VTStandIn::PassEncodes(1);  // the one before the last goes; the last stays
    Encode(encoder_, MakeFrame(128, 72, static_cast<int>(pts)), pts);
  }
  EXPECT_FALSE(log_.Contains("session holds frames"));
  // Needs its own thread, because this submit blocks until its frame is complete while the gate is
  // still shut.
  std::thread host([&] { Encode(encoder_, MakeFrame(128, 72, 25), 25); });
  EXPECT_TRUE(Eventually([&] {
    return log_.Contains("[vt] session holds frames (25 submits found one queued)", "encoder");
  }));
  VTStandIn::OpenEncodes();  // the 25th waits for its frame, which needs the gate open
  host.join();
  EXPECT_EQ(VTStandIn::FramesInFlight(), 0);

  // From now on every frame is back before its submit returns.
  VTStandIn::HoldEncodes();
  for (uint64_t pts = 26; pts <= 30; ++pts) {
    // The pass is handed out before the submit. Encode() now waits for its own frame on this very
    // thread, so a pass given afterwards would come too late.
    VTStandIn::PassEncodes(1);
    Encode(encoder_, MakeFrame(128, 72, static_cast<int>(pts)), pts);
    ASSERT_FALSE(collector_.Units().empty());
    EXPECT_EQ(collector_.Units().back().pts, pts);
    EXPECT_EQ(VTStandIn::FramesInFlight(), 0);
  }
  VTStandIn::OpenEncodes();
}

// A slow encoder (held by the test): the caller's frames go into the session at once until it
// holds two; the next waits for one frame's encode only. A codec change made meanwhile waits for
// the frames in flight and applies from the next frame on.
TEST_F(HWEncoderTest, ASlowEncoderHoldsTheCallerForOneFrameAndSettingsApplyAtTheNext) {
  VTStandIn::SetStallLimit(60s);  // held on purpose: never hung
  encoder_.SetCodec(Codec::HEVC);
  ASSERT_TRUE(encoder_.Configure(128, 72, 150000000, 30));
  VTStandIn::HoldEncodes();
  Encode(encoder_, MakeFrame(128, 72, 0), 0);  // returns with its frame at the codec
  Encode(encoder_, MakeFrame(128, 72, 1), 1);  // returns with its frame queued
  ASSERT_TRUE(VTStandIn::WaitForHeldEncodes(1, 5s));
  EXPECT_EQ(VTStandIn::FramesInFlight(), VTStandIn::kMaxFramesInFlight);

  std::atomic<bool> thirdBack{false};
  std::thread host([&] {
    Encode(encoder_, MakeFrame(128, 72, 2), 2);
    thirdBack.store(true);
  });
  ASSERT_TRUE(Eventually([] { return VTStandIn::SubmitsWaiting() == 1; }));
  EXPECT_FALSE(thirdBack.load());
  VTStandIn::PassEncodes(1);  // one frame's encode
  host.join();
  EXPECT_EQ(VTStandIn::FramesInFlight(), VTStandIn::kMaxFramesInFlight);

  // The phone asks for H.264 while two frames are in flight.
  std::atomic<bool> switched{false};
  std::thread reader([&] {
    encoder_.SetCodec(Codec::H264);
    switched.store(true);
  });
  ASSERT_TRUE(VTStandIn::WaitForHeldEncodes(1, 5s));
  EXPECT_FALSE(switched.load());  // the session's frames come out first
  // Lets frames 1 and 2 out, the two that SetCodec() is waiting for.
  VTStandIn::PassEncodes(2);
  reader.join();
  VTStandIn::OpenEncodes();
  Encode(encoder_, MakeFrame(128, 72, 3), 3);
  encoder_.Shutdown();

  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), 4u);
  // The stream changes codec after the third unit, so each part needs a decoder of its own. Frame
  // 3 has to decode without anything before it.
  const std::vector<Unit> hevc(units.begin(), units.begin() + 3);
  EXPECT_EQ(DecodeAll(Codec::HEVC, hevc).size(), 3u);
  EXPECT_EQ(units[3].pts, 3u);
  EXPECT_TRUE(units[3].keyframe);
  EXPECT_EQ(DecodeAll(Codec::H264, {units[3]}).size(), 1u);
}

// A session whose encoder hangs costs the caller the stall limit once: the submit gives up, the
// session is rebuilt with the frame submitted again, and a shut-down never waits for the codec.
TEST_F(HWEncoderTest, AHungSessionIsRebuiltAndNeverHoldsTheCallerForGood) {
  VTStandIn::SetStallLimit(50ms);
  encoder_.SetCodec(Codec::H264);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  const uint64_t sessions = VTStandIn::SessionsCreated();
  VTStandIn::HoldEncodes();  // and never let a frame through
  for (int i = 0; i < 3; ++i) Encode(encoder_, MakeFrame(128, 72, i), i);
  EXPECT_EQ(log_.Count("encoder session invalidated — rebuilding", "encoder"), 1u);
  EXPECT_EQ(VTStandIn::SessionsCreated(), sessions + 1);
  EXPECT_TRUE(encoder_.Ready());
  encoder_.Shutdown();  // the new session's frame is held too
  EXPECT_FALSE(encoder_.Ready());
  EXPECT_EQ(VTStandIn::LiveSessions(), 0);
  // One thread for each of the two sessions, both still stuck at the closed gate.
  EXPECT_EQ(VTStandIn::ThreadsLeftBehind(), 2);
  VTStandIn::OpenEncodes();  // the threads left behind end without delivering
  ASSERT_TRUE(Eventually([] { return VTStandIn::ThreadsLeftBehind() == 0; }));
  EXPECT_TRUE(collector_.Units().empty());
}

TEST_F(HWEncoderTest, FailedCompletionRebuildsButADroppedFrameDoesNot) {
  encoder_.SetCodec(Codec::H264);
  encoder_.SetGopMode(30);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  Encode(encoder_, MakeFrame(128, 72, 0), 0);
  VTStandIn::WaitUntilIdle();
  uint64_t sessions = VTStandIn::SessionsCreated();

  // A frame dropped under the rate limits (status 0, no sample) leaves the session alone.
  VTStandIn::FailNextCompletion(0);
  Encode(encoder_, MakeFrame(128, 72, 1), 1);
  // Waiting after each submit makes sure that the armed result hits the intended frame, and that
  // any rebuild flag is already set when the next frame is submitted.
  VTStandIn::WaitUntilIdle();
  Encode(encoder_, MakeFrame(128, 72, 2), 2);
  VTStandIn::WaitUntilIdle();
  EXPECT_EQ(VTStandIn::SessionsCreated(), sessions);
  EXPECT_FALSE(log_.Contains("flagging rebuild"));

  // A failed frame flags the rebuild, which the next frame carries out.
  VTStandIn::FailNextCompletion(kVTVideoEncoderMalfunctionErr);
  Encode(encoder_, MakeFrame(128, 72, 3), 3);
  VTStandIn::WaitUntilIdle();
  EXPECT_TRUE(log_.Contains("encode callback status=-12912"));
  Encode(encoder_, MakeFrame(128, 72, 4), 4);
  encoder_.Shutdown();
  EXPECT_EQ(VTStandIn::SessionsCreated(), sessions + 1);
  EXPECT_EQ(log_.Count("encoder flagged for rebuild — re-creating session", "encoder"), 1u);

  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), 3u);  // frames 1 and 3 never came out
  EXPECT_EQ(units[0].pts, 0u);
  EXPECT_EQ(units[1].pts, 2u);
  // Not a keyframe: the session survived the dropped frame, so prediction simply continues from
  // frame 0.
  EXPECT_FALSE(units[1].keyframe);
  EXPECT_EQ(units[2].pts, 4u);
  EXPECT_TRUE(units[2].keyframe);
}

TEST_F(HWEncoderTest, ASessionRefusedAgainAndAgainIsLoggedOnceWithACount) {
  // An odd size: the session refuses it every time it is asked.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(encoder_.Configure(17, 17, 1000000, 30));
  EXPECT_EQ(log_.Count("VTCompressionSessionCreate failed: -12902", "encoder"), 1u);
  EXPECT_EQ(log_.Count("repeated", "encoder"), 0u) << "counted until it stops";
  // A success ends the streak and releases the summary. Five refusals make one line at the start
  // and four more in the count.
  ASSERT_TRUE(encoder_.Configure(16, 16, 1000000, 30));
  EXPECT_EQ(
      log_.Count("repeated 4 more times: VTCompressionSessionCreate failed: -12902", "encoder"),
      1u);
  EXPECT_FALSE(encoder_.Configure(17, 17, 1000000, 30));  // a new streak is logged again
  // The text now occurs three times: in the first failure, inside the "repeated 4 more times" line
  // and in the failure that starts the new streak.
  EXPECT_EQ(log_.Count("VTCompressionSessionCreate failed: -12902", "encoder"), 3u);
}

TEST_F(HWEncoderTest, FailedConfigureDropsFramesUntilALaterOneSucceeds) {
  encoder_.SetCodec(Codec::H264);
  VTStandIn::FailNextSessionCreate(kVTCouldNotFindVideoEncoderErr);
  EXPECT_FALSE(encoder_.Configure(128, 72, 1000000, 30));
  EXPECT_TRUE(log_.Contains("VTCompressionSessionCreate failed: -12908", "encoder"));
  EXPECT_FALSE(encoder_.Ready());
  EXPECT_EQ(encoder_.Description(), "");
  // Without a session the frame is dropped silently and is not kept for later, so only frame 1
  // comes out below.
  Encode(encoder_, MakeFrame(128, 72, 0), 0);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  Encode(encoder_, MakeFrame(128, 72, 1), 1);
  encoder_.Shutdown();
  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].pts, 1u);
  EXPECT_FALSE(encoder_.Ready());
  EXPECT_EQ(encoder_.Width(), 0);
}

// ---- Quantiser overrides.

TEST_F(HWEncoderTest, EmergencyFramesAreTinyAndThenTheQuantiserReturns) {
  encoder_.SetCodec(Codec::H264);
  encoder_.SetGopMode(60);
  ASSERT_TRUE(encoder_.Configure(192, 108, 20000000, 30));
  for (int i = 0; i < 3; ++i) Encode(encoder_, MakeFrame(192, 108, i, 0, true), i);
  encoder_.TriggerEmergencyCompression(5);
  encoder_.TriggerEmergencyCompression(3);  // fewer than are left: no change
  encoder_.TriggerEmergencyCompression(0);
  for (int i = 3; i < 11; ++i) Encode(encoder_, MakeFrame(192, 108, i, 0, true), i);
  encoder_.Shutdown();

  EXPECT_EQ(log_.Count("emergency compression armed", "encoder"), 1u);
  EXPECT_TRUE(log_.Contains("emergency compression armed: QP=51 for next 5 frames (was 0)"));
  EXPECT_TRUE(
      log_.Contains("per-frame BaseFrameQP attach: EMERGENCY → QP=51 (5 emergency frames left)"));
  const auto submitted = VTStandIn::SubmittedFrames();
  ASSERT_EQ(submitted.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    // Frames 3 to 7 are the five emergency frames. QP 51 is the coarsest that 8-bit H.264 allows.
    EXPECT_EQ(submitted[i].baseFrameQp, i >= 3 && i < 8 ? 51 : 0) << i;  // none in Bitrate mode
  }
  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), 11u);
  size_t smallestNormal = SIZE_MAX, largestEmergency = 0;
  // Starts at 1 because frame 0 is a keyframe, whose size says nothing about the quantiser.
  for (int i = 1; i < 11; ++i) {
    if (i >= 3 && i < 8) {
      largestEmergency = std::max(largestEmergency, units[i].bytes.size());
    } else {
      smallestNormal = std::min(smallestNormal, units[i].bytes.size());
    }
  }
  EXPECT_LT(largestEmergency * 4, smallestNormal);
  EXPECT_EQ(DecodeAll(Codec::H264, units).size(), 11u);
}

TEST_F(HWEncoderTest, QualityModeSetsAPerFrameQuantiserWithoutRebuilds) {
  encoder_.SetCodec(Codec::H264);
  encoder_.SetRateControlMode(RateControl::Quality, 0.75f);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  EXPECT_EQ(encoder_.Description(), "VideoToolbox [SW, 128x72 H.264 @ 30 fps, Quality]");
  const uint64_t sessions = VTStandIn::SessionsCreated();
  const struct {
    float quality;
    // Values outside 0 to 1 act like the nearest end: 1.7 gives the same QP as 1.0, and -2.0 the
    // same as 0.0. A higher quality means a lower QP, and the lowest used is 1.
    int qp;
  } cases[] = {{0.75f, 13}, {1.0f, 1}, {0.0f, 51}, {1.7f, 1}, {-2.0f, 51}};
  int pts = 0;
  for (const auto& c : cases) {
    encoder_.SetRateControlMode(RateControl::Quality, c.quality);
    Encode(encoder_, MakeFrame(128, 72, pts), pts);
    ++pts;
  }
  encoder_.Shutdown();
  EXPECT_EQ(VTStandIn::SessionsCreated(), sessions);
  EXPECT_TRUE(log_.Contains("SetRateControlMode Quality q=0.75 (value-only, no rebuild)"));
  const auto submitted = VTStandIn::SubmittedFrames();
  ASSERT_EQ(submitted.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(submitted[i].baseFrameQp, cases[i].qp) << i;
  EXPECT_TRUE(submitted[0].forceKeyFrame);
  // Changing the quality value forces no keyframe; only the first frame of the session is one.
  EXPECT_FALSE(submitted[1].forceKeyFrame);
}

// ---- The frame path: alpha, scaling, geometry.

// What the session gets is the caller's frame with its colour premultiplied by alpha, exactly as
// vImage premultiplies it, whatever the frame's row padding holds.
TEST_F(HWEncoderTest, TheSessionGetsTheFramePremultipliedByteForByte) {
  struct Case {
    const char* what;
    int padding;
    // A step of 64 repeats 0, 64, 128, 192 and so covers fully transparent pixels in every fourth
    // column. A step of 7 runs through many uneven alpha values, where rounding matters.
    int alphaStep;  // alpha of pixel x is (x * alphaStep) % 256, 255 when 0
  };
  const Case kCases[] = {
      {"opaque, tight rows", 0, 0},
      {"alpha ramp, padded rows", 36, 7},
      {"alpha ramp through zero, padded rows", 4, 64},
  };
  constexpr int kWidth = 96, kHeight = 54;
  encoder_.SetCodec(Codec::H264);
  ASSERT_TRUE(encoder_.Configure(kWidth, kHeight, 2000000, 30));
  VTStandIn::KeepSubmittedPixels(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Frame f = MakeFrame(kWidth, kHeight, 3, c.padding, true);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        f.pixels[static_cast<size_t>(y) * f.stride + x * 4 + 3] =
            c.alphaStep == 0 ? 255 : static_cast<uint8_t>((x * c.alphaStep) % 256);
      }
    }
    std::vector<uint8_t> expected(static_cast<size_t>(kWidth) * 4 * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      // Copies row by row because the source stride includes padding while the expected picture is
      // tightly packed.
      std::memcpy(&expected[static_cast<size_t>(y) * kWidth * 4],
                  &f.pixels[static_cast<size_t>(y) * f.stride], kWidth * 4);
    }
    const vImage_Buffer tight{expected.data(), kHeight, kWidth, kWidth * 4u};
    // Works in place, and the RGBA variant suits BGRA too: alpha is the last byte in both, and the
    // three colour channels are treated alike.
    ASSERT_EQ(vImagePremultiplyData_RGBA8888(&tight, &tight, kvImageNoFlags), kvImageNoError);

    // Empties the list for each case, so that index 0 is the frame submitted next.
    VTStandIn::ClearSubmittedFrames();
    Encode(encoder_, f, 0);
    const auto submitted = VTStandIn::SubmittedFrames();
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_TRUE(submitted[0].pixels == expected);
  }
  encoder_.Shutdown();
}

TEST_F(HWEncoderTest, ColourIsPremultipliedByAlpha) {
  encoder_.SetCodec(Codec::H264);
  ASSERT_TRUE(encoder_.Configure(64, 64, 4000000, 30));
  Frame white{64, 64, 64 * 4 + 32, {}};
  white.pixels.assign(static_cast<size_t>(white.stride) * 64, 255);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x)
      white.pixels[static_cast<size_t>(y) * white.stride + x * 4 + 3] = 128;
  }
  Encode(encoder_, white, 0);
  encoder_.Shutdown();
  const auto pictures = DecodeAll(Codec::H264, collector_.Units());
  ASSERT_EQ(pictures.size(), 1u);
  double mean = 0;
  for (uint8_t v : pictures[0].luma) mean += v;
  mean /= static_cast<double>(pictures[0].luma.size());
  // Half-transparent white premultiplies to mid grey: 16 + 219 * 128 / 255 = 126 (white is 235).
  EXPECT_NEAR(mean, 126, 4);
}

struct ScaleCase {
  const char* name;
  int sourceWidth, sourceHeight;
};

class HWEncoderScaleTest : public HWEncoderTest, public ::testing::WithParamInterface<ScaleCase> {};

// The source is stretched to the encoder's size without bars, so the ideal picture is the same
// colour function sampled at 1280 x 720. The 720 x 1280 source has exactly as many pixels as the
// target, so a comparison by area or buffer size would miss that it needs scaling. The padded rows
// show that the scaler follows the stride.
TEST_P(HWEncoderScaleTest, SourceOfAnotherShapeIsResampledToTheEncoderSize) {
  const ScaleCase c = GetParam();
  constexpr int kWidth = 1280, kHeight = 720;
  encoder_.SetCodec(Codec::H264);
  encoder_.SetGopMode(30);
  ASSERT_TRUE(encoder_.Configure(kWidth, kHeight, 20000000, 30));
  for (int i = 0; i < 2; ++i) {
    Encode(encoder_, MakeFrame(c.sourceWidth, c.sourceHeight, i, 64), i);
  }
  encoder_.Shutdown();
  const auto pictures = DecodeAll(Codec::H264, collector_.Units());
  ASSERT_EQ(pictures.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(pictures[i].width, kWidth);
    ASSERT_EQ(pictures[i].height, kHeight);
    // The second frame has its red phase shifted, so showing the first picture again would not
    // match its ideal luma.
    const double psnr = TestSupport::Psnr(pictures[i].luma, IdealLuma(kWidth, kHeight, i));
    EXPECT_GT(psnr, 35.0) << c.name << " frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HWEncoderScaleTest,
                         ::testing::Values(ScaleCase{"Downscale1080p", 1920, 1080},
                                           ScaleCase{"TransposedEqualArea", 720, 1280},
                                           ScaleCase{"SameSize", 1280, 720}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Settings.

TEST_F(HWEncoderTest, HardFrameCapIsClampedAndLoggedOncePerChange) {
  encoder_.SetHardFrameCapBytes(0);
  EXPECT_EQ(encoder_.HardFrameCapBytes(), 100000u);
  encoder_.SetHardFrameCapBytes(50000000);
  EXPECT_EQ(encoder_.HardFrameCapBytes(), 20000000u);
  encoder_.SetHardFrameCapBytes(20000000);
  EXPECT_EQ(log_.Count("SetHardFrameCapBytes:", "encoder"), 2u);
  EXPECT_TRUE(log_.Contains("SetHardFrameCapBytes: 340000 → 100000"));
}

TEST_F(HWEncoderTest, SessionPropertiesFollowTheSettings) {
  encoder_.SetCodec(Codec::H264);
  encoder_.SetGopMode(60);
  ASSERT_TRUE(encoder_.Configure(320, 180, 10000000, 30));
  const auto limits = NewestDataRateLimits();
  ASSERT_EQ(limits.size(), 4u);
  // 10 Mbps is 1,250,000 bytes a second. One frame's share at 30 fps is 41,667 bytes, and the
  // second pair allows three times that, 125,000, within a single frame's time.
  EXPECT_NEAR(limits[0], 1250000, 1);
  EXPECT_NEAR(limits[1], 1.0, 1e-9);
  EXPECT_NEAR(limits[2], 125000, 1);
  EXPECT_NEAR(limits[3], 1.0 / 30, 1e-9);
  // The GOP of 60 frames lasts 2 seconds at 30 fps, so with a limit of 3 seconds the frame count
  // decides where keyframes fall.
  EXPECT_DOUBLE_EQ(NewestNumber(kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration), 3.0);
  EXPECT_EQ(NewestNumber(kVTCompressionPropertyKey_AllowTemporalCompression), 1);
  EXPECT_TRUE(log_.Contains("[vt] encoder=org.videolan.x264 (software) maxFrameDelay=0"));

  // The cap bounds the window once it is below the bit rate's share.
  encoder_.SetHardFrameCapBytes(100000);
  EXPECT_NEAR(NewestDataRateLimits()[0], 1250000, 1);  // 30 x 41,667 is still below 30 x 100,000
  encoder_.SetBitrate(100000000);                      // 416,667 bytes a frame: the cap binds
  // The one-second limit becomes 30 frames of 100,000 bytes, down from 12,500,000. The per-frame
  // limit keeps following the bit rate: three times 416,667 is 1,250,000.
  EXPECT_NEAR(NewestDataRateLimits()[0], 3000000, 1);
  EXPECT_NEAR(NewestDataRateLimits()[2], 1250000, 1);

  const struct {
    uint32_t bps;
    int fps;
    double sliceBytes;
  } slices[] = {{2000000, 60, 1562}, {500000, 60, 1500}};
  for (const auto& s : slices) {
    ASSERT_TRUE(encoder_.Configure(320, 180, s.bps, s.fps));
    EXPECT_EQ(NewestNumber(kVTCompressionPropertyKey_MaxH264SliceBytes), s.sliceBytes) << s.bps;
  }

  encoder_.SetGopMode(0);  // all intra, the same as 1
  EXPECT_EQ(encoder_.GopSize(), 1);
  EXPECT_EQ(NewestNumber(kVTCompressionPropertyKey_AllowTemporalCompression), 0);
  EXPECT_EQ(NewestNumber(kVTCompressionPropertyKey_MaxKeyFrameInterval), 1);
  EXPECT_TRUE(log_.Contains("SetGopMode gopSize=1 → rebuilt session"));

  // VBR is not taken over: the encoder logs the request and stays in Bitrate mode.
  encoder_.SetRateControlMode(RateControl::VBR, 0.5f);
  EXPECT_EQ(encoder_.GetRateControl(), RateControl::Bitrate);
  EXPECT_TRUE(log_.Contains("SetRateControlMode VBR requested on macOS"));
  // The unchanged-mode line has one fixed text whatever the mode.
  EXPECT_TRUE(log_.Contains("SetRateControlMode Quality q=0.50 (value-only, no rebuild)"));
  EXPECT_FALSE(log_.Contains("SetRateControlMode Bitrate q=0.50 (value-only"));

  encoder_.SetBitrate(3000000);
  EXPECT_EQ(NewestNumber(kVTCompressionPropertyKey_AverageBitRate), 3000000);
  EXPECT_TRUE(log_.Contains("SetBitrate live=3000000 bps"));

  encoder_.SetCodec(Codec::HEVC);
  // The codec change builds a new session, so a slice size set for H.264 has no way to linger in
  // it.
  EXPECT_EQ(NewestNumber(kVTCompressionPropertyKey_MaxH264SliceBytes), -1);  // none for HEVC
  EXPECT_TRUE(log_.Contains("[Zivideve] Step 2 slicing DISABLED"));
  EXPECT_EQ(encoder_.Description(), "VideoToolbox [SW, 320x180 HEVC @ 60 fps, 3 Mbps]");
}

TEST_F(HWEncoderTest, CloneBuildsAConfiguredEncoderOrNothing) {
  IHardwareEncoder::Config config;
  config.width = 160;
  config.height = 90;
  config.fps = 25;
  config.bitrateBps = 1500000;
  config.gopMode = 0;
  config.codec = Codec::H264;
  // In a Config, zero selects the default of 340,000 bytes. SetHardFrameCapBytes(0) differs: it
  // clamps to 100,000.
  config.hardFrameCapBytes = 0;
  auto clone = encoder_.Clone(config);
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->Ready());
  EXPECT_EQ(clone->Width(), 160);
  EXPECT_EQ(clone->Fps(), 25);
  EXPECT_EQ(clone->GopSize(), 1);
  EXPECT_EQ(clone->GetCodec(), Codec::H264);
  EXPECT_EQ(clone->HardFrameCapBytes(), 340000u);
  EXPECT_FALSE(encoder_.Ready());  // the original is untouched

  VTStandIn::FailNextSessionCreate(kVTCouldNotCreateInstanceErr);
  // A clone that cannot be configured is not handed out half-built; the caller gets null and has
  // to check for it.
  EXPECT_EQ(encoder_.Clone(config), nullptr);
  EXPECT_TRUE(log_.Contains(
      "Clone: Configure failed (160x90@25 bps=1500000) — pipeline will fall back to Conservative"));
}

TEST_F(HWEncoderTest, FactoryGivesTheUnconfiguredPlatformEncoder) {
  auto encoder = IHardwareEncoder::Create();
  ASSERT_NE(encoder, nullptr);
  EXPECT_FALSE(encoder->Ready());
  EXPECT_EQ(encoder->GetCodec(), Codec::HEVC);
  EXPECT_EQ(encoder->GopSize(), 1);
  EXPECT_EQ(encoder->HardFrameCapBytes(), 340000u);
  EXPECT_NE(IHardwareEncoder::CreateForEngine("anything"), nullptr);
  IHardwareEncoder::HostGpuFrame frame;
  // Encoding from a GPU frame is declined with false, and the caller has to act on that result.
  EXPECT_FALSE(encoder->EncodeHostGpu(frame, 0));
}

// ---- Other threads. Run under TSan: the getters read what the setters write.

TEST_F(HWEncoderTest, SettersAndGettersFromOtherThreadsWhileEncoding) {
  encoder_.SetCodec(Codec::H264);
  encoder_.SetGopMode(10);
  ASSERT_TRUE(encoder_.Configure(128, 72, 1000000, 30));
  constexpr int kFrames = 48;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    uint32_t bps = 800000;
    while (!done.load()) {
      encoder_.SetBitrate(bps);
      // Alternates between two values, so that each SetBitrate() is a real change and not a
      // repeat.
      bps = bps == 800000 ? 1200000 : 800000;
      encoder_.SetHardFrameCapBytes(bps);
      encoder_.SetRateControlMode(RateControl::Bitrate, 0.5f);
      encoder_.SetPeakBitrate(bps);
    }
  });
  threads.emplace_back([&] {
    uint64_t sink = 0;
    while (!done.load()) {
      // Summing the results keeps the reads from being optimised away; the value itself carries no
      // meaning.
      sink += encoder_.Width() + encoder_.Height() + encoder_.Fps() + encoder_.BitrateBps() +
              static_cast<uint64_t>(encoder_.GopSize()) + static_cast<int>(encoder_.GetCodec()) +
              static_cast<int>(encoder_.GetRateControl()) + encoder_.HardFrameCapBytes() +
              encoder_.Description().size() + encoder_.IsReady() + encoder_.Ready();
    }
    EXPECT_GT(sink, 0u);
  });
  threads.emplace_back([&] {
    int round = 0;
    while (!done.load()) {
      encoder_.RequestKeyframe();
      encoder_.TriggerEmergencyCompression(1 + round % 3);
      // Each new callback feeds the same collector, so it makes no difference which one a frame in
      // flight ends up using.
      encoder_.SetCallback(collector_.Callback());
      if (++round == 3) encoder_.SetGopMode(20);  // one rebuild while frames flow
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kFrames; ++i) Encode(encoder_, MakeFrame(128, 72, i), i);
  done.store(true);
  // The threads are joined before the shutdown, so no setter can touch the encoder while it is
  // closing or afterwards.
  for (auto& t : threads) t.join();
  encoder_.Shutdown();

  const auto units = collector_.Units();
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(units[i].pts, static_cast<uint64_t>(i));
  // A rebuild in mid-stream must start with a keyframe, otherwise the frames after it would not
  // decode in this single pass.
  EXPECT_EQ(DecodeAll(Codec::H264, units).size(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace Glasswing
