/*
 * Turns a font role and a packed colour into the attributes that text is both measured and drawn
 * with, so that a measured size fits the drawn text.
 */
#include "ui/Attrs.h"

namespace Glasswing::SetupWindow {

AppKit::Color ToColor(Rgb rgb) {
  // 0xFF4D7C becomes red 124, green 77, blue 255.
  return AppKit::Color::FromRgb8(static_cast<uint8_t>(rgb & 0xFF),
                                 static_cast<uint8_t>((rgb >> 8) & 0xFF),
                                 static_cast<uint8_t>((rgb >> 16) & 0xFF));
}

AppKit::TextAttributes Attrs(Font font, Rgb color, bool wrap, AppKit::TextAlignment alignment) {
  const FontSpec spec = Spec(font);
  AppKit::TextAttributes attrs;
  attrs.font.size = spec.size;
  attrs.font.monospaced = spec.monospaced;
  // The higher limit is tested first; the other way round, 600 would stop at Medium.
  attrs.font.weight = spec.weight >= 600   ? AppKit::FontWeight::Semibold
                      : spec.weight >= 500 ? AppKit::FontWeight::Medium
                                           : AppKit::FontWeight::Regular;
  attrs.color = ToColor(color);
  attrs.lineBreak = wrap ? AppKit::LineBreak::WordWrap : AppKit::LineBreak::TruncateTail;
  attrs.alignment = alignment;
  return attrs;
}

}  // namespace Glasswing::SetupWindow
