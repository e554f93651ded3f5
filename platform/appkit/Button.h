// A push button: a title, a target and an action, enabled and highlighted states, an optional key
// equivalent (Return "\r", Escape "\x1b"). A click is a press and a release inside the button;
// Space while it is the first responder, its key equivalent and an accessibility press click it
// too. Subclasses draw it; the plain one draws a light bordered bezel with its title.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "appkit/View.h"

namespace AppKit {

class Button : public View {
 public:
  explicit Button(Rect frame = {}) : View(frame) {}

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title);
  void SetTarget(Responder* target) { target_ = target; }
  Responder* Target() const { return target_; }
  void SetAction(Selector action) { action_ = std::move(action); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Highlighted() const { return highlighted_; }
  void SetHighlighted(bool highlighted);
  bool Bordered() const { return bordered_; }
  void SetBordered(bool bordered);
  const std::string& KeyEquivalent() const { return keyEquivalent_; }
  void SetKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }

  // Sends the action when enabled (the click of a keyboard or a screen reader).
  void PerformClick();

  void Draw(DrawContext& context) override;
  void MouseDown(const MouseEvent& event) override;
  void MouseUp(const MouseEvent& event) override;
  void KeyDown(const KeyEvent& event) override;
  bool PerformKeyEquivalent(const KeyEvent& event) override;
  bool AcceptsFirstResponder() const override { return enabled_; }
  Rect FocusRingMaskBounds() const override { return Bounds(); }

  bool IsAccessibilityElement() const override { return true; }
  std::string AccessibilityRole() const override { return Role::kButton; }
  std::string AccessibilityLabel() const override { return title_; }
  bool AccessibilityEnabled() const override { return enabled_; }
  bool AccessibilityPerformPress() override;

 private:
  std::string title_;
  Responder* target_ = nullptr;
  Selector action_;
  bool enabled_ = true;
  bool highlighted_ = false;
  bool bordered_ = true;
  bool tracking_ = false;
  std::string keyEquivalent_;
};

}  // namespace AppKit
