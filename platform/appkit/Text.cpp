/*
 * Turns a string and its attributes into a Pango layout, then reports its extents or paints it.
 * Measuring and drawing both go through MakeLayout with a context set up by Configure, so a size
 * measured here matches what is drawn later. The measuring context is kept per thread and reused,
 * while drawing makes one for each call. Pango counts in integers of PANGO_SCALE to a unit, so
 * lengths are multiplied on the way in and divided on the way out.
 */
#include "appkit/Text.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <cmath>

namespace AppKit {
namespace {

// Unhinted metrics and greyscale antialiasing, for measuring and drawing alike.
void Configure(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // Pango copies the options, so they can be destroyed right after.
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  // Rounding would snap each advance to whole units, and widths would stop growing in proportion
  // to the font size.
  pango_context_set_round_glyph_positions(context, FALSE);
}

// This thread's context for measuring.
PangoContext* ThreadContext() {
  struct Holder {
    PangoContext* context = nullptr;
    Holder() {
      context = pango_font_map_create_context(pango_cairo_font_map_get_default());
      Configure(context);
    }
    ~Holder() { g_object_unref(context); }
  };
  // Built on a thread's first measurement and released when the thread ends; callers borrow the
  // pointer and must not unref it.
  thread_local Holder holder;
  return holder.context;
}

// The caller frees the result. FontWeight's values lie on Pango's own weight scale, so the cast
// needs no table.
PangoFontDescription* Describe(const Font& font) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.monospaced ? "DejaVu Sans Mono" : "DejaVu Sans");
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(font.weight));
  // An absolute size bypasses the font map's resolution: size 13 stays 13 units high at any DPI
  // setting.
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  return desc;
}

// The result borrows from text and must not outlive it. Given an explicit length, the check also
// rejects embedded NUL bytes, so the -1 (NUL-terminated) length used by MakeLayout cannot cut a
// text short.
const char* ValidOrEmpty(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text.c_str()
                                                                                 : "";
}

// A layout of the text in the context; wrapWidth <= 0 lays out without a width.
PangoLayout* MakeLayout(PangoContext* context, const std::string& text, const TextAttributes& attrs,
                        double wrapWidth) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* desc = Describe(attrs.font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, ValidOrEmpty(text), -1);
  if (wrapWidth > 0) pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
  if (attrs.lineBreak == LineBreak::WordWrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    // Pango ellipsizes only against a width, so without one the line keeps its natural length.
    pango_layout_set_ellipsize(layout, wrapWidth > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  }
  switch (attrs.alignment) {
    case TextAlignment::Left:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    case TextAlignment::Center:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlignment::Right:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
  }
  return layout;
}

}  // namespace

Size MeasureText(const std::string& text, const TextAttributes& attrs, double maxWidth) {
  // Truncating text is measured at its natural width: a 300-wide line with maxWidth 100 still
  // reports 300.
  const double wrap = attrs.lineBreak == LineBreak::WordWrap ? maxWidth : 0;
  PangoLayout* layout = MakeLayout(ThreadContext(), text, attrs, wrap);
  PangoRectangle logical;
  // The logical rectangle, unlike the ink one, includes line height and trailing spaces, so a
  // blank text still has a height.
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

FontMetrics MetricsOf(const Font& font) {
  PangoFontDescription* desc = Describe(font);
  PangoFontMetrics* metrics = pango_context_get_metrics(ThreadContext(), desc, nullptr);
  pango_font_description_free(desc);
  FontMetrics out;
  out.ascender = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
  // Pango gives the descent as a positive distance; the sign is flipped to match FontMetrics.
  out.descender = -static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
  const double height = static_cast<double>(pango_font_metrics_get_height(metrics)) / PANGO_SCALE;
  // With ascent 12, descent 3 and height 17, the leading is 17 - (12 + 3) = 2. Pango reports
  // height 0 when it is unknown, and the clamp then gives 0.
  out.leading = std::max(0.0, height - (out.ascender - out.descender));
  pango_font_metrics_unref(metrics);
  return out;
}

Rect DrawText(cairo_t* cr, const std::string& text, const TextAttributes& attrs, Rect rect) {
  // A context of the drawing's own (its transformation and surface), set up as the measuring one.
  PangoContext* context = pango_cairo_create_context(cr);
  Configure(context);
  PangoLayout* layout = MakeLayout(context, text, attrs, rect.w);
  // The layout holds its own reference to the context.
  g_object_unref(context);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  cairo_save(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.w, rect.h);
  cairo_clip(cr);
  cairo_set_source_rgba(cr, attrs.color.r, attrs.color.g, attrs.color.b, attrs.color.a);
  // This must follow cairo_clip, which clears the path and with it the current point.
  cairo_move_to(cr, rect.x, rect.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  // Alignment shows up in logical.x: a 40-wide text centred in a rectangle at x 10, width 100, has
  // logical.x 30 and returns x 40.
  return {rect.x + static_cast<double>(logical.x) / PANGO_SCALE,
          rect.y + static_cast<double>(logical.y) / PANGO_SCALE,
          static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace AppKit
