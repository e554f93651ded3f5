// Stand-in for VideoToolbox compression sessions, backed by software codecs: libx264 for H.264 and
// libx265 for HEVC. There is no hardware encoder here, and the session says so
// (UsingHardwareAcceleratedVideoEncoder answers false).
//
// Behaviour a caller can rely on:
// - Frames are encoded on a thread owned by the session; the output callback runs there, once per
//   accepted frame, in submit order. The codecs are set up without reordering or look-ahead, so
//   each frame comes out on its own; the first frame of a session is a keyframe.
// - Sample buffers carry length-prefixed NAL units (4-byte big-endian lengths); the parameter sets
//   are only in the format description. Non-keyframes carry the NotSync attachment.
// - A session holds at most VTStandIn::kMaxFramesInFlight frames accepted and not yet delivered,
//   as a hardware encoder does: a submit that finds it full waits until the encoder finishes one.
// - VTCompressionSessionCompleteFrames waits until every frame accepted up to the given time (all
//   frames for an invalid time) has been delivered. It must not be called from the output callback.
// - No wait is unbounded: an encoder that finishes no frame for the stall limit (3 s; 30 s in
//   sanitizer builds) while frames wait is hung. The waiting submit or CompleteFrames then returns
//   kVTInvalidSessionErr, and the session is lost from then on (new frames are refused with
//   kVTInvalidSessionErr), so the caller builds a new one.
// - After VTCompressionSessionInvalidate returns, the callback is never called again; frames not
//   yet completed are discarded without a callback, so callers complete their frames first.
//   Invalidate waits for a callback in progress, and for an encode in progress up to the stall
//   limit; the thread of a hung encoder is left to end on its own.
// - Rate settings (AverageBitRate, DataRateLimits, Quality) may change while frames flow; the other
//   properties are fixed once the session is prepared (kVTPropertyReadOnlyErr).
// - Frame sizes must be even (4:2:0 chroma); odd sizes are refused at creation.
#pragma once

#include <memory>

#include "corefoundation/CoreFoundation.h"
#include "coremedia/CoreMedia.h"
#include "corevideo/CoreVideo.h"

inline constexpr OSStatus kVTPropertyNotSupportedErr = -12900;
inline constexpr OSStatus kVTPropertyReadOnlyErr = -12901;
inline constexpr OSStatus kVTParameterErr = -12902;
inline constexpr OSStatus kVTInvalidSessionErr = -12903;
inline constexpr OSStatus kVTAllocationFailedErr = -12904;
inline constexpr OSStatus kVTCouldNotCreateInstanceErr = -12907;
inline constexpr OSStatus kVTCouldNotFindVideoEncoderErr = -12908;
inline constexpr OSStatus kVTVideoEncoderMalfunctionErr = -12912;

using VTEncodeInfoFlags = uint32_t;
inline constexpr VTEncodeInfoFlags kVTEncodeInfo_Asynchronous = 1u << 0;
inline constexpr VTEncodeInfoFlags kVTEncodeInfo_FrameDropped = 1u << 1;

inline constexpr CFTypeID kVTCompressionSessionTypeID = kCFFirstForeignTypeID + 30;

struct OpaqueVTCompressionSession : OpaqueCFType {
  struct Impl;
  explicit OpaqueVTCompressionSession(std::shared_ptr<Impl> impl);
  ~OpaqueVTCompressionSession() override;
  const std::shared_ptr<Impl> impl;  // shared with the session's encode thread
};
using VTCompressionSessionRef = OpaqueVTCompressionSession*;
using VTSessionRef = VTCompressionSessionRef;

// Runs on the session's encode thread. sampleBuffer is null when status is not 0, and also when a
// frame was dropped (status 0, kVTEncodeInfo_FrameDropped). It is released after the call returns.
using VTCompressionOutputCallback = void (*)(void* outputCallbackRefCon, void* sourceFrameRefCon,
                                             OSStatus status, VTEncodeInfoFlags infoFlags,
                                             CMSampleBufferRef sampleBuffer);

