/*
 * Premultiplies and resizes 8-bit, four-channel frames by handing them to libyuv. Both entry
 * points run CheckBuffer on the source and then on the destination, so null, empty, oversized or
 * short-row buffers are refused before any pixel is touched. The pixels stay in the caller's
 * buffers and no state is kept between calls. A nonzero result from libyuv comes back as
 * kvImageInvalidParameter.
 */
#include "vimage/VImage.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <climits>

namespace {

// libyuv takes int geometry; larger frames are refused rather than truncated.
vImage_Error CheckBuffer(const vImage_Buffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return kvImageNullPointerArgument;
  // Capping the width at INT_MAX / 4 keeps the byte count width * 4 within int as well.
  if (buffer->width == 0 || buffer->height == 0 || buffer->width > INT_MAX / 4 ||
      buffer->height > INT_MAX || buffer->rowBytes > static_cast<size_t>(INT_MAX)) {
    return kvImageInvalidParameter;
  }
  // Padding is accepted, short rows are not: 4 pixels need 16 bytes, so a rowBytes of 20 passes
  // and 8 is refused.
  if (buffer->rowBytes < buffer->width * 4) return kvImageRoiLargerThanInputBuffer;
  return kvImageNoError;
}

}  // namespace

vImage_Error vImagePremultiplyData_RGBA8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                            vImage_Flags) {
  if (vImage_Error e = CheckBuffer(src); e != kvImageNoError) return e;
  if (vImage_Error e = CheckBuffer(dest); e != kvImageNoError) return e;
  if (src->width != dest->width || src->height != dest->height) return kvImageBufferSizeMismatch;
  // libyuv's "ARGB" is B, G, R, A in memory: alpha is the fourth byte, as here.
  const int r =
      libyuv::ARGBAttenuate(static_cast<const uint8_t*>(src->data), static_cast<int>(src->rowBytes),
                            static_cast<uint8_t*>(dest->data), static_cast<int>(dest->rowBytes),
                            static_cast<int>(src->width), static_cast<int>(src->height));
  return r == 0 ? kvImageNoError : kvImageInvalidParameter;
}

vImage_Error vImageScale_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                  vImage_Flags flags) {
  if (vImage_Error e = CheckBuffer(src); e != kvImageNoError) return e;
  if (vImage_Error e = CheckBuffer(dest); e != kvImageNoError) return e;
  // Other flag bits have no effect on the result.
  const auto filter =
      (flags & kvImageHighQualityResampling) != 0 ? libyuv::kFilterBox : libyuv::kFilterBilinear;
  const int r =
      libyuv::ARGBScale(static_cast<const uint8_t*>(src->data), static_cast<int>(src->rowBytes),
                        static_cast<int>(src->width), static_cast<int>(src->height),
                        static_cast<uint8_t*>(dest->data), static_cast<int>(dest->rowBytes),
                        static_cast<int>(dest->width), static_cast<int>(dest->height), filter);
  return r == 0 ? kvImageNoError : kvImageInvalidParameter;
}
