// What a view draws with: the window's Cairo context, translated and clipped to the view, and a
// record of every text run drawn (its text and rectangle in window coordinates), which is what a
// screen reader or a test reads off the window.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "appkit/Color.h"
#include "appkit/Geometry.h"
#include "appkit/Text.h"

namespace AppKit {

struct TextRun {
  std::string text;
  Rect rect;  // where the laid-out text lies, in window coordinates
  Color color;
};

class DrawContext {
 public:
  // The context's user space at construction is the window's content coordinates; runs may be
  // null (nothing recorded).
  DrawContext(cairo_t* cr, std::vector<TextRun>* runs);

  cairo_t* Cairo() const { return cr_; }

  // Draws and records the text (see AppKit::DrawText); returns the laid-out rectangle.
  Rect DrawText(const std::string& text, const TextAttributes& attrs, Rect rect);

  void FillRect(Rect rect, Color color);
  void FillRoundedRect(Rect rect, double radius, Color color);
  void StrokeRoundedRect(Rect rect, double radius, Color color, double lineWidth);
  void FillOval(Rect rect, Color color);

  // Adds a rounded rectangle to the current path (radius clamped to half the shorter side).
  static void AddRoundedRect(cairo_t* cr, Rect rect, double radius);
  static void SetColor(cairo_t* cr, Color color);

 private:
  Rect ToWindow(Rect rect) const;

  cairo_t* cr_;
  cairo_matrix_t deviceToWindow_;
  std::vector<TextRun>* runs_;
};

}  // namespace AppKit
