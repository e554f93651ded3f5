// Stand-in for the CoreMedia pieces an encoder's output travels in: times, block buffers, video
// format descriptions carrying the parameter sets, and sample buffers with per-sample attachments.
//
// Sample data is in length-prefixed form (each NAL unit behind a big-endian length of the format
// description's NAL length size), the parameter sets live only in the format description. All
// objects are CF objects; a sample buffer retains its block buffer and format description.
#pragma once

#include "corefoundation/CoreFoundation.h"

// ---- Times
using CMTimeValue = int64_t;
using CMTimeScale = int32_t;
using CMTimeFlags = uint32_t;
using CMTimeEpoch = int64_t;
inline constexpr CMTimeFlags kCMTimeFlags_Valid = 1;

struct CMTime {
  CMTimeValue value = 0;
  CMTimeScale timescale = 0;
  CMTimeFlags flags = 0;
  CMTimeEpoch epoch = 0;
};
inline constexpr CMTime kCMTimeInvalid{};
inline constexpr CMTime kCMTimeZero{0, 1, kCMTimeFlags_Valid, 0};

CMTime CMTimeMake(int64_t value, int32_t timescale);
// NaN for an invalid time.
double CMTimeGetSeconds(CMTime time);
// -1, 0 or 1; an invalid time is below every valid one.
int32_t CMTimeCompare(CMTime a, CMTime b);
#define CMTIME_IS_VALID(time) (((time).flags & kCMTimeFlags_Valid) != 0)
#define CMTIME_IS_INVALID(time) (!CMTIME_IS_VALID(time))

struct CMSampleTimingInfo {
  CMTime duration;
  CMTime presentationTimeStamp;
  CMTime decodeTimeStamp;
};

// ---- Status codes
inline constexpr OSStatus kCMBlockBufferBadOffsetParameterErr = -12703;
inline constexpr OSStatus kCMBlockBufferBadLengthParameterErr = -12704;
inline constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
inline constexpr OSStatus kCMFormatDescriptionError_ValueNotAvailable = -12718;
inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;

inline constexpr CFTypeID kCMBlockBufferTypeID = kCFFirstForeignTypeID + 20;
inline constexpr CFTypeID kCMFormatDescriptionTypeID = kCFFirstForeignTypeID + 21;
inline constexpr CFTypeID kCMSampleBufferTypeID = kCFFirstForeignTypeID + 22;

// ---- Block buffers: one contiguous span of bytes.
struct OpaqueCMBlockBuffer : OpaqueCFType {
  OpaqueCMBlockBuffer() : OpaqueCFType(kCMBlockBufferTypeID) {}
  std::vector<uint8_t> bytes;
};
using CMBlockBufferRef = OpaqueCMBlockBuffer*;

// Takes the bytes over (no copy).
OSStatus CMBlockBufferCreateWithData(CFAllocatorRef allocator, std::vector<uint8_t> bytes,
                                     CMBlockBufferRef* blockBufferOut);
// The span from offset to the end; any out pointer may be null.
OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset,
                                     size_t* lengthAtOffsetOut, size_t* totalLengthOut,
                                     char** dataPointerOut);
size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);

// ---- Video format descriptions
using CMVideoCodecType = FourCharCode;
inline constexpr CMVideoCodecType kCMVideoCodecType_H264 = CFFourCharCode("avc1");
inline constexpr CMVideoCodecType kCMVideoCodecType_HEVC = CFFourCharCode("hvc1");

struct OpaqueCMFormatDescription : OpaqueCFType {
  OpaqueCMFormatDescription() : OpaqueCFType(kCMFormatDescriptionTypeID) {}
  CMVideoCodecType codecType = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::vector<uint8_t>> parameterSets;  // H.264: SPS, PPS; HEVC: VPS, SPS, PPS
  int nalUnitHeaderLength = 4;
};
using CMFormatDescriptionRef = OpaqueCMFormatDescription*;
using CMVideoFormatDescriptionRef = CMFormatDescriptionRef;

// nalUnitHeaderLength is 1, 2 or 4. The sets are copied.
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef allocator, size_t parameterSetCount, const uint8_t* const* parameterSetPointers,
    const size_t* parameterSetSizes, int nalUnitHeaderLength,
    CMFormatDescriptionRef* formatDescriptionOut);
OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(
    CFAllocatorRef allocator, size_t parameterSetCount, const uint8_t* const* parameterSetPointers,
    const size_t* parameterSetSizes, int nalUnitHeaderLength, CFDictionaryRef extensions,
    CMFormatDescriptionRef* formatDescriptionOut);
// Any out pointer may be null; with a null pointer and size the call only reports the count and
// the NAL length size. An index past the end gives kCMFormatDescriptionError_InvalidParameter, as
// does asking an HEVC description for H.264 sets or the reverse.
OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(CMFormatDescriptionRef description,
                                                            size_t parameterSetIndex,
                                                            const uint8_t** parameterSetPointerOut,
                                                            size_t* parameterSetSizeOut,
                                                            size_t* parameterSetCountOut,
                                                            int* nalUnitHeaderLengthOut);
OSStatus CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(CMFormatDescriptionRef description,
                                                            size_t parameterSetIndex,
                                                            const uint8_t** parameterSetPointerOut,
                                                            size_t* parameterSetSizeOut,
                                                            size_t* parameterSetCountOut,
                                                            int* nalUnitHeaderLengthOut);
CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);

// ---- Sample buffers (one sample each)
extern const CFStringRef kCMSampleAttachmentKey_NotSync;
extern const CFStringRef kCMSampleAttachmentKey_DependsOnOthers;

struct OpaqueCMSampleBuffer : OpaqueCFType {
  OpaqueCMSampleBuffer() : OpaqueCFType(kCMSampleBufferTypeID) {}
  ~OpaqueCMSampleBuffer() override;
  CMBlockBufferRef dataBuffer = nullptr;               // retained
  CMFormatDescriptionRef formatDescription = nullptr;  // retained
  CFMutableArrayRef attachments = nullptr;             // one dictionary per sample, made on demand
  CMSampleTimingInfo timing{};
  bool dataReady = true;
};
using CMSampleBufferRef = OpaqueCMSampleBuffer*;

OSStatus CMSampleBufferCreateReady(CFAllocatorRef allocator, CMBlockBufferRef dataBuffer,
                                   CMFormatDescriptionRef formatDescription,
                                   const CMSampleTimingInfo* timing,
                                   CMSampleBufferRef* sampleBufferOut);
Boolean CMSampleBufferDataIsReady(CMSampleBufferRef sampleBuffer);
// The array of per-sample attachment dictionaries (mutable); null when there are none and
// createIfNecessary is false.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sampleBuffer,
                                                   Boolean createIfNecessary);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sampleBuffer);
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sampleBuffer);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sampleBuffer);
