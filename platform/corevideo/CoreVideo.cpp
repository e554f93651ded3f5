/*
 * Provides aligned BGRA pixel memory, either for single buffers or from a pool that reuses it.
 * Creating a pool validates the attributes and fixes one size; a buffer made from it shares the
 * pool's state, and the buffer's destructor offers its memory back to the free list there. The
 * mutex in that state guards the list and the open flag, since buffers may be released on
 * different threads. Pixel access goes lock, get address, unlock, tracked by an atomic count in
 * the buffer.
 */
#include "corevideo/CoreVideo.h"

#include <cstdlib>
#include <mutex>
#include <vector>

const CFStringRef kCVPixelBufferPixelFormatTypeKey = CFSTR("PixelFormatType");
const CFStringRef kCVPixelBufferWidthKey = CFSTR("Width");
const CFStringRef kCVPixelBufferHeightKey = CFSTR("Height");
const CFStringRef kCVPixelBufferIOSurfacePropertiesKey = CFSTR("IOSurfaceProperties");

// Shared by a pool and the buffers it made, so a buffer released after its pool still finds it.
struct CVPixelBufferPoolState {
  // The three sizes are set while the pool is being created and not changed afterwards, so they
  // are read without the mutex.
  size_t width = 0;
  size_t height = 0;
  size_t bytesPerRow = 0;
  std::mutex mutex;
  bool open = true;            // false once the pool object is gone
  std::vector<uint8_t*> free;  // recycled pixel memory, at most kMaxFree entries
  // Enough for the frames a session holds at once plus the one being filled.
  static constexpr size_t kMaxFree = 8;

  // Runs when the pool and its buffers have all let go of the state. The pool's destructor has
  // normally emptied the list by then.
  ~CVPixelBufferPoolState() {
    for (uint8_t* block : free) std::free(block);
  }
};

namespace {

// At the limit a buffer takes 65536 x 16384 bytes, which is 1 GiB, so the size calculations cannot
// overflow.
constexpr size_t kMaxDimension = 16384;

// Rounds the row up to the alignment: width 100 gives 400 bytes, (400 + 63) / 64 = 7, and 7 x 64 =
// 448. A row that is already a multiple stays as it is.
size_t RowBytesFor(size_t width) {
  const size_t raw = width * 4;
  return (raw + kCVPixelBufferRowAlignment - 1) / kCVPixelBufferRowAlignment *
         kCVPixelBufferRowAlignment;
}

// aligned_alloc expects a size that is a multiple of the alignment, which holds because
// bytesPerRow is one. The memory is not initialised, and the result is null when allocation fails.
uint8_t* AllocatePixels(size_t bytesPerRow, size_t height) {
  return static_cast<uint8_t*>(
      std::aligned_alloc(kCVPixelBufferRowAlignment, bytesPerRow * height));
}

// Accepts a CFNumber from 1 to kMaxDimension. A missing key, another type or a value out of range
// returns false and leaves the output untouched.
bool ReadSize(CFDictionaryRef attributes, CFStringRef key, size_t* out) {
  auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(attributes, key));
  if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID()) return false;
  int64_t value = 0;
  if (!CFNumberGetValue(number, kCFNumberSInt64Type, &value)) return false;
  // The range is checked while the value is still signed; after the cast a negative number would
  // be a huge size.
  if (value < 1 || value > static_cast<int64_t>(kMaxDimension)) return false;
  *out = static_cast<size_t>(value);
  return true;
}

}  // namespace

OpaqueCVPixelBuffer::~OpaqueCVPixelBuffer() {
  if (data == nullptr) return;
  if (pool) {
    // The open check and the push share one lock, so the pool cannot close between them.
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->open && pool->free.size() < CVPixelBufferPoolState::kMaxFree) {
      pool->free.push_back(data);
      return;
    }
  }
  std::free(data);
}

// Buffers still alive keep the state, so it is closed here and the spare memory is freed at once
// instead of waiting for the last buffer.
OpaqueCVPixelBufferPool::~OpaqueCVPixelBufferPool() {
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->open = false;
  for (uint8_t* block : state->free) std::free(block);
  // Without this, the state's destructor would free the same blocks a second time.
  state->free.clear();
}

