// A rendered picture of a window's content: an ARGB image surface that tests probe pixel by
// pixel and that can be saved as PNG.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace AppKit {

struct Rgba8 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  bool operator==(const Rgba8&) const = default;
};

class Image {
 public:
  Image() = default;
  // Takes over one reference to the surface.
  explicit Image(cairo_surface_t* surface) : surface_(surface) {}
  ~Image();
  Image(Image&& other) noexcept : surface_(other.surface_) { other.surface_ = nullptr; }
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int Width() const;
  int Height() const;
  // The pixel at (x, y) of the image (device pixels), un-premultiplied; transparent outside.
  Rgba8 Pixel(int x, int y) const;
  bool SavePng(const std::string& path) const;
  cairo_surface_t* Surface() const { return surface_; }

 private:
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace AppKit
