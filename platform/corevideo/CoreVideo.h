// Stand-in for the CoreVideo pixel buffers the encoder fills: 32-bit BGRA buffers with padded rows,
// created one by one or from a pool that recycles released buffers.
//
// A buffer's base address is only handed out while the buffer is locked (stricter than the system,
// so a missing lock shows up as a null pointer). Locks are counted; several threads may hold
// read-only locks at once. A pool may be released while its buffers live: they are then freed
// instead of recycled. Buffers and pools are CF objects (CFRetain/CFRelease work on them).
#pragma once

#include <memory>

#include "corefoundation/CoreFoundation.h"

using CVReturn = int32_t;
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;

using CVOptionFlags = uint64_t;
using CVPixelBufferLockFlags = CVOptionFlags;
inline constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 1;

// The only pixel format of this stand-in: B, G, R, A bytes in memory order.
inline constexpr OSType kCVPixelFormatType_32BGRA = CFFourCharCode("BGRA");

// Rows start on this boundary, so bytes per row is usually more than width x 4.
inline constexpr size_t kCVPixelBufferRowAlignment = 64;

// Attribute keys of CVPixelBufferCreate and CVPixelBufferPoolCreate.
extern const CFStringRef kCVPixelBufferPixelFormatTypeKey;
extern const CFStringRef kCVPixelBufferWidthKey;
extern const CFStringRef kCVPixelBufferHeightKey;
extern const CFStringRef kCVPixelBufferIOSurfacePropertiesKey;

inline constexpr CFTypeID kCVPixelBufferTypeID = kCFFirstForeignTypeID + 10;
inline constexpr CFTypeID kCVPixelBufferPoolTypeID = kCFFirstForeignTypeID + 11;

struct CVPixelBufferPoolState;

struct OpaqueCVPixelBuffer : OpaqueCFType {
  OpaqueCVPixelBuffer() : OpaqueCFType(kCVPixelBufferTypeID) {}
  ~OpaqueCVPixelBuffer() override;
  size_t width = 0;
  size_t height = 0;
  size_t bytesPerRow = 0;
  OSType format = kCVPixelFormatType_32BGRA;
  uint8_t* data = nullptr;  // aligned; owned (returned to the pool when it came from one)
  std::atomic<int> locks{0};
  std::shared_ptr<CVPixelBufferPoolState> pool;
};
using CVPixelBufferRef = OpaqueCVPixelBuffer*;
using CVImageBufferRef = CVPixelBufferRef;

struct OpaqueCVPixelBufferPool : OpaqueCFType {
  OpaqueCVPixelBufferPool() : OpaqueCFType(kCVPixelBufferPoolTypeID) {}
  ~OpaqueCVPixelBufferPool() override;
  std::shared_ptr<CVPixelBufferPoolState> state;
};
using CVPixelBufferPoolRef = OpaqueCVPixelBufferPool*;

// pixelBufferAttributes must give the format ('BGRA'), the width and the height.
CVReturn CVPixelBufferPoolCreate(CFAllocatorRef allocator, CFDictionaryRef poolAttributes,
                                 CFDictionaryRef pixelBufferAttributes,
                                 CVPixelBufferPoolRef* poolOut);
CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef allocator, CVPixelBufferPoolRef pool,
                                            CVPixelBufferRef* pixelBufferOut);
void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool);

CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, size_t width, size_t height,
                             OSType pixelFormatType, CFDictionaryRef pixelBufferAttributes,
                             CVPixelBufferRef* pixelBufferOut);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags);
// kCVReturnError when the buffer was not locked.
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags);
// Null unless the buffer is locked.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