// Encoder specification keys.
extern const CFStringRef kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder;
extern const CFStringRef kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder;

// Compression property keys: booleans, numbers, strings, or (DataRateLimits) an array of numbers
// alternating bytes and seconds.
extern const CFStringRef kVTCompressionPropertyKey_RealTime;
extern const CFStringRef kVTCompressionPropertyKey_AllowFrameReordering;
extern const CFStringRef kVTCompressionPropertyKey_MaxFrameDelayCount;
extern const CFStringRef kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality;
extern const CFStringRef kVTCompressionPropertyKey_AllowTemporalCompression;
extern const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameInterval;
extern const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration;
extern const CFStringRef kVTCompressionPropertyKey_Quality;
extern const CFStringRef kVTCompressionPropertyKey_AverageBitRate;
extern const CFStringRef kVTCompressionPropertyKey_DataRateLimits;
extern const CFStringRef kVTCompressionPropertyKey_ExpectedFrameRate;
extern const CFStringRef kVTCompressionPropertyKey_ProfileLevel;
extern const CFStringRef kVTCompressionPropertyKey_H264EntropyMode;
extern const CFStringRef kVTCompressionPropertyKey_MaxH264SliceBytes;
// Read-only.
extern const CFStringRef kVTCompressionPropertyKey_EncoderID;
extern const CFStringRef kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder;

// Values of ProfileLevel and H264EntropyMode.
extern const CFStringRef kVTProfileLevel_H264_Baseline_AutoLevel;
extern const CFStringRef kVTProfileLevel_H264_Main_AutoLevel;
extern const CFStringRef kVTProfileLevel_H264_High_AutoLevel;
extern const CFStringRef kVTProfileLevel_HEVC_Main_AutoLevel;
extern const CFStringRef kVTH264EntropyMode_CAVLC;
extern const CFStringRef kVTH264EntropyMode_CABAC;

// Per-frame options of VTCompressionSessionEncodeFrame.
extern const CFStringRef kVTEncodeFrameOptionKey_ForceKeyFrame;
// A number 1..51: the frame's quantiser, overriding rate control for that frame.
extern const CFStringRef kVTEncodeFrameOptionKey_BaseFrameQP;

OSStatus VTCompressionSessionCreate(
    CFAllocatorRef allocator, int32_t width, int32_t height, CMVideoCodecType codecType,
    CFDictionaryRef encoderSpecification, CFDictionaryRef sourceImageBufferAttributes,
    CFAllocatorRef compressedDataAllocator, VTCompressionOutputCallback outputCallback,
    void* outputCallbackRefCon, VTCompressionSessionRef* compressionSessionOut);

OSStatus VTSessionSetProperty(VTSessionRef session, CFStringRef propertyKey,
                              CFTypeRef propertyValue);
// On success *propertyValueOut holds one reference for the caller to release.
OSStatus VTSessionCopyProperty(VTSessionRef session, CFStringRef propertyKey,
                               CFAllocatorRef allocator, CFTypeRef* propertyValueOut);

// Opens the codec; EncodeFrame does it on first use otherwise.
OSStatus VTCompressionSessionPrepareToEncodeFrames(VTCompressionSessionRef session);

// The buffer must be 32-bit BGRA of the session's size; the session retains it until it has read
// it. sourceFrameRefcon comes back unchanged with the frame's output.
OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session,
                                         CVImageBufferRef imageBuffer, CMTime presentationTimeStamp,
                                         CMTime duration, CFDictionaryRef frameProperties,
                                         void* sourceFrameRefcon, VTEncodeInfoFlags* infoFlagsOut);

OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session,
                                            CMTime completeUntilPresentationTimeStamp);

void VTCompressionSessionInvalidate(VTCompressionSessionRef session);
