/*
 * Supplies the layouts with text sizes taken from the attributes used for drawing, wrapped for
 * heights and on a single line for widths.
 */
#include "ui/MacMeasure.h"

#include <cmath>

#include "ui/Attrs.h"

namespace Glasswing::SetupWindow {
namespace {

// The primary text colour, (245, 245, 247); the colour does not change a measure.
constexpr Rgb kMeasureColor = 0xF7F5F5;

}  // namespace

Measure MacMeasure() {
  Measure m;
  m.height = [](const std::string& text, Font font, float maxWidth) {
    const AppKit::Size size = AppKit::MeasureText(
        text, Attrs(font, kMeasureColor, true, AppKit::TextAlignment::Left), maxWidth);
    // Rounded up, since a height of 16.2 cut to 16 could clip the text; it becomes 17.
    return static_cast<float>(std::ceil(size.height));
  };
  m.width = [](const std::string& text, Font font) {
    const AppKit::Size size = AppKit::MeasureText(
        text, Attrs(font, kMeasureColor, false, AppKit::TextAlignment::Left), 0);
    return static_cast<float>(std::ceil(size.width));
  };
  return m;
}

}  // namespace Glasswing::SetupWindow
