/*
 * Exercises time comparison, HEVC parameter sets and sample buffers through their C-style calls,
 * which return a status and hand results back through out pointers. Creation calls are checked
 * with ASSERT, because the lines after them would otherwise work on a null object. Objects created
 * in a test are released in that test.
 */
#include "coremedia/CoreMedia.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CoreMediaTest, TimesCompareAcrossScales) {
  // 1/30 s is just above 33333 microseconds, so the comparison must not round to either scale: 1 x
  // 1000000 = 1000000 against 33333 x 30 = 999990.
  EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 30), CMTimeMake(33333, 1000000)), 1);
  EXPECT_EQ(CMTimeCompare(CMTimeMake(2, 4), CMTimeMake(1, 2)), 0);
  // An invalid time sorts before a valid zero instead of being equal to it.
  EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, CMTimeMake(0, 1)), -1);
  EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMake(1, 0)));
  EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(1500000, 1000000)), 1.5);
  EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
}

TEST(CoreMediaTest, FormatDescriptionHandsOutItsParameterSets) {
  const uint8_t vps[] = {0x40, 0x01, 0x0c}, sps[] = {0x42, 0x01, 0x01, 0x01}, pps[] = {0x44, 0x01};
  const uint8_t* pointers[] = {vps, sps, pps};
  const size_t sizes[] = {sizeof vps, sizeof sps, sizeof pps};
  CMFormatDescriptionRef format = nullptr;
  ASSERT_EQ(CMVideoFormatDescriptionCreateFromHEVCParameterSets(kCFAllocatorDefault, 3, pointers,
                                                                sizes, 4, nullptr, &format),
            0);
  size_t count = 0;
  int nalLength = 0;
  // Null set and size pointers ask only for the number of sets and the NAL length size.
  ASSERT_EQ(CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(format, 0, nullptr, nullptr, &count,
                                                               &nalLength),
            0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(nalLength, 4);
  const uint8_t* set = nullptr;
  size_t size = 0;
  ASSERT_EQ(
      CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(format, 1, &set, &size, nullptr, nullptr),
      0);
  EXPECT_EQ(std::vector<uint8_t>(set, set + size), std::vector<uint8_t>(sps, sps + sizeof sps));
  // Index 3 is one past the last of the three sets.
  EXPECT_EQ(
      CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(format, 3, &set, &size, nullptr, nullptr),
      kCMFormatDescriptionError_InvalidParameter);
  // An HEVC description has no H.264 sets.
  EXPECT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, nullptr, nullptr, &count,
                                                               nullptr),
            kCMFormatDescriptionError_InvalidParameter);
  EXPECT_EQ(CMFormatDescriptionGetMediaSubType(format), kCMVideoCodecType_HEVC);
  CMFormatDescriptionRef refused = nullptr;
  EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets(kCFAllocatorDefault, 1, pointers,
                                                                sizes, 3, &refused),
            kCMFormatDescriptionError_InvalidParameter);  // NAL length 3 is not a size
  EXPECT_EQ(refused, nullptr);
  CFRelease(format);
}

TEST(CoreMediaTest, SampleBufferOwnsItsDataAndAttachments) {
  CMBlockBufferRef block = nullptr;
  ASSERT_EQ(CMBlockBufferCreateWithData(kCFAllocatorDefault, {0, 0, 0, 1, 0x65}, &block), 0);
  // In order: a duration of 1/30 s, a presentation time of 7 microseconds, and no decode time.
  CMSampleTimingInfo timing{CMTimeMake(1, 30), CMTimeMake(7, 1000000), kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  ASSERT_EQ(CMSampleBufferCreateReady(kCFAllocatorDefault, block, nullptr, &timing, &sample), 0);
  CFRelease(block);  // the sample keeps it

  EXPECT_TRUE(CMSampleBufferDataIsReady(sample));
  // Passing false only looks, so this has to come before the call with true, which creates the
  // array.
  EXPECT_EQ(CMSampleBufferGetSampleAttachmentsArray(sample, false), nullptr);
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, true);
  ASSERT_EQ(CFArrayGetCount(attachments), 1);
  char* data = nullptr;
  size_t atOffset = 0, total = 0;
  // Starting at offset 1 of five bytes leaves 4 contiguous bytes, while the total stays 5. The
  // pointer is at byte 1, so data[3] is byte 4, the 0x65.
  ASSERT_EQ(
      CMBlockBufferGetDataPointer(CMSampleBufferGetDataBuffer(sample), 1, &atOffset, &total, &data),
      0);
  EXPECT_EQ(atOffset, 4u);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(static_cast<uint8_t>(data[3]), 0x65);
  EXPECT_EQ(
      CMBlockBufferGetDataPointer(CMSampleBufferGetDataBuffer(sample), 9, nullptr, nullptr, &data),
      kCMBlockBufferBadOffsetParameterErr);
  EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(sample).value, 7);
  CFRelease(sample);
}

}  // namespace
