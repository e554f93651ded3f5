/*
 * Draws fills, strokes and text for a view through Cairo, in whatever user space is current, and
 * records text in window coordinates. The constructor captures the window's transform before views
 * translate the context; ToWindow later uses it to undo the device scale.
 */
#include "appkit/Graphics.h"

#include <algorithm>
#include <cmath>

namespace AppKit {

DrawContext::DrawContext(cairo_t* cr, std::vector<TextRun>* runs) : cr_(cr), runs_(runs) {
  // Read as window to device, then inverted in place.
  cairo_get_matrix(cr, &deviceToWindow_);
  cairo_matrix_invert(&deviceToWindow_);
}

Rect DrawContext::DrawText(const std::string& text, const TextAttributes& attrs, Rect rect) {
  const Rect laid = AppKit::DrawText(cr_, text, attrs, rect);
  if (runs_ != nullptr && !text.empty()) {
    runs_->push_back({text, ToWindow(laid.Intersection(rect)), attrs.color});
  }
  return laid;
}

void DrawContext::FillRect(Rect rect, Color color) {
  SetColor(cr_, color);
  cairo_rectangle(cr_, rect.x, rect.y, rect.w, rect.h);
  cairo_fill(cr_);
}

void DrawContext::FillRoundedRect(Rect rect, double radius, Color color) {
  SetColor(cr_, color);
  AddRoundedRect(cr_, rect, radius);
  cairo_fill(cr_);
}

void DrawContext::StrokeRoundedRect(Rect rect, double radius, Color color, double lineWidth) {
  SetColor(cr_, color);
  AddRoundedRect(cr_, rect, radius);
  cairo_set_line_width(cr_, lineWidth);
  cairo_stroke(cr_);
}

void DrawContext::FillOval(Rect rect, Color color) {
  // A zero scale would put the Cairo context into an error state and stop all later drawing.
  if (rect.Empty()) return;
  SetColor(cr_, color);
  cairo_save(cr_);
  cairo_translate(cr_, rect.x + rect.w / 2, rect.y + rect.h / 2);
  cairo_scale(cr_, rect.w / 2, rect.h / 2);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
  // The path survives the restore, so the unit circle is filled as the ellipse it became under the
  // scale.
  cairo_restore(cr_);
  cairo_fill(cr_);
}

void DrawContext::AddRoundedRect(cairo_t* cr, Rect rect, double radius) {
  // A 40 by 10 rectangle with radius 8 gets 5, so the corner arcs never overlap.
  const double r = std::clamp(radius, 0.0, std::min(rect.w, rect.h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, rect.MaxX() - r, rect.y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, rect.MaxX() - r, rect.MaxY() - r, r, 0, M_PI / 2);
  cairo_arc(cr, rect.x + r, rect.MaxY() - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, rect.x + r, rect.y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void DrawContext::SetColor(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
}

// With a scale of 2 and a view at (10, 20), the view's (0, 0) becomes device (20, 40) and then
// window (10, 20).
Rect DrawContext::ToWindow(Rect rect) const {
  double x0 = rect.x, y0 = rect.y, x1 = rect.MaxX(), y1 = rect.MaxY();
  cairo_user_to_device(cr_, &x0, &y0);
  cairo_user_to_device(cr_, &x1, &y1);
  cairo_matrix_transform_point(&deviceToWindow_, &x0, &y0);
  cairo_matrix_transform_point(&deviceToWindow_, &x1, &y1);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace AppKit
