/*
 * Draws the button in layers, from the state it has at that moment: the fill if the style has one,
 * then the disclosure chevron, then the title. ColorsOf turns the style number into colours, and
 * Draw picks the normal or pressed one of each pair. The focus ring uses the same rounded
 * rectangle as the fill, so the two outlines match.
 */
#include "ui/GWFlatButton.h"

#include <cmath>

#include "ui/Attrs.h"

namespace Glasswing {
namespace {

using SetupWindow::Rgb;

struct StyleColors {
  bool filled;
  Rgb fill;
  Rgb fillPressed;
  Rgb text;
  Rgb textPressed;
};

// Where filled is false the two fill colours are placeholders that Draw does not read. Unknown
// style numbers take the default branch, so any int is accepted.
StyleColors ColorsOf(int style) {
  switch (style) {
    case GWFlatButton::kAccent:
      return {true, 0xFF4D7C, 0xEB3B6A, 0xFFFFFF, 0xFFFFFF};
    case GWFlatButton::kNeutral:
      return {true, 0x3C3A3A, 0x4A4848, 0xF7F5F5, 0xF7F5F5};
    case GWFlatButton::kDestructive:
      return {true, 0x3C3A3A, 0x4A4848, 0x3A45FF, 0x3A45FF};
    case GWFlatButton::kDisclosure:
      return {false, 0, 0, 0xA6A1A1, 0xF7F5F5};
    default:
      return {false, 0, 0, 0xF7F5F5, 0xF7F5F5};
  }
}

constexpr Rgb kDisabledText = 0x736E6E;
constexpr double kCornerRadius = 7;
// The disclosure title starts after the chevron.
constexpr double kDisclosureIndent = 16;

}  // namespace

void GWFlatButton::Draw(AppKit::DrawContext& context) {
  const AppKit::Rect b = Bounds();
  const bool pressed = Highlighted();
  const StyleColors colors = ColorsOf(flatStyle_);
  const Rgb styleText = pressed ? colors.textPressed : colors.text;
  cairo_t* cr = context.Cairo();

  if (colors.filled) {
    context.FillRoundedRect(b, kCornerRadius,
                            SetupWindow::ToColor(pressed ? colors.fillPressed : colors.fill));
  }
  if (flatStyle_ == kDisclosure) {
    // The chevron's x positions are absolute; it keeps its colour when disabled.
    const double m = b.y + b.h / 2;
    AppKit::DrawContext::SetColor(cr, SetupWindow::ToColor(styleText));
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Both shapes are centred on x = 6 and on the middle height, so the chevron turns in place.
    // Open spans x 2.5 to 9.5 and closed 4.25 to 7.75, which leaves a gap before the title at 16.
    if (disclosureOpen_) {
      cairo_move_to(cr, 2.5, m - 1.75);
      cairo_line_to(cr, 6.0, m + 1.75);
      cairo_line_to(cr, 9.5, m - 1.75);
    } else {
      cairo_move_to(cr, 4.25, m - 3.5);
      cairo_line_to(cr, 7.75, m);
      cairo_line_to(cr, 4.25, m + 3.5);
    }
    cairo_stroke(cr);
  }

  // Being disabled overrides the pressed and the style's text colour, but leaves the fill as it
  // is.
  const Rgb titleColor = Enabled() ? styleText : kDisabledText;
  const AppKit::TextAttributes attrs = SetupWindow::Attrs(
      SetupWindow::Font::ButtonLabel, titleColor, false,
      flatStyle_ == kDisclosure ? AppKit::TextAlignment::Left : AppKit::TextAlignment::Center);
  const double textHeight = AppKit::MeasureText(Title(), attrs, 0).height;
  const double x = flatStyle_ == kDisclosure ? b.x + kDisclosureIndent : b.x;
  const double w = flatStyle_ == kDisclosure ? b.w - kDisclosureIndent : b.w;
  // Rounded so the text starts at a whole coordinate: a height of 28 with text 17 high gives 5.5,
  // drawn at 6.
  const double top = std::round((b.h - textHeight) / 2);
  context.DrawText(Title(), attrs, {x, top, w, textHeight});
}

void GWFlatButton::DrawFocusRingMask(cairo_t* cr) const {
  AppKit::DrawContext::AddRoundedRect(cr, Bounds(), kCornerRadius);
}

void GWFlatButton::ResetCursorRects() { AddCursorRect(Bounds(), AppKit::Cursor::PointingHand); }

}  // namespace Glasswing
