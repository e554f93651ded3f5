// Text of the window layer, laid out, measured and drawn with Pango over Cairo.
//
// The system fonts are stood in for by packaged faces: "DejaVu Sans" for the system font and
// "DejaVu Sans Mono" for the monospaced system font. Sizes are points, and one point is one unit
// of the Cairo context (one pixel at scale 1). Metrics are not hinted, so a text measures the same
// whatever surface it is drawn on and at any scale.
//
// Text is UTF-8; text that is not valid UTF-8 lays out as an empty string.
//
// Threads: any thread; each thread lays out through a Pango context of its own.
#pragma once

#include <cairo.h>

#include <string>

#include "appkit/Color.h"
#include "appkit/Geometry.h"

namespace AppKit {

enum class FontWeight { Regular = 400, Medium = 500, Semibold = 600, Bold = 700 };

struct Font {
  double size = 13;
  FontWeight weight = FontWeight::Regular;
  bool monospaced = false;

  bool operator==(const Font&) const = default;
};

enum class LineBreak {
  WordWrap,      // lines break between words; a word longer than the line breaks between characters
  TruncateTail,  // each paragraph on one line, cut at the end with an ellipsis when too wide
};

enum class TextAlignment { Left, Center, Right };

struct TextAttributes {
  Font font;
  Color color = Color::Black();
  LineBreak lineBreak = LineBreak::WordWrap;
  TextAlignment alignment = TextAlignment::Left;
};

// The size of the text's layout: wrapped at maxWidth for WordWrap (maxWidth <= 0: no wrapping),
// on one line per paragraph for TruncateTail. An empty text is one line tall.
Size MeasureText(const std::string& text, const TextAttributes& attrs, double maxWidth);

struct FontMetrics {
  double ascender = 0;   // above the baseline, positive
  double descender = 0;  // below the baseline, negative
  double leading = 0;    // extra space between lines
};
FontMetrics MetricsOf(const Font& font);

// Draws the text from the rectangle's top-left corner (the first line's top at rect.y), aligned
// within rect.w, wrapped or truncated at rect.w, clipped to the rectangle. Returns the rectangle
// the laid-out text covers (in the context's user space), before clipping.
Rect DrawText(cairo_t* cr, const std::string& text, const TextAttributes& attrs, Rect rect);

}  // namespace AppKit
