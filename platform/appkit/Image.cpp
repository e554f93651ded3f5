/*
 * Owns one reference to a Cairo image surface, moves it between images, and reads or saves its
 * pixels; an image without a surface has size 0.
 */
#include "appkit/Image.h"

namespace AppKit {

Image::~Image() {
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    surface_ = other.surface_;
    other.surface_ = nullptr;
  }
  return *this;
}

int Image::Width() const { return surface_ ? cairo_image_surface_get_width(surface_) : 0; }
int Image::Height() const { return surface_ ? cairo_image_surface_get_height(surface_) : 0; }

Rgba8 Image::Pixel(int x, int y) const {
  if (surface_ == nullptr || x < 0 || y < 0 || x >= Width() || y >= Height()) return {};
  // Cairo may hold pending drawing, which must reach memory before the bytes are read directly.
  cairo_surface_flush(surface_);
  const unsigned char* row =
      cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  uint32_t argb = 0;
  __builtin_memcpy(&argb, row + 4 * x, 4);  // native-endian ARGB32, premultiplied
  const uint8_t a = static_cast<uint8_t>(argb >> 24);
  // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 = 128. Alpha 0 is
  // split off to avoid dividing by zero.
  const auto unpremultiply = [a](uint32_t c) {
    return static_cast<uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a);
  };
  return {unpremultiply((argb >> 16) & 0xFF), unpremultiply((argb >> 8) & 0xFF),
          unpremultiply(argb & 0xFF), a};
}

bool Image::SavePng(const std::string& path) const {
  return surface_ != nullptr &&
         cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace AppKit
