/*
 * Draws the switch and brings mouse, keyboard and accessibility input together in Toggle. Toggle
 * changes the value through SetOn, which asks for the redraw, and then sends the action. A target
 * may call SetOn from its action without causing another one, since SetOn does not send.
 */
#include "ui/GWFlatSwitch.h"

#include "ui/Attrs.h"

namespace Glasswing {
namespace {

constexpr SetupWindow::Rgb kTrackOn = 0xFF4D7C;   // (124, 77, 255)
constexpr SetupWindow::Rgb kTrackOff = 0x585454;  // (84, 84, 88)
// The knob sits this far inside the track.
constexpr double kKnobInset = 2;

}  // namespace

void GWFlatSwitch::SetTargetAction(AppKit::Responder* target, AppKit::Selector action) {
  target_ = target;
  action_ = std::move(action);
}

void GWFlatSwitch::SetOn(bool on) {
  if (on == on_) return;
  on_ = on;
  SetNeedsDisplay();
}

void GWFlatSwitch::Toggle() {
  SetOn(!on_);
  AppKit::SendAction(action_, target_, *this);
}

void GWFlatSwitch::Draw(AppKit::DrawContext& context) {
  const AppKit::Rect b = Bounds();
  context.FillRoundedRect(b, b.h / 2, SetupWindow::ToColor(on_ ? kTrackOn : kTrackOff));
  // In a 40 by 22 track the knob is 18 wide, with its left edge at 20 when on and at 2 when off.
  const double d = b.h - 2 * kKnobInset;
  const double left = on_ ? b.x + b.w - kKnobInset - d : kKnobInset;
  context.FillOval({left, kKnobInset, d, d}, AppKit::Color::White());
}

void GWFlatSwitch::MouseDown(const AppKit::MouseEvent&) { Toggle(); }

void GWFlatSwitch::KeyDown(const AppKit::KeyEvent& event) {
  if (event.charactersIgnoringModifiers == " ") {
    Toggle();
    return;
  }
  // Keys other than Space go on to the base class, so they are not swallowed here.
  View::KeyDown(event);
}

void GWFlatSwitch::DrawFocusRingMask(cairo_t* cr) const {
  AppKit::DrawContext::AddRoundedRect(cr, Bounds(), Bounds().h / 2);
}

bool GWFlatSwitch::AccessibilityPerformPress() {
  Toggle();
  return true;
}

}  // namespace Glasswing
