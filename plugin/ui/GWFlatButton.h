// The plug-in's flat push button: a button of the window layer that draws itself in one of four
// styles instead of the system bezel. 0 accent (filled violet, the main action), 1 neutral
// (filled grey), 2 destructive (filled grey with red text), 3 disclosure (no fill, a chevron and
// left-aligned text); any other style draws no background and centred light text.
//
// Setting the style or the disclosure state only stores it; the owner asks for a redraw when it
// needs one. The owner turns the bezel off, sets title, target and action, and places the button
// from its layout.
//
// Threads: the main thread only.
#pragma once

#include "appkit/Button.h"

namespace Glasswing {

class GWFlatButton : public AppKit::Button {
 public:
  enum Style : int { kAccent = 0, kNeutral = 1, kDestructive = 2, kDisclosure = 3 };

  explicit GWFlatButton(AppKit::Rect frame = {}) : Button(frame) {}

  void Draw(AppKit::DrawContext& context) override;
  AppKit::Rect FocusRingMaskBounds() const override { return Bounds(); }
  void DrawFocusRingMask(cairo_t* cr) const override;
  void ResetCursorRects() override;

  int FlatStyle() const { return flatStyle_; }
  void SetFlatStyle(int style) { flatStyle_ = style; }
  bool DisclosureOpen() const { return disclosureOpen_; }
  void SetDisclosureOpen(bool open) { disclosureOpen_ = open; }

 private:
  int flatStyle_ = kAccent;
  bool disclosureOpen_ = false;
};

}  // namespace Glasswing
