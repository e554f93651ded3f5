/*
 * Turns a mouse click, the space key, a key equivalent or an accessibility press into one send of
 * the action, and draws the plain bezel. Every route ends in PerformClick, which drops the click
 * while the button is disabled. A mouse click spans two calls: MouseDown sets tracking_, and
 * MouseUp does nothing unless it finds it set.
 */
#include "appkit/Button.h"

#include "appkit/ContentWindow.h"

namespace AppKit {

void Button::SetTitle(std::string title) {
  // An unchanged value returns early here and in the setters below, so it causes no redraw.
  if (title == title_) return;
  title_ = std::move(title);
  SetNeedsDisplay();
}

void Button::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  SetNeedsDisplay();
}

void Button::SetHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  SetNeedsDisplay();
}

void Button::SetBordered(bool bordered) {
  if (bordered == bordered_) return;
  bordered_ = bordered;
  SetNeedsDisplay();
}

void Button::PerformClick() {
  if (!enabled_) return;
  SendAction(action_, target_, *this);
}

void Button::Draw(DrawContext& context) {
  if (bordered_) {
    const Color fill =
        highlighted_ ? Color::FromRgb8(200, 200, 204) : Color::FromRgb8(236, 236, 238);
    context.FillRoundedRect(Bounds().Inset(0.5, 0.5), 5, fill);
    context.StrokeRoundedRect(Bounds().Inset(0.5, 0.5), 5, Color::FromRgb8(170, 170, 175), 1);
  }
  TextAttributes attrs;
  attrs.color = enabled_ ? Color::Black() : Color::FromRgb8(150, 150, 150);
  attrs.lineBreak = LineBreak::TruncateTail;
  attrs.alignment = TextAlignment::Center;
  const Size size = MeasureText(title_, attrs, 0);
  // Centres the text vertically: a 14-high title in a 20-high button starts at y 3.
  context.DrawText(title_, attrs, {0, (Bounds().h - size.height) / 2, Bounds().w, size.height});
}

void Button::MouseDown(const MouseEvent&) {
  if (!enabled_) return;
  tracking_ = true;
  SetHighlighted(true);
}

void Button::MouseUp(const MouseEvent& event) {
  if (!tracking_) return;
  tracking_ = false;
  SetHighlighted(false);
  // The event's location is in window coordinates, so the frame must be too. A release outside
  // ends the press without a click.
  const Rect inWindow = FrameInWindow();
  if (inWindow.Contains(event.location)) PerformClick();
}

void Button::KeyDown(const KeyEvent& event) {
  if (event.charactersIgnoringModifiers == " ") {
    PerformClick();
    return;
  }
  View::KeyDown(event);
}

bool Button::PerformKeyEquivalent(const KeyEvent& event) {
  if (keyEquivalent_.empty() || !enabled_ || !VisibleInWindow()) return false;
  // Shift and Alternate do not prevent a match; Command and Control do.
  if (event.characters != keyEquivalent_ ||
      (event.modifierFlags & (kCommandKeyMask | kControlKeyMask)) != 0) {
    return false;
  }
  PerformClick();
  return true;
}

bool Button::AccessibilityPerformPress() {
  if (!enabled_) return false;
  PerformClick();
  return true;
}

}  // namespace AppKit
