/*
 * Checks what the encoder interface supplies on its own, without a real encoder behind it. A gmock
 * class fills the pure virtual slots, so a call on it either lands in a mocked method or runs the
 * body inherited from the interface. The remaining tests need no object of that class: they read a
 * default-built Config, the enum numbers, the log names, and the static engine list and self-test.
 * The tests share no state and can run in any order.
 */
#include "encode/IHardwareEncoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Glasswing {
namespace {

using Codec = IHardwareEncoder::Codec;
using RateControl = IHardwareEncoder::RateControl;

// Only the pure slots are mocked, so the interface's own defaults are what the tests exercise.
class MockEncoder : public IHardwareEncoder {
 public:
  MOCK_METHOD(bool, Configure, (int, int, uint32_t, int), (override));
  MOCK_METHOD(void, Shutdown, (), (override));
  MOCK_METHOD(bool, Ready, (), (const, override));
  MOCK_METHOD(int, Width, (), (const, override));
  MOCK_METHOD(int, Height, (), (const, override));
  MOCK_METHOD(int, Fps, (), (const, override));
  MOCK_METHOD(void, EncodeBGRA, (const uint8_t*, int, int, int, uint64_t), (override));
  MOCK_METHOD(void, RequestKeyframe, (), (override));
  MOCK_METHOD(void, SetBitrate, (uint32_t), (override));
  MOCK_METHOD(uint32_t, BitrateBps, (), (const, override));
  MOCK_METHOD(void, SetPeakBitrate, (uint32_t), (override));
  MOCK_METHOD(void, SetGopMode, (int), (override));
  MOCK_METHOD(int, GopSize, (), (const, override));
  MOCK_METHOD(void, SetCodec, (Codec), (override));
  MOCK_METHOD(Codec, GetCodec, (), (const, override));
  MOCK_METHOD(void, SetRateControlMode, (RateControl, float), (override));
  MOCK_METHOD(RateControl, GetRateControl, (), (const, override));
  MOCK_METHOD(void, TriggerEmergencyCompression, (int), (override));
  MOCK_METHOD(void, SetHardFrameCapBytes, (uint32_t), (override));
  MOCK_METHOD(uint32_t, HardFrameCapBytes, (), (const, override));
  MOCK_METHOD(void, SetCallback, (OutputCallback), (override));
  MOCK_METHOD(std::unique_ptr<IHardwareEncoder>, Clone, (const Config&), (override));
  MOCK_METHOD(bool, IsReady, (), (const, override));
};

// ForceKeyframe is not mocked, so the inherited body runs and has to arrive at the mocked
// RequestKeyframe exactly once. The other two inherited bodies answer with an empty description
// and with false for a GPU frame, which tells the caller that the frame was not taken.
TEST(IHardwareEncoderTest, DefaultsOfTheInterfaceSlots) {
  MockEncoder encoder;
  // gmock needs the expectation before the call it counts; the count is checked when the mock is
  // destroyed at the end of the test.
  EXPECT_CALL(encoder, RequestKeyframe()).Times(1);
  encoder.ForceKeyframe();
  EXPECT_EQ(encoder.Description(), "");
  IHardwareEncoder::HostGpuFrame frame;
  EXPECT_FALSE(encoder.EncodeHostGpu(frame, 42));
}

// The casts pin the numbers behind the enumerators. Reordering or inserting one would still
// compile, but would change any number kept or passed as an int.
TEST(IHardwareEncoderTest, ConfigDefaultsAndEnumValues) {
  IHardwareEncoder::Config config;
  EXPECT_EQ(config.width, 0);
  EXPECT_EQ(config.height, 0);
  EXPECT_EQ(config.fps, 30);
  EXPECT_EQ(config.bitrateBps, 0u);
  EXPECT_EQ(config.peakBitrateBps, 0u);
  EXPECT_EQ(config.gopMode, 1);
  EXPECT_EQ(config.codec, Codec::HEVC);
  EXPECT_EQ(config.rateControl, RateControl::Bitrate);
  EXPECT_FLOAT_EQ(config.quality, 0.75f);
  EXPECT_EQ(config.hardFrameCapBytes, 340000u);
  EXPECT_EQ(static_cast<int>(Codec::HEVC), 0);
  EXPECT_EQ(static_cast<int>(Codec::H264), 1);
  EXPECT_EQ(static_cast<int>(RateControl::Bitrate), 0);
  EXPECT_EQ(static_cast<int>(RateControl::Quality), 1);
  EXPECT_EQ(static_cast<int>(RateControl::VBR), 2);
}

TEST(IHardwareEncoderTest, NamesForLogs) {
  EXPECT_STREQ(RateControlName(RateControl::Bitrate), "Bitrate");
  EXPECT_STREQ(RateControlName(RateControl::Quality), "Quality");
  EXPECT_STREQ(RateControlName(RateControl::VBR), "VBR");
  // 7 lies outside the enumerators 0 to 2, so this reaches the fallback: a printable "?" instead
  // of a null pointer.
  EXPECT_STREQ(RateControlName(static_cast<RateControl>(7)), "?");
  EXPECT_STREQ(CodecName(Codec::H264), "H264");
  EXPECT_STREQ(CodecName(Codec::HEVC), "HEVC");
}

TEST(IHardwareEncoderTest, OneEngineAndNoPlatformSelfTest) {
  auto engines = IHardwareEncoder::EnumerateEngines();
  // ASSERT rather than EXPECT, because engines[0] below would read past the end of an empty list.
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0].id, "videotoolbox");
  EXPECT_EQ(engines[0].displayName, "VideoToolbox");
  EXPECT_EQ(engines[0].detail, "");

  // Starting with text in the string shows that the self-test replaces it rather than appending to
  // it.
  std::string out = "stale";
  EXPECT_TRUE(IHardwareEncoder::RunEncoderSelfTest("E1", out));
  EXPECT_EQ(out, "n/a on macOS (E1 is a Windows MFT self-test)");
}

}  // namespace
}  // namespace Glasswing
