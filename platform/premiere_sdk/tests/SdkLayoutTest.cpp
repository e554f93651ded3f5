/*
 * Pins down the binary layout and the constants of the SDK header, which code built separately has
 * to agree on byte for byte. The first test compares sizes and offsets as this C++ code sees them
 * with the numbers that a C function reports for the same records. The other tests compare slots,
 * field offsets, result codes, pixel formats, suite names and versions with values written out by
 * hand, so they also fail when both languages change together.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "premiere_sdk/PremiereSdk.h"

// The argument is a position in the cpp array below, so an entry added or moved there needs the
// same change behind this function.
extern "C" size_t gw_c_layout(int which);

namespace {

TEST(SdkLayout, CAndCppAgreeOnEveryExchangedRecord) {
  const size_t cpp[] = {
      sizeof(tmStdParms),
      sizeof(tmPluginInfo),
      sizeof(tmInstance),
      sizeof(tmAudioMode),
      sizeof(tmVideoMode),
      sizeof(tmPlaybackClock),
      sizeof(tmPushVideo),
      sizeof(tmPushAudio),
      sizeof(tmModule),
      offsetof(tmPluginInfo, outDisplayName),
      offsetof(tmInstance, inVideoFrameDuration),
      offsetof(tmInstance, ioPrivateInstanceData),
      offsetof(tmAudioMode, outLatency),
      offsetof(tmVideoMode, outPixelFormat),
      offsetof(tmPushVideo, inFrames),
      sizeof(PrPPixSuite),
      sizeof(PrGpuDeviceSuite),
      sizeof(PrGpuDeviceInfo),
      sizeof(PrSequenceInfoSuite),
      sizeof(prRect),
      offsetof(tmPluginInfo, outHideInUI),
  };
  for (size_t i = 0; i < sizeof(cpp) / sizeof(cpp[0]); ++i) {
    // The number printed on failure is the array position: record 9 is the offset of
    // outDisplayName.
    EXPECT_EQ(gw_c_layout(static_cast<int>(i)), cpp[i]) << "record " << i;
  }
}

TEST(SdkLayout, ModuleTableHoldsNineteenCallbacksInSlotOrder) {
  // The table is pointers and nothing else; a twentieth callback or another field would change its
  // size.
  EXPECT_EQ(sizeof(tmModule), 19 * sizeof(void*));
  EXPECT_EQ(kTmModuleCallbackCount, 19);
  // Slot n sits at (n - 1) pointers from the start.
  EXPECT_EQ(offsetof(tmModule, Startup), 0 * sizeof(void*));
  // CreateInstance is slot 5, so it starts 4 pointers in, at byte 32 where a pointer takes 8
  // bytes.
  EXPECT_EQ(offsetof(tmModule, CreateInstance), 4 * sizeof(void*));
  EXPECT_EQ(offsetof(tmModule, QueryVideoMode), 7 * sizeof(void*));
  EXPECT_EQ(offsetof(tmModule, PushVideo), 11 * sizeof(void*));
  EXPECT_EQ(offsetof(tmModule, StopPushAudio), 14 * sizeof(void*));
  EXPECT_EQ(offsetof(tmModule, IsStreamingActive), 18 * sizeof(void*));
}

TEST(SdkLayout, PluginInfoHasFiveFlagsThenTheNameThenFiveFields) {
  EXPECT_EQ(offsetof(tmPluginInfo, outAudioAvailable), 2 * sizeof(int32_t));
  // Two 32-bit fields come before the five flags, so the name starts at 7 x 4 = 28 bytes.
  EXPECT_EQ(offsetof(tmPluginInfo, outDisplayName), 7 * sizeof(int32_t));
  EXPECT_EQ(offsetof(tmPluginInfo, outHideInUI),
            7 * sizeof(int32_t) + kTmDisplayNameLength * sizeof(uint16_t));
  // Seven 32-bit fields before the name and five after it make twelve; equality also shows that no
  // padding was added.
  EXPECT_EQ(sizeof(tmPluginInfo), 12 * sizeof(int32_t) + kTmDisplayNameLength * sizeof(uint16_t));
}

TEST(SdkLayout, FourCharacterResultCodes) {
  // Read from the highest byte down, the hex digits are ASCII: 0x50 0x61 0x72 0x6D spells Parm.
  EXPECT_EQ(kSPBadParameterError, 0x5061726D);
  EXPECT_EQ(kSPSuiteNotFoundError, 0x53214664);
  EXPECT_EQ(kSPUnimplementedError, 0x21494D50);
  EXPECT_EQ(tmResult_ErrorUnsupported, -4);
}

TEST(SdkLayout, PixelFormatsSpellTheirBytesInMemory) {
  struct Case {
    uint32_t value;
    unsigned char bytes[4];
  };
  const Case cases[] = {
      {kPrPixelFormatBgra8, {'b', 'g', 'r', 'a'}},
      {kPrPixelFormatGpuBgra32f, {0x40, 0x43, 0x44, 0x41}},
      {kPrPixelFormatGpuBgra16f, {0x40, 0x43, 0x44, 0x61}},
      {kPrPixelFormatInvalid, {'b', 'a', 'd', 'f'}},
  };
  for (const Case& c : cases) {
    // The comparison uses the bytes as they lie in memory: on a little-endian machine the first
    // one is the lowest eight bits of the value.
    unsigned char memory[4];
    std::memcpy(memory, &c.value, 4);
    EXPECT_EQ(0, std::memcmp(memory, c.bytes, 4)) << std::hex << c.value;
  }
  // The two GPU formats differ only in bit 29.
  EXPECT_EQ(kPrPixelFormatGpuBgra16f & ~(1u << 29),
            static_cast<uint32_t>(kPrPixelFormatGpuBgra32f));
}

TEST(SdkLayout, SuiteNamesAndVersions) {
  EXPECT_EQ(std::string(kPrPPixSuiteName), "Premiere PPix Suite");
  EXPECT_EQ(kPrPPixSuiteVersion, 1);
  EXPECT_EQ(std::string(kPrGpuDeviceSuiteName), "MediaCore GPU Device Suite");
  EXPECT_EQ(kPrGpuDeviceSuiteVersion, 2);
  EXPECT_EQ(std::string(kPrSequenceInfoSuiteName), "MediaCore Sequence Info Suite");
  EXPECT_EQ(kPrSequenceInfoSuiteVersion, 6);
  EXPECT_EQ(std::string(kPrPlaymodAudioSuiteName), "Premiere Playmod Audio Suite");
  EXPECT_EQ(kPrPlaymodAudioSuiteVersion, 4);
  EXPECT_EQ(std::string(kPrTimeSuiteName), "Premiere Time Suite");
  EXPECT_EQ(kPrTimeSuiteVersion, 1);
  EXPECT_EQ(kPrDefaultTicksPerSecond, 254016000000LL);
  EXPECT_EQ(std::string(kTmEntryPointName), "xTransmitEntry");
}

}  // namespace
