/*
 * Checks pooled and single pixel buffers: row padding, addresses that need a lock, reuse of
 * released memory, and refusal of formats and sizes that are not supported. The recycling test
 * depends on its order, because the first buffer must be released before the second is made.
 */
#include "corevideo/CoreVideo.h"

#include <gtest/gtest.h>

namespace {

// Drops the status and returns null for a refused pool; otherwise the caller owns the result.
CVPixelBufferPoolRef MakePool(int32_t width, int32_t height, int32_t format) {
  CFNumberRef f = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &format);
  CFNumberRef w = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &width);
  CFNumberRef h = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &height);
  CFTypeRef keys[] = {kCVPixelBufferPixelFormatTypeKey, kCVPixelBufferWidthKey,
                      kCVPixelBufferHeightKey};
  CFTypeRef values[] = {f, w, h};
  CFDictionaryRef attributes =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  CVPixelBufferPoolRef pool = nullptr;
  CVPixelBufferPoolCreate(kCFAllocatorDefault, nullptr, attributes, &pool);
  // The pool has copied the sizes into its own state, so the attributes are no longer needed. The
  // dictionary's callbacks retain its values, which is why the numbers are released separately.
  CFRelease(attributes);
  CFRelease(f);
  CFRelease(w);
  CFRelease(h);
  return pool;
}

TEST(CoreVideoTest, PoolBuffersHavePaddedRowsAndAreRecycled) {
  CVPixelBufferPoolRef pool = MakePool(100, 20, static_cast<int32_t>(kCVPixelFormatType_32BGRA));
  ASSERT_NE(pool, nullptr);
  CVPixelBufferRef first = nullptr;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(kCFAllocatorDefault, pool, &first),
            kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferGetWidth(first), 100u);
  EXPECT_EQ(CVPixelBufferGetHeight(first), 20u);
  EXPECT_EQ(CVPixelBufferGetBytesPerRow(first), 448u);     // 400 rounded up to 64
  EXPECT_EQ(CVPixelBufferGetBaseAddress(first), nullptr);  // not locked
  ASSERT_EQ(CVPixelBufferLockBaseAddress(first, 0), kCVReturnSuccess);
  void* memory = CVPixelBufferGetBaseAddress(first);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 64, 0u);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(first, 0), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(first, 0), kCVReturnError);  // unbalanced
  // This drops the last reference, so the pixel memory goes to the pool's free list. The saved
  // address is used below only for comparison.
  CVPixelBufferRelease(first);

  CVPixelBufferRef second = nullptr;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(kCFAllocatorDefault, pool, &second),
            kCVReturnSuccess);
  // Lock counts belong to the buffer object and not to the memory, so a recycled block starts
  // unlocked again.
  CVPixelBufferLockBaseAddress(second, kCVPixelBufferLock_ReadOnly);
  EXPECT_EQ(CVPixelBufferGetBaseAddress(second), memory);  // the released memory came back
  CVPixelBufferUnlockBaseAddress(second, kCVPixelBufferLock_ReadOnly);

  // A buffer may outlive its pool.
  CVPixelBufferPoolRelease(pool);
  // The buffer holds its own reference to the pool's state and still owns its pixels, so writing
  // is valid. The release below frees the memory, because the pool is closed.
  CVPixelBufferLockBaseAddress(second, 0);
  static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(second))[0] = 1;
  CVPixelBufferUnlockBaseAddress(second, 0);
  CVPixelBufferRelease(second);
}

TEST(CoreVideoTest, RefusesOtherFormatsAndSizes) {
  EXPECT_EQ(MakePool(100, 20, 0x34323076 /* '420v' */), nullptr);
  // Width 0 is below the minimum of 1.
  EXPECT_EQ(MakePool(0, 20, static_cast<int32_t>(kCVPixelFormatType_32BGRA)), nullptr);
  CVPixelBufferRef buffer = nullptr;
  EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 16, 16, 0x34323076, nullptr, &buffer),
            kCVReturnInvalidPixelFormat);
  EXPECT_EQ(buffer, nullptr);
  ASSERT_EQ(
      CVPixelBufferCreate(kCFAllocatorDefault, 16, 16, kCVPixelFormatType_32BGRA, nullptr, &buffer),
      kCVReturnSuccess);
  // 16 x 4 is exactly 64, so no padding is added.
  EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer), 64u);
  CVPixelBufferRelease(buffer);
}

}  // namespace
