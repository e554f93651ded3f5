// The plug-in's on/off switch: a track with a knob, violet when on, grey when off. A click (on
// press), Space (whatever the modifiers) or an accessibility press toggles it and then sends its
// action, so the target reads the new state. It is reachable with Tab and reads as a check box.
// It has no size of its own: the owner places it from its layout; all drawing scales with the
// frame's height.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "appkit/View.h"

namespace Glasswing {

class GWFlatSwitch : public AppKit::View {
 public:
  explicit GWFlatSwitch(AppKit::Rect frame = {}) : View(frame) {}

  // The target is not owned.
  void SetTargetAction(AppKit::Responder* target, AppKit::Selector action);
  // Stores the value; redraws only when it changes; sends nothing.
  void SetOn(bool on);
  bool On() const { return on_; }
  // Flips the value, then sends the action when both target and action are set.
  void Toggle();

  void Draw(AppKit::DrawContext& context) override;
  void MouseDown(const AppKit::MouseEvent& event) override;
  bool AcceptsFirstResponder() const override { return true; }
  bool CanBecomeKeyView() const override { return true; }
  void KeyDown(const AppKit::KeyEvent& event) override;
  AppKit::Rect FocusRingMaskBounds() const override { return Bounds(); }
  void DrawFocusRingMask(cairo_t* cr) const override;

  bool IsAccessibilityElement() const override { return true; }
  std::string AccessibilityRole() const override { return AppKit::Role::kCheckBox; }
  std::string AccessibilityValue() const override { return on_ ? "1" : "0"; }
  bool AccessibilityPerformPress() override;

 private:
  AppKit::Responder* target_ = nullptr;
  AppKit::Selector action_;
  bool on_ = false;
};

}  // namespace Glasswing
