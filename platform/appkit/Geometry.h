// Points, sizes and rectangles of the window layer, in points. Every view of this layer lays out
// top-down: the origin is the top-left corner and y grows downward (the system's windows all ask
// for flipped views, so the layer has no other kind).
#pragma once

#include <algorithm>

namespace AppKit {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  bool operator==(const Rect&) const = default;
  bool Empty() const { return w <= 0 || h <= 0; }
  double MaxX() const { return x + w; }
  double MaxY() const { return y + h; }
  Point Center() const { return {x + w / 2, y + h / 2}; }
  bool Contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
  // Smaller by dx on the left and right and dy at the top and bottom.
  Rect Inset(double dx, double dy) const { return {x + dx, y + dy, w - 2 * dx, h - 2 * dy}; }
  Rect Offset(double dx, double dy) const { return {x + dx, y + dy, w, h}; }
  Rect Intersection(const Rect& o) const {
    const double x0 = std::max(x, o.x);
    const double y0 = std::max(y, o.y);
    const double x1 = std::min(MaxX(), o.MaxX());
    const double y1 = std::min(MaxY(), o.MaxY());
    return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
  }
};

}  // namespace AppKit
