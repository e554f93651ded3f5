/*
 * Implements time arithmetic and the reference-counted objects that carry one encoded video
 * sample. Bytes go into a block buffer and parameter sets into a format description; a sample
 * buffer then ties the two together with timing and attachments created on demand. Create
 * functions report through a status and hand the caller one reference in the out parameter, while
 * the getters return borrowed pointers that last no longer than the object they came from. H.264
 * and HEVC share the same two helpers and differ in the codec type passed in.
 */
#include "coremedia/CoreMedia.h"

#include <cmath>
#include <limits>

// Interned strings, so these keys are immortal and need no release.
const CFStringRef kCMSampleAttachmentKey_NotSync = CFSTR("NotSync");
const CFStringRef kCMSampleAttachmentKey_DependsOnOthers = CFSTR("DependsOnOthers");

CMTime CMTimeMake(int64_t value, int32_t timescale) {
  // Rejecting zero and negative scales here keeps the division in CMTimeGetSeconds defined and the
  // cross-multiplication in CMTimeCompare from reversing the order.
  if (timescale <= 0) return kCMTimeInvalid;
  return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

double CMTimeGetSeconds(CMTime time) {
  if (CMTIME_IS_INVALID(time)) return std::numeric_limits<double>::quiet_NaN();
  // For example, value 45 at timescale 30 gives 1.5 seconds.
  return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

int32_t CMTimeCompare(CMTime a, CMTime b) {
  const bool va = CMTIME_IS_VALID(a), vb = CMTIME_IS_VALID(b);
  // Two invalid times compare equal; otherwise the valid one is the greater. Their value and
  // timescale are not looked at.
  if (!va || !vb) return va == vb ? 0 : (va ? 1 : -1);
  // Cross-multiplied in 128 bits so large values at different scales compare exactly.
  __extension__ typedef __int128 Wide;
  // Each value is multiplied by the other's timescale, which avoids division and rounding. For
  // 1/30 against 2/60 both products are 60, so the result is 0. A 64-bit value times a 32-bit
  // scale can overflow 64 bits, hence the cast before the multiplication. The epoch takes no part.
  const Wide left = static_cast<Wide>(a.value) * b.timescale;
  const Wide right = static_cast<Wide>(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}

OSStatus CMBlockBufferCreateWithData(CFAllocatorRef, std::vector<uint8_t> bytes,
                                     CMBlockBufferRef* blockBufferOut) {
  if (blockBufferOut == nullptr) return kCMBlockBufferBadLengthParameterErr;
  // Starts with a retain count of 1, which becomes the caller's reference.
  auto* buffer = new OpaqueCMBlockBuffer;
  buffer->bytes = std::move(bytes);
  *blockBufferOut = buffer;
  return 0;
}

OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset,
                                     size_t* lengthAtOffsetOut, size_t* totalLengthOut,
                                     char** dataPointerOut) {
  if (buffer == nullptr) return kCMBlockBufferBadLengthParameterErr;
  // An offset equal to the size is refused, except offset 0 on an empty buffer, which succeeds
  // with length 0. With 5 bytes, offsets 0 to 4 are accepted. This check also keeps the
  // subtraction below from wrapping around.
  if (offset > buffer->bytes.size() || (offset == buffer->bytes.size() && offset != 0)) {
    return kCMBlockBufferBadOffsetParameterErr;
  }
  if (lengthAtOffsetOut != nullptr) *lengthAtOffsetOut = buffer->bytes.size() - offset;
  if (totalLengthOut != nullptr) *totalLengthOut = buffer->bytes.size();
  // The pointer aims into the buffer's own storage: it is valid while the buffer lives and its
  // bytes vector is not resized.
  if (dataPointerOut != nullptr) {
    *dataPointerOut = reinterpret_cast<char*>(buffer->bytes.data()) + offset;
  }
  return 0;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer) {
  return buffer == nullptr ? 0 : buffer->bytes.size();
}

namespace {

// Shared by both codecs. The output is cleared before the other arguments are checked, so a later
// failure leaves null there rather than a stale pointer. The description is published only once
// every set has been copied.
OSStatus CreateDescription(CMVideoCodecType codec, size_t count, const uint8_t* const* pointers,
                           const size_t* sizes, int nalUnitHeaderLength,
                           CMFormatDescriptionRef* out) {
  if (out == nullptr) return kCMFormatDescriptionError_InvalidParameter;
  *out = nullptr;
  if (count == 0 || pointers == nullptr || sizes == nullptr) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  if (nalUnitHeaderLength != 1 && nalUnitHeaderLength != 2 && nalUnitHeaderLength != 4) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  auto* description = new OpaqueCMFormatDescription;
  description->codecType = codec;
  description->nalUnitHeaderLength = nalUnitHeaderLength;
  for (size_t i = 0; i < count; ++i) {
    if (pointers[i] == nullptr || sizes[i] == 0) {
      // An empty or null set fails the whole call; this release discards the description along
      // with the sets already copied into it.
      CFRelease(description);
      return kCMFormatDescriptionError_InvalidParameter;
    }
    description->parameterSets.emplace_back(pointers[i], pointers[i] + sizes[i]);
  }
  *out = description;
  return 0;
}

// Shared lookup for both codecs; the codec must match, since the sets mean different things in
// each. The returned pointer is borrowed from the description, so a caller that needs the bytes
// for longer must copy them or retain the description.
OSStatus GetParameterSet(CMVideoCodecType codec, CMFormatDescriptionRef description, size_t index,
                         const uint8_t** pointerOut, size_t* sizeOut, size_t* countOut,
                         int* nalUnitHeaderLengthOut) {
  if (description == nullptr || description->codecType != codec) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  // The count and length size are written before the index is checked, so they are filled in even
  // when the index turns out to be out of range.
  if (countOut != nullptr) *countOut = description->parameterSets.size();
  if (nalUnitHeaderLengthOut != nullptr) *nalUnitHeaderLengthOut = description->nalUnitHeaderLength;
  // A query for the count alone ends here and the index is ignored, which lets a caller ask first
  // and then loop over the sets.
  if (pointerOut == nullptr && sizeOut == nullptr) return 0;
  if (index >= description->parameterSets.size()) return kCMFormatDescriptionError_InvalidParameter;
  const auto& set = description->parameterSets[index];
  if (pointerOut != nullptr) *pointerOut = set.data();
  if (sizeOut != nullptr) *sizeOut = set.size();
  return 0;
}

}  // namespace

OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(CFAllocatorRef, size_t count,
                                                             const uint8_t* const* pointers,
                                                             const size_t* sizes,
                                                             int nalUnitHeaderLength,
                                                             CMFormatDescriptionRef* out) {
  return CreateDescription(kCMVideoCodecType_H264, count, pointers, sizes, nalUnitHeaderLength,
                           out);
}

// The extensions dictionary is accepted but not used.
OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(
    CFAllocatorRef, size_t count, const uint8_t* const* pointers, const size_t* sizes,
    int nalUnitHeaderLength, CFDictionaryRef, CMFormatDescriptionRef* out) {
  return CreateDescription(kCMVideoCodecType_HEVC, count, pointers, sizes, nalUnitHeaderLength,
                           out);
}

OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(CMFormatDescriptionRef description,
                                                            size_t index,
                                                            const uint8_t** pointerOut,
                                                            size_t* sizeOut, size_t* countOut,
                                                            int* nalUnitHeaderLengthOut) {
  return GetParameterSet(kCMVideoCodecType_H264, description, index, pointerOut, sizeOut, countOut,
                         nalUnitHeaderLengthOut);
}

OSStatus CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(CMFormatDescriptionRef description,
                                                            size_t index,
                                                            const uint8_t** pointerOut,
                                                            size_t* sizeOut, size_t* countOut,
                                                            int* nalUnitHeaderLengthOut) {
  return GetParameterSet(kCMVideoCodecType_HEVC, description, index, pointerOut, sizeOut, countOut,
                         nalUnitHeaderLengthOut);
}

CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description) {
  // 0 stands for no description and matches neither codec constant.
  return description == nullptr ? 0 : description->codecType;
}

// Gives back the references taken in CMSampleBufferCreateReady and the attachments array this
// object created. The array is still null if nobody asked for it, which CFRelease accepts.
OpaqueCMSampleBuffer::~OpaqueCMSampleBuffer() {
  CFRelease(dataBuffer);
  CFRelease(formatDescription);
  CFRelease(attachments);
}

// The sample takes its own references, so the caller still owns, and must release, the ones it
// passed in. On failure the out parameter is left untouched.
OSStatus CMSampleBufferCreateReady(CFAllocatorRef, CMBlockBufferRef dataBuffer,
                                   CMFormatDescriptionRef formatDescription,
                                   const CMSampleTimingInfo* timing,
                                   CMSampleBufferRef* sampleBufferOut) {
  if (sampleBufferOut == nullptr || dataBuffer == nullptr) {
    return kCMSampleBufferError_RequiredParameterMissing;
  }
  auto* sample = new OpaqueCMSampleBuffer;
  CFRetain(dataBuffer);
  sample->dataBuffer = dataBuffer;
  CFRetain(formatDescription);
  sample->formatDescription = formatDescription;
  // Without timing the three times keep their defaults, whose flags are 0, so they read as
  // invalid.
  if (timing != nullptr) sample->timing = *timing;
  *sampleBufferOut = sample;
  return 0;
}

Boolean CMSampleBufferDataIsReady(CMSampleBufferRef sampleBuffer) {
  return sampleBuffer != nullptr && sampleBuffer->dataReady;
}

// Creates the array on the first request that allows it and returns the same one afterwards. The
// result is borrowed from the sample. Because that first call modifies the sample, callers sharing
// it between threads must serialise it.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sampleBuffer,
                                                   Boolean createIfNecessary) {
  if (sampleBuffer == nullptr) return nullptr;
  if (sampleBuffer->attachments == nullptr && createIfNecessary) {
    sampleBuffer->attachments =
        CFArrayCreateMutable(kCFAllocatorDefault, 1, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef perSample = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFArrayAppendValue(sampleBuffer->attachments, perSample);
    // The array retained the dictionary when it was appended, so dropping the creation reference
    // leaves the array as sole owner: the count goes from 2 to 1.
    CFRelease(perSample);
  }
  return sampleBuffer->attachments;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sampleBuffer) {
  return sampleBuffer == nullptr ? nullptr : sampleBuffer->formatDescription;
}

CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sampleBuffer) {
  return sampleBuffer == nullptr ? nullptr : sampleBuffer->dataBuffer;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sampleBuffer) {
  // A null sample gives the same invalid time as a sample created without timing.
  return sampleBuffer == nullptr ? kCMTimeInvalid : sampleBuffer->timing.presentationTimeStamp;
}
