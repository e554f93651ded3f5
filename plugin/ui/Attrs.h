// The text attributes every piece of text of the plug-in's windows is drawn and measured with: a
// font role (SetupLayout.h), a colour and the paragraph settings; and a layout rectangle in the
// window layer's terms.
//
// Threads: any (the windows call it on the main thread).
#pragma once

#include <cstdint>

#include "appkit/Color.h"
#include "appkit/Geometry.h"
#include "appkit/Text.h"
#include "ui/SetupLayout.h"

namespace Glasswing::SetupWindow {

// A colour as 0xBBGGRR: red in the low byte, green in the second, blue in the third; the top byte
// is ignored.
using Rgb = uint32_t;

// The colour in sRGB with alpha 1, each channel divided by 255.
AppKit::Color ToColor(Rgb rgb);

// The role's font (the system font, or the monospaced one when the role says so) at the role's
// size, Semibold from weight 600, Medium from 500, Regular below; the colour; word wrapping when
// wrap is set, else truncation at the tail; the alignment.
AppKit::TextAttributes Attrs(Font font, Rgb color, bool wrap, AppKit::TextAlignment alignment);

inline AppKit::Rect ToRect(const Rect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace Glasswing::SetupWindow
