// The text measures of the plug-in's windows for the platform-neutral layouts (SetupLayout.h),
// over the window layer's text (Pango): the height of a text wrapped at a width and the width of
// a one-line text, each rounded up to a whole point, with the attributes the windows draw with
// (Attrs of the role in the primary text colour, left-aligned). Text that is not valid UTF-8
// measures as an empty string.
//
// Threads: any; the windows measure on the main thread.
#pragma once

#include "ui/SetupLayout.h"

namespace Glasswing::SetupWindow {

Measure MacMeasure();

}  // namespace Glasswing::SetupWindow
