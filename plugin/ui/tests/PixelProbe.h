// Reading colours off a rendered window in the widget and panel tests.
#pragma once

#include <cstdlib>
#include <ostream>

#include "appkit/Geometry.h"
#include "appkit/Image.h"

namespace AppKit {
inline void PrintTo(const Rgba8& c, std::ostream* os) {
  *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}
}  // namespace AppKit

namespace Glasswing::Testing {

inline AppKit::Rgba8 Rgb8(int r, int g, int b) {
  return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
}

inline int Distance(AppKit::Rgba8 a, AppKit::Rgba8 b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Each channel within tolerance.
inline bool Near(AppKit::Rgba8 a, AppKit::Rgba8 b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// The pixel inside rect (window points at scale 1) that differs most from the background: the
// colour of the text or line drawn there.
inline AppKit::Rgba8 InkColor(const AppKit::Image& image, AppKit::Rect rect,
                              AppKit::Rgba8 background) {
  AppKit::Rgba8 best = background;
  int bestDistance = -1;
  for (int y = static_cast<int>(rect.y); y < static_cast<int>(rect.MaxY()); ++y) {
    for (int x = static_cast<int>(rect.x); x < static_cast<int>(rect.MaxX()); ++x) {
      const AppKit::Rgba8 p = image.Pixel(x, y);
      const int d = Distance(p, background);
      if (d > bestDistance) {
        bestDistance = d;
        best = p;
      }
    }
  }
  return best;
}

// How many pixels inside rect are near colour.
inline int CountNear(const AppKit::Image& image, AppKit::Rect rect, AppKit::Rgba8 colour,
                     int tolerance = 2) {
  int n = 0;
  for (int y = static_cast<int>(rect.y); y < static_cast<int>(rect.MaxY()); ++y) {
    for (int x = static_cast<int>(rect.x); x < static_cast<int>(rect.MaxX()); ++x) {
      if (Near(image.Pixel(x, y), colour, tolerance)) ++n;
    }
  }
  return n;
}

}  // namespace Glasswing::Testing
