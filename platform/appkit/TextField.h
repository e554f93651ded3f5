// A one-line text field: editable (typing appends at the end, Backspace removes the last
// character), or selectable only, or a plain label. Editing begins when the field becomes the
// first responder and ends when it resigns. Return sends the action (after the delegate had its
// say); Escape goes to the delegate as the cancel command. A field wider text than it shows
// scrolls so that its end stays in view while it is edited.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "appkit/View.h"

namespace AppKit {

class TextField;

enum class TextCommand { Cancel, InsertNewline };

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual void TextDidChange(TextField&) {}
  virtual void TextDidBeginEditing(TextField&) {}
  virtual void TextDidEndEditing(TextField&) {}
  // True when the delegate handled the command.
  virtual bool DoCommand(TextField&, TextCommand) { return false; }
};

class TextField : public View {
 public:
  explicit TextField(Rect frame = {}) : View(frame) {}

  const std::string& Text() const { return text_; }
  void SetText(std::string text);  // does not tell the delegate (as a program's change)
  const std::string& Placeholder() const { return placeholder_; }
  void SetPlaceholder(std::string text);
  void SetEditable(bool editable) { editable_ = editable; }
  bool Editable() const { return editable_; }
  void SetSelectable(bool selectable) { selectable_ = selectable; }
  bool Selectable() const { return selectable_; }
  void SetDrawsBackground(bool draws) { drawsBackground_ = draws; }
  void SetBackgroundColor(Color color) { backgroundColor_ = color; }
  void SetBordered(bool bordered) { bordered_ = bordered; }
  void SetFont(Font font);
  const Font& GetFont() const { return font_; }
  void SetTextColor(Color color);
  void SetFocusRing(bool shown) { focusRing_ = shown; }
  void SetDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }
  void SetTarget(Responder* target) { target_ = target; }
  void SetAction(Selector action) { action_ = std::move(action); }
  // Whether ending the edit (losing focus) sends the action too; off here.
  void SetSendsActionOnEndEditing(bool sends) { sendsActionOnEndEditing_ = sends; }
  bool Editing() const { return editing_; }

  void Draw(DrawContext& context) override;
  void MouseDown(const MouseEvent& event) override;
  void KeyDown(const KeyEvent& event) override;
  bool AcceptsFirstResponder() const override { return editable_ || selectable_; }
  void DidBecomeFirstResponder() override;
  void DidResignFirstResponder() override;
  Rect FocusRingMaskBounds() const override { return focusRing_ ? Bounds() : Rect{}; }
  void ResetCursorRects() override;

  bool IsAccessibilityElement() const override { return true; }
  std::string AccessibilityRole() const override {
    return editable_ ? Role::kTextField : Role::kStaticText;
  }
  std::string AccessibilityLabel() const override { return placeholder_; }
  std::string AccessibilityValue() const override { return text_; }

 private:
  void SendAction();
  void Changed();

  std::string text_;
  std::string placeholder_;
  bool editable_ = true;
  bool selectable_ = true;
  bool drawsBackground_ = true;
  Color backgroundColor_ = Color::White();
  bool bordered_ = true;
  Font font_;
  Color textColor_ = Color::Black();
  bool focusRing_ = true;
  bool editing_ = false;
  bool sendsActionOnEndEditing_ = false;
  TextFieldDelegate* delegate_ = nullptr;
  Responder* target_ = nullptr;
  Selector action_;
};

}  // namespace AppKit
