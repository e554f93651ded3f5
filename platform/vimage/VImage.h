// Stand-in for the two vImage operations the encoder uses on 8-bit, four-channel frames: colour
// premultiplied by alpha (alpha in the fourth byte), and resampling to another size.
//
// Both work on caller-owned buffers and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

using vImagePixelCount = unsigned long;
using vImage_Error = long;
using vImage_Flags = uint32_t;

struct vImage_Buffer {
  void* data;
  vImagePixelCount height;
  vImagePixelCount width;
  size_t rowBytes;
};

inline constexpr vImage_Error kvImageNoError = 0;
inline constexpr vImage_Error kvImageRoiLargerThanInputBuffer = -21766;
inline constexpr vImage_Error kvImageNullPointerArgument = -21772;
inline constexpr vImage_Error kvImageInvalidParameter = -21773;
inline constexpr vImage_Error kvImageBufferSizeMismatch = -21774;

inline constexpr vImage_Flags kvImageNoFlags = 0;
// Resample with an area-averaging (box) filter rather than a bilinear one.
inline constexpr vImage_Flags kvImageHighQualityResampling = 32;

// dest = src with the first three channels multiplied by the fourth (rounded). src and dest may be
// the same buffer; they must be the same size.
vImage_Error vImagePremultiplyData_RGBA8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                            vImage_Flags flags);

// Resamples src into dest (sizes may differ in both directions). tempBuffer is not needed here
// and may be null.
vImage_Error vImageScale_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                  void* tempBuffer, vImage_Flags flags);