CVReturn CVPixelBufferPoolCreate(CFAllocatorRef, CFDictionaryRef, CFDictionaryRef attributes,
                                 CVPixelBufferPoolRef* poolOut) {
  if (poolOut == nullptr) return kCVReturnInvalidArgument;
  *poolOut = nullptr;
  if (attributes == nullptr) return kCVReturnInvalidArgument;
  auto format =
      static_cast<CFNumberRef>(CFDictionaryGetValue(attributes, kCVPixelBufferPixelFormatTypeKey));
  int64_t formatValue = 0;
  if (format == nullptr || CFGetTypeID(format) != CFNumberGetTypeID() ||
      !CFNumberGetValue(format, kCFNumberSInt64Type, &formatValue)) {
    return kCVReturnInvalidArgument;
  }
  if (formatValue != kCVPixelFormatType_32BGRA) return kCVReturnInvalidPixelFormat;
  // The state is filled before the pool object exists, so a refused size returns with nothing to
  // clean up by hand.
  auto state = std::make_shared<CVPixelBufferPoolState>();
  if (!ReadSize(attributes, kCVPixelBufferWidthKey, &state->width) ||
      !ReadSize(attributes, kCVPixelBufferHeightKey, &state->height)) {
    return kCVReturnInvalidSize;
  }
  state->bytesPerRow = RowBytesFor(state->width);
  auto* pool = new OpaqueCVPixelBufferPool;
  pool->state = std::move(state);
  *poolOut = pool;
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef, CVPixelBufferPoolRef pool,
                                            CVPixelBufferRef* pixelBufferOut) {
  if (pixelBufferOut == nullptr) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (pool == nullptr || !pool->state) return kCVReturnInvalidArgument;
  CVPixelBufferPoolState& state = *pool->state;
  uint8_t* data = nullptr;
  {
    // The lock covers only the free list; allocating happens after it is dropped, so it does not
    // hold up buffers being released.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.free.empty()) {
      // The most recently returned block is used first, and it still contains its old pixels.
      data = state.free.back();
      state.free.pop_back();
    }
  }
  if (data == nullptr) data = AllocatePixels(state.bytesPerRow, state.height);
  if (data == nullptr) return kCVReturnAllocationFailed;
  auto* buffer = new OpaqueCVPixelBuffer;
  buffer->width = state.width;
  buffer->height = state.height;
  buffer->bytesPerRow = state.bytesPerRow;
  buffer->data = data;
  // This reference is what sends the memory back to the pool. Buffers from CVPixelBufferCreate
  // leave it empty and free their memory directly.
  buffer->pool = pool->state;
  *pixelBufferOut = buffer;
  return kCVReturnSuccess;
}

void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool) { CFRelease(pool); }

CVReturn CVPixelBufferCreate(CFAllocatorRef, size_t width, size_t height, OSType pixelFormatType,
                             CFDictionaryRef, CVPixelBufferRef* pixelBufferOut) {
  if (pixelBufferOut == nullptr) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (pixelFormatType != kCVPixelFormatType_32BGRA) return kCVReturnInvalidPixelFormat;
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) {
    return kCVReturnInvalidSize;
  }
  const size_t rowBytes = RowBytesFor(width);
  uint8_t* data = AllocatePixels(rowBytes, height);
  if (data == nullptr) return kCVReturnAllocationFailed;
  auto* buffer = new OpaqueCVPixelBuffer;
  buffer->width = width;
  buffer->height = height;
  buffer->bytesPerRow = rowBytes;
  buffer->data = data;
  *pixelBufferOut = buffer;
  return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
  CFRetain(buffer);
  return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) { CFRelease(buffer); }

// A lock is a count and excludes nobody: callers do not wait for each other, and the flags are
// ignored.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
  if (buffer == nullptr) return kCVReturnInvalidArgument;
  buffer->locks.fetch_add(1, std::memory_order_acq_rel);
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
  if (buffer == nullptr) return kCVReturnInvalidArgument;
  // A plain decrement could take the count below zero on an unbalanced unlock. A failed exchange
  // reloads locks, so the loop tests the current value again before retrying.
  int locks = buffer->locks.load(std::memory_order_acquire);
  while (locks > 0) {
    if (buffer->locks.compare_exchange_weak(locks, locks - 1, std::memory_order_acq_rel)) {
      return kCVReturnSuccess;
    }
  }
  return kCVReturnError;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) {
  if (buffer == nullptr || buffer->locks.load(std::memory_order_acquire) < 1) return nullptr;
  return buffer->data;
}

size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) {
  return buffer == nullptr ? 0 : buffer->bytesPerRow;
}
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) {
  return buffer == nullptr ? 0 : buffer->width;
}
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
  return buffer == nullptr ? 0 : buffer->height;
}
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) {
  return buffer == nullptr ? 0 : buffer->format;
}
