// A colour of the window layer: sRGB channels and alpha, each 0 to 1.
#pragma once

#include <cstdint>

namespace AppKit {

struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  bool operator==(const Color&) const = default;

  // From 8-bit sRGB channels, each divided by 255.
  static constexpr Color FromRgb8(uint8_t red, uint8_t green, uint8_t blue, double alpha = 1) {
    return {red / 255.0, green / 255.0, blue / 255.0, alpha};
  }
  static constexpr Color White() { return {1, 1, 1, 1}; }
  static constexpr Color Black() { return {0, 0, 0, 1}; }
};

}  // namespace AppKit
