/*
 * Checks each fake suite on its own, without a host or broker: a test sets state on the fake
 * object, calls through its C table as a plug-in would, then compares the answers and the fake's
 * counters. Out-values are often preloaded with a marker, which tells a value left alone from one
 * that was written. The GPU fake is built on a PPix fake and answers for frames created there, so
 * those tests need both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "premiere_sdk/PremiereSdk.h"
#include "premiere_sdk/testing/FakeGpuDeviceSuite.h"
#include "premiere_sdk/testing/FakePPixSuite.h"
#include "premiere_sdk/testing/FakePlaymodAudioSuite.h"
#include "premiere_sdk/testing/FakeSequenceInfoSuite.h"
#include "premiere_sdk/testing/FakeTimeSuite.h"

namespace Glasswing {
namespace HostKit {
namespace {

// ---- PPix ----

TEST(FakePPix, FrameAnswersBoundsRowBytesFormatAndPixels) {
  FakePPixSuite frames;
  const PrPPixSuite* suite = frames.Suite();
  ASSERT_NE(suite, nullptr);
  FrameSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.left = 10;
  spec.top = 3;
  PPixHand handle = frames.Create(spec);
  ASSERT_NE(handle, nullptr);
  // The handle is a pointer to a pointer, and a live one must be non-null at both levels.
  EXPECT_NE(*handle, nullptr);

  prRect bounds{};
  ASSERT_EQ(suite->GetBounds(handle, &bounds), kPrSuiteErrorNone);
  EXPECT_EQ(bounds.left, 10);
  EXPECT_EQ(bounds.top, 3);
  // The right and bottom edges are exclusive: 10 + 64 = 74 and 3 + 32 = 35.
  EXPECT_EQ(bounds.right - bounds.left, 64);
  EXPECT_EQ(bounds.bottom - bounds.top, 32);

  int32_t rowBytes = 0;
  ASSERT_EQ(suite->GetRowBytes(handle, &rowBytes), kPrSuiteErrorNone);
  // 64 pixels of 4 bytes each, without padding.
  EXPECT_EQ(rowBytes, 256);
  PrPixelFormat format = 0;
  ASSERT_EQ(suite->GetPixelFormat(handle, &format), kPrSuiteErrorNone);
  EXPECT_EQ(format, static_cast<PrPixelFormat>(kPrPixelFormatBgra8));

  // The offset is 256 * 31 + 63 * 4 + 2 = 8190 in a buffer of 8192 bytes. Writing through Data and
  // reading through GetPixels shows that both give the same memory, up to its last pixel.
  frames.Data(handle)[rowBytes * 31 + 63 * 4 + 2] = 0xAB;  // red of the last pixel
  char* pixels = nullptr;
  ASSERT_EQ(suite->GetPixels(handle, kPrPPixBufferAccessReadOnly, &pixels), kPrSuiteErrorNone);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(pixels[rowBytes * 31 + 63 * 4 + 2]), 0xAB);
  EXPECT_EQ(frames.DataSize(handle), 256u * 32u);
  // Only GetPixels counts as a read; the access through Data above does not.
  EXPECT_EQ(frames.GetCounts().pixelReads, 1);
  EXPECT_EQ(suite->Dispose(handle), kPrSuiteErrorNone);
}

// A rowBytes of 0 means that the fake derives it from the format, at 4, 16 or 8 bytes per pixel
// here; another value is taken as given. The buffer follows the result: 396 bytes over 2 rows make
// 792, although the pixels alone would need 800.
TEST(FakePPix, RowBytesFollowTheFormatUnlessGiven) {
  struct Case {
    PrPixelFormat format;
    int32_t rowBytes;
    int32_t expected;
  };
  const Case cases[] = {
      {kPrPixelFormatBgra8, 0, 4 * 100},       {kPrPixelFormatBgra8, 512, 512},
      {kPrPixelFormatBgra8, 396, 396},  // shorter than the pixels: a fault a plug-in must catch
      {kPrPixelFormatGpuBgra32f, 0, 16 * 100}, {kPrPixelFormatGpuBgra16f, 0, 8 * 100},
  };
  FakePPixSuite frames;
  for (const Case& c : cases) {
    FrameSpec spec;
    spec.width = 100;
    spec.height = 2;
    spec.format = c.format;
    spec.rowBytes = c.rowBytes;
    PPixHand handle = frames.Create(spec);
    ASSERT_NE(handle, nullptr);
    int32_t rowBytes = 0;
    frames.Suite()->GetRowBytes(handle, &rowBytes);
    EXPECT_EQ(rowBytes, c.expected);
    EXPECT_EQ(frames.DataSize(handle), static_cast<size_t>(c.expected) * 2);
    frames.Suite()->Dispose(handle);
  }
  EXPECT_EQ(frames.GetCounts().live, 0);
}

// Left plus width may not pass 32767, the largest int16_t: 32767 + 0 is made, 32767 + 1 is
// refused. Empty and negative sizes are refused as well, and a refusal is a null handle.
TEST(FakePPix, SizesOutsideTheBoundsAreRefused) {
  struct Case {
    int32_t width, height;
    int16_t left;
    bool made;
  };
  const Case cases[] = {
      {0, 10, 0, false},   {10, 0, 0, false},    {-4, 10, 0, false},
      {32767, 1, 0, true}, {32767, 1, 1, false}, {7680, 4320, 0, true},
  };
  FakePPixSuite frames;
  for (const Case& c : cases) {
    FrameSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.left = c.left;
    PPixHand handle = frames.Create(spec);
    EXPECT_EQ(handle != nullptr, c.made) << c.width << "x" << c.height << " at " << c.left;
    if (handle) frames.Dispose(handle);
  }
}

TEST(FakePPix, CountsDisposesAndCatchesASecondOne) {
  FakePPixSuite frames;
  const PrPPixSuite* suite = frames.Suite();
  PPixHand a = frames.Create(FrameSpec{16, 16});
  PPixHand b = frames.Create(FrameSpec{16, 16});
  EXPECT_EQ(frames.GetCounts().live, 2);
  EXPECT_EQ(suite->Dispose(a), kPrSuiteErrorNone);
  EXPECT_FALSE(frames.IsLive(a));
  EXPECT_TRUE(frames.IsLive(b));
  // Refused because the handle is no longer live; disposed stays at 1 and the call goes to
  // badDisposes.
  EXPECT_NE(suite->Dispose(a), kPrSuiteErrorNone);
  EXPECT_NE(suite->Dispose(nullptr), kPrSuiteErrorNone);
  // A disposed handle is refused by every query, without being touched.
  prRect bounds{};
  EXPECT_NE(suite->GetBounds(a, &bounds), kPrSuiteErrorNone);

  const auto counts = frames.GetCounts();
  EXPECT_EQ(counts.created, 2);
  EXPECT_EQ(counts.disposed, 1);
  EXPECT_EQ(counts.live, 1);
  // The second dispose of a and the dispose of null make 2. The GetBounds call on a is counted
  // apart, in badHandleCalls.
  EXPECT_EQ(counts.badDisposes, 2);
  EXPECT_EQ(counts.badHandleCalls, 1);
  suite->Dispose(b);
}

TEST(FakePPix, EachQueryCanFailOnItsOwn) {
  FakePPixSuite frames;
  const PrPPixSuite* suite = frames.Suite();
  FrameSpec spec{32, 32};
  spec.formatError = kPrSuiteErrorFail;
  // Each query gets a different code, so an answer shows whose error was used.
  spec.boundsError = -7;
  spec.rowBytesError = -8;
  PPixHand handle = frames.Create(spec);
  PrPixelFormat format = kPrPixelFormatInvalid;
  EXPECT_EQ(suite->GetPixelFormat(handle, &format), kPrSuiteErrorFail);
  EXPECT_EQ(format, static_cast<PrPixelFormat>(kPrPixelFormatInvalid));  // left alone
  prRect bounds{1, 2, 3, 4};
  EXPECT_EQ(suite->GetBounds(handle, &bounds), -7);
  // The third initializer fills bottom, so 3 means that the failing call did not write the
  // rectangle.
  EXPECT_EQ(bounds.bottom, 3);
  int32_t rowBytes = 5;
  EXPECT_EQ(suite->GetRowBytes(handle, &rowBytes), -8);
  EXPECT_EQ(rowBytes, 5);
  suite->Dispose(handle);

  FrameSpec noPixels{32, 32};
  // GetPixels then succeeds with a null pointer, so a plug-in has to check the pointer as well as
  // the error.
  noPixels.withPixels = false;
  handle = frames.Create(noPixels);
  // A marker that is never dereferenced; the null afterwards proves that GetPixels wrote the
  // out-value.
  char* pixels = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(suite->GetPixels(handle, kPrPPixBufferAccessReadOnly, &pixels), kPrSuiteErrorNone);
  EXPECT_EQ(pixels, nullptr);
  suite->Dispose(handle);

  FrameSpec gpu{32, 32};
  gpu.format = kPrPixelFormatGpuBgra16f;
  handle = frames.Create(gpu);
  pixels = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(suite->GetPixels(handle, kPrPPixBufferAccessReadOnly, &pixels),
            kPrSuiteErrorNotSupported);
  // Unlike the failing queries above, which leave their out-values alone, GetPixels clears its
  // pointer even when it answers an error.
  EXPECT_EQ(pixels, nullptr);
  suite->Dispose(handle);
}

// ---- Time ----

TEST(FakeTime, AnswersTheDefaultTimeBaseOrWhatATestSets) {
  FakeTimeSuite time;
  PrTime ticks = 0;
  ASSERT_EQ(time.Suite()->GetTicksPerSecond(&ticks), kPrSuiteErrorNone);
  EXPECT_EQ(ticks, 254016000000LL);
  // A zero rate comes back with success, which lets a test see whether its caller guards a
  // division by it.
  time.SetTicksPerSecond(0);
  time.Suite()->GetTicksPerSecond(&ticks);
  EXPECT_EQ(ticks, 0);
  time.FailWith(kPrSuiteErrorFail);
  ticks = 9;
  EXPECT_EQ(time.Suite()->GetTicksPerSecond(&ticks), kPrSuiteErrorFail);
  EXPECT_EQ(ticks, 9);
  // The failing call is counted with the two that succeeded.
  EXPECT_EQ(time.Calls(), 3);
}

// ---- Sequence info ----

TEST(FakeSequenceInfo, AnswersPerTimeline) {
  FakeSequenceInfoSuite sequences;
  const PrSequenceInfoSuite* suite = sequences.Suite();
  // Ticks per frame at 254016000000 per second: 254016000000 * 1001 / 30000 = 8475667200 for 29.97
  // fps, and 254016000000 / 24 = 10584000000 for 24 fps. The zero point of timeline 2 is that
  // frame times 24 * 3600, which is one hour.
  sequences.SetTimeline(1, TimelineInfo{8475667200, 0, true});
  sequences.SetTimeline(2, TimelineInfo{10584000000, 10584000000LL * 24 * 3600, false});

  // The -1 markers differ from each expected answer, so a query that wrote nothing would be
  // noticed.
  PrTime frame = 0, zero = -1;
  prBool drop = -1;
  ASSERT_EQ(suite->GetFrameRate(1, &frame), kPrSuiteErrorNone);
  EXPECT_EQ(frame, 8475667200);
  ASSERT_EQ(suite->GetTimecodeDropFrame(1, &drop), kPrSuiteErrorNone);
  EXPECT_EQ(drop, 1);
  ASSERT_EQ(suite->GetFrameRate(2, &frame), kPrSuiteErrorNone);
  EXPECT_EQ(frame, 10584000000);
  ASSERT_EQ(suite->GetZeroPoint(2, &zero), kPrSuiteErrorNone);
  EXPECT_EQ(zero, 10584000000LL * 24 * 3600);
  ASSERT_EQ(suite->GetTimecodeDropFrame(2, &drop), kPrSuiteErrorNone);
  EXPECT_EQ(drop, 0);

  frame = 5;
  EXPECT_EQ(suite->GetFrameRate(3, &frame), kPrSuiteErrorNotFound);
  EXPECT_EQ(frame, 5);
  sequences.RemoveTimeline(1);
  EXPECT_EQ(suite->GetZeroPoint(1, &zero), kPrSuiteErrorNotFound);
  const auto counts = sequences.GetCounts();
  // Calls are counted whether they succeed or not: the frame rate was asked for timelines 1, 2 and
  // 3. The unknown ones are timeline 3, and timeline 1 after its removal.
  EXPECT_EQ(counts.frameRate, 3);
  EXPECT_EQ(counts.zeroPoint, 2);
  EXPECT_EQ(counts.dropFrame, 2);
  EXPECT_EQ(counts.unknownTimeline, 2);
}

TEST(FakeSequenceInfo, EachQueryCanFailOnItsOwn) {
  FakeSequenceInfoSuite sequences;
  TimelineInfo info;
  // Only this query gets an error; the other two answer from the defaults, which are 30 fps, or
  // 8467200000 ticks per frame, and no drop frame.
  info.zeroPointError = -9;
  sequences.SetTimeline(4, info);
  PrTime frame = 0, zero = 77;
  prBool drop = 1;
  EXPECT_EQ(sequences.Suite()->GetFrameRate(4, &frame), kPrSuiteErrorNone);
  EXPECT_EQ(frame, 254016000000LL / 30);
  EXPECT_EQ(sequences.Suite()->GetZeroPoint(4, &zero), -9);
  EXPECT_EQ(zero, 77);
  EXPECT_EQ(sequences.Suite()->GetTimecodeDropFrame(4, &drop), kPrSuiteErrorNone);
  EXPECT_EQ(drop, 0);
}

// ---- Playmod audio ----

TEST(FakePlaymodAudio, HandsOutAContinuousToneByDefault) {
  FakePlaymodAudioSuite audio;
  audio.SetPlay(9, PlayAudio{});
  std::vector<float> left(300), right(300);
  for (int call = 0; call < 3; ++call) {
    // Each call writes the next 100 samples of both vectors. Since 100 is no multiple of the
    // 48-sample period, a tone that restarted with each call would show a jump at sample 100.
    float* buffers[2] = {left.data() + call * 100, right.data() + call * 100};
    ASSERT_EQ(audio.Suite()->GetNextAudioBuffer(9, 0, buffers, 100), kPrSuiteErrorNone);
  }
  EXPECT_EQ(audio.Position(9), 300u);
  // 1 kHz at 48 kHz, half scale; the right channel a quarter period ahead.
  for (int k = 0; k < 300; ++k) {
    // For k = 12 the phase is a quarter period, so left is 0.5 and right is 0.
    const double phase = 2.0 * std::numbers::pi * 1000.0 * k / 48000.0;
    EXPECT_NEAR(left[k], 0.5 * std::sin(phase), 1e-5) << k;
    EXPECT_NEAR(right[k], 0.5 * std::cos(phase), 1e-5) << k;
  }
  // Samples are counted per channel: two channels of 300 still make 300.
  EXPECT_EQ(audio.GetCounts().samples, 300u);
}

TEST(FakePlaymodAudio, UnknownPlaysAndInjectedErrorsDeliverNothing) {
  FakePlaymodAudioSuite audio;
  float sample = 3.0f;
  float* buffers[2] = {&sample, nullptr};
  EXPECT_EQ(audio.Suite()->GetNextAudioBuffer(1, 0, buffers, 1), kPrSuiteErrorNotFound);
  PlayAudio failing;
  failing.error = -20;
  audio.SetPlay(1, failing);
  EXPECT_EQ(audio.Suite()->GetNextAudioBuffer(1, 0, buffers, 1), -20);
  // The null buffer array is reported ahead of the injected -20, so the arguments are checked
  // first.
  EXPECT_EQ(audio.Suite()->GetNextAudioBuffer(1, 0, nullptr, 1), kPrSuiteErrorInvalidParms);
  EXPECT_EQ(sample, 3.0f);
  // A failed call does not advance the play, so the next good one would start at sample 0.
  EXPECT_EQ(audio.Position(1), 0u);
  EXPECT_EQ(audio.GetCounts().failedCalls, 3);
}

TEST(FakePlaymodAudio, CustomSourceSeesTheRunningPosition) {
  FakePlaymodAudioSuite audio;
  PlayAudio play;
  // The source writes the sample index itself, which makes the position it was given readable in
  // the buffers.
  play.source = [](uint64_t first, float* const* buffers, uint32_t channels, uint32_t frames) {
    for (uint32_t c = 0; c < channels; ++c) {
      if (!buffers[c]) continue;
      for (uint32_t i = 0; i < frames; ++i) buffers[c][i] = static_cast<float>(first + i);
    }
  };
  audio.SetPlay(2, play);
  float left[4] = {}, right[4] = {-1, -1, -1, -1};
  float* buffers[2] = {left, nullptr};  // a null channel is skipped
  audio.Suite()->GetNextAudioBuffer(2, 0, buffers, 4);
  buffers[1] = right;
  audio.Suite()->GetNextAudioBuffer(2, 0, buffers, 4);
  // The first call wrote 0 to 3 and the second 4 to 7 over them. Right also begins at 4, because
  // the position moves on even for a channel that was null.
  EXPECT_EQ(left[0], 4.0f);
  EXPECT_EQ(left[3], 7.0f);
  EXPECT_EQ(right[0], 4.0f);
  // Restarting the play starts at 0 again.
  audio.SetPlay(2, play);
  audio.Suite()->GetNextAudioBuffer(2, 0, buffers, 1);
  EXPECT_EQ(left[0], 0.0f);
}

// ---- GPU device ----

TEST(FakeGpuDevice, GpuFramesAnswerDeviceDataAndSize) {
  FakePPixSuite frames;
  // The GPU fake answers for frames created later in the PPix fake, so frames is declared first
  // and is destroyed last.
  FakeGpuDeviceSuite gpu(frames);
  // No handles are given here, yet the info below must carry two that are non-null and different,
  // so the fake supplies its own.
  gpu.SetDevice(3, GpuDevice{2, nullptr, nullptr});
  FrameSpec spec{64, 8};
  spec.format = kPrPixelFormatGpuBgra32f;
  spec.gpuDeviceIndex = 3;
  PPixHand handle = frames.Create(spec);
  const PrGpuDeviceSuite* suite = gpu.Suite();

  uint32_t index = 0;
  ASSERT_EQ(suite->GetGpuPPixDeviceIndex(handle, &index), kPrSuiteErrorNone);
  EXPECT_EQ(index, 3u);
  void* data = nullptr;
  ASSERT_EQ(suite->GetGpuPPixData(handle, &data), kPrSuiteErrorNone);
  EXPECT_EQ(data, frames.Data(handle));
  size_t size = 0;
  ASSERT_EQ(suite->GetGpuPPixSize(handle, &size), kPrSuiteErrorNone);
  // 64 pixels of 16 bytes over 8 rows give 8192 bytes.
  EXPECT_EQ(size, 64u * 16u * 8u);

  PrGpuDeviceInfo info{};
  ASSERT_EQ(suite->GetDeviceInfo(kPrGpuDeviceInfoVersion, 3, &info), kPrSuiteErrorNone);
  EXPECT_EQ(info.outDeviceFramework, 2);
  EXPECT_NE(info.outDeviceHandle, nullptr);
  EXPECT_NE(info.outCommandQueueHandle, nullptr);
  EXPECT_NE(info.outDeviceHandle, info.outCommandQueueHandle);
  // A structure version other than the expected one is refused even though device 3 exists.
  EXPECT_NE(suite->GetDeviceInfo(1, 3, &info), kPrSuiteErrorNone);
  EXPECT_EQ(suite->GetDeviceInfo(kPrGpuDeviceInfoVersion, 5, &info), kPrSuiteErrorNotFound);

  // A CPU frame has no device data.
  PPixHand cpu = frames.Create(FrameSpec{16, 16});
  EXPECT_EQ(suite->GetGpuPPixData(cpu, &data), kPrSuiteErrorNotSupported);
  frames.Dispose(cpu);
  frames.Dispose(handle);
}

TEST(FakeGpuDevice, CountsExclusiveAccessAndDeviceMemory) {
  FakePPixSuite frames;
  FakeGpuDeviceSuite gpu(frames);
  const PrGpuDeviceSuite* suite = gpu.Suite();
  // Device 0 is there without a SetDevice call. Access nests: the second acquire succeeds and
  // raises the depth to 2, so two releases are needed and a third is unbalanced.
  ASSERT_EQ(suite->AcquireExclusiveDeviceAccess(0), kPrSuiteErrorNone);
  ASSERT_EQ(suite->AcquireExclusiveDeviceAccess(0), kPrSuiteErrorNone);
  EXPECT_EQ(gpu.HeldDepth(0), 2);
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(0), kPrSuiteErrorNone);
  EXPECT_EQ(suite->ReleaseExclusiveDeviceAccess(0), kPrSuiteErrorNone);
  EXPECT_NE(suite->ReleaseExclusiveDeviceAccess(0), kPrSuiteErrorNone);
  EXPECT_EQ(suite->AcquireExclusiveDeviceAccess(8), kPrSuiteErrorNotFound);

  void* memory = nullptr;
  ASSERT_EQ(suite->AllocateDeviceMemory(0, 4096, &memory), kPrSuiteErrorNone);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(gpu.GetCounts().outstandingAllocations, 1);
  EXPECT_EQ(suite->FreeDeviceMemory(0, memory), kPrSuiteErrorNone);
  // The block was already given back, so this counts as a bad free and leaves frees at 1.
  EXPECT_NE(suite->FreeDeviceMemory(0, memory), kPrSuiteErrorNone);

  const auto counts = gpu.GetCounts();
  // The acquire on the unknown device 8 is not among the 2.
  EXPECT_EQ(counts.exclusiveAcquires, 2);
  EXPECT_EQ(counts.exclusiveReleases, 2);
  EXPECT_EQ(counts.unbalancedReleases, 1);
  EXPECT_EQ(counts.maxHeldDepth, 2);
  EXPECT_EQ(counts.allocations, 1);
  EXPECT_EQ(counts.frees, 1);
  EXPECT_EQ(counts.badFrees, 1);
  EXPECT_EQ(counts.outstandingAllocations, 0);
}

TEST(FakeGpuDevice, AnyCallCanBeMadeToFail) {
  FakePPixSuite frames;
  FakeGpuDeviceSuite gpu(frames);
  gpu.FailCall(FakeGpuDeviceSuite::Call::Acquire, -30);
  EXPECT_EQ(gpu.Suite()->AcquireExclusiveDeviceAccess(0), -30);
  // A failed acquire holds nothing, so its caller must not release it.
  EXPECT_EQ(gpu.HeldDepth(0), 0);
  // An error of 0 takes the injected failure away again.
  gpu.FailCall(FakeGpuDeviceSuite::Call::Acquire, 0);
  EXPECT_EQ(gpu.Suite()->AcquireExclusiveDeviceAccess(0), kPrSuiteErrorNone);
  gpu.Suite()->ReleaseExclusiveDeviceAccess(0);

  gpu.FailCall(FakeGpuDeviceSuite::Call::Allocate, kPrSuiteErrorOutOfMemory);
  void* memory = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(gpu.Suite()->AllocateDeviceMemory(0, 16, &memory), kPrSuiteErrorOutOfMemory);
  // The marker is replaced by null, so after a failed allocation the caller has no stale pointer
  // to free.
  EXPECT_EQ(memory, nullptr);
}

}  // namespace
}  // namespace HostKit
}  // namespace Glasswing
