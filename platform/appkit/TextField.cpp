/*
 * Holds a string, shows it or its placeholder, and edits it from key events. Focus drives the
 * editing state: MouseDown asks the window for focus, and the first-responder callbacks switch
 * editing_ and tell the delegate. Key edits end in Changed, which requests a redraw before calling
 * the delegate. Draw measures the text afresh each time, so no layout has to be kept in step with
 * the fields.
 */
#include "appkit/TextField.h"

#include <algorithm>

#include "appkit/ContentWindow.h"

namespace AppKit {
namespace {

// Drops the last UTF-8 character.
void PopCharacter(std::string& text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    // Continuation bytes look like 10xxxxxx, so popping goes on until a lead byte is gone. For C3
    // A9, A9 masks to 80 and continues, C3 masks to C0 and stops. A combining mark is a character
    // of its own here.
    if ((c & 0xC0) != 0x80) break;
  }
}

}  // namespace

void TextField::SetText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  SetNeedsDisplay();
}

void TextField::SetPlaceholder(std::string text) {
  placeholder_ = std::move(text);
  SetNeedsDisplay();
}

void TextField::SetFont(Font font) {
  font_ = font;
  SetNeedsDisplay();
}

void TextField::SetTextColor(Color color) {
  textColor_ = color;
  SetNeedsDisplay();
}

void TextField::Draw(DrawContext& context) {
  const Rect bounds = Bounds();
  if (drawsBackground_) context.FillRect(bounds, backgroundColor_);
  if (bordered_) {
    DrawContext::SetColor(context.Cairo(), Color::FromRgb8(170, 170, 175));
    // The half-unit inset centres the 1-wide stroke inside the edge pixels; on the boundary itself
    // it would smear over two and be half clipped.
    cairo_rectangle(context.Cairo(), 0.5, 0.5, bounds.w - 1, bounds.h - 1);
    cairo_set_line_width(context.Cairo(), 1);
    cairo_stroke(context.Cairo());
  }
  const bool showPlaceholder = text_.empty() && !placeholder_.empty();
  TextAttributes attrs;
  attrs.font = font_;
  attrs.color = showPlaceholder ? Color{textColor_.r, textColor_.g, textColor_.b, 0.4} : textColor_;
  attrs.lineBreak = LineBreak::TruncateTail;
  const std::string& shown = showPlaceholder ? placeholder_ : text_;
  const Size size = MeasureText(shown, attrs, 0);
  // While editing, a text wider than the field scrolls left so that its end (the caret) shows.
  const double shift = editing_ ? std::max(0.0, size.width + 2 - bounds.w) : 0;
  cairo_t* cr = context.Cairo();
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, bounds.w, bounds.h);
  cairo_clip(cr);
  const double top = (bounds.h - size.height) / 2;
  // A 150-wide text edited in a 100-wide field has shift 52: it is drawn from -52 and its caret
  // lands at 98.5, just inside. The layout gets the full width plus 2 while editing, so it is not
  // ellipsized; otherwise bounds.w truncates it.
  context.DrawText(shown, attrs, {-shift, top, editing_ ? size.width + 2 : bounds.w, size.height});
  if (editing_) {
    const double caret = (showPlaceholder ? 0 : size.width) - shift + 0.5;
    DrawContext::SetColor(cr, textColor_);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, caret, top);
    cairo_line_to(cr, caret, top + size.height);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void TextField::MouseDown(const MouseEvent&) {
  if (ContentWindow* window = GetWindow()) {
    // A click in the field that already has focus does not request it again.
    if (window->FirstResponder() != this) window->MakeFirstResponder(this);
  }
}

void TextField::KeyDown(const KeyEvent& event) {
  switch (KindOf(event)) {
    case KeyKind::Text:
      // Breaking out passes the key to the superview, so Command and Control combinations, and
      // typing in a read-only field, travel on.
      if (!editable_ || (event.modifierFlags & (kCommandKeyMask | kControlKeyMask)) != 0) break;
      text_ += event.characters;
      Changed();
      return;
    case KeyKind::Backspace:
      // Backspace stops here even when there is nothing to delete.
      if (!editable_ || text_.empty()) return;
      PopCharacter(text_);
      Changed();
      return;
    case KeyKind::Return:
      if (delegate_ != nullptr && delegate_->DoCommand(*this, TextCommand::InsertNewline)) return;
      SendAction();
      return;
    case KeyKind::Escape:
      if (delegate_ != nullptr && delegate_->DoCommand(*this, TextCommand::Cancel)) return;
      break;
    default:
      break;
  }
  View::KeyDown(event);
}

void TextField::DidBecomeFirstResponder() {
  // A field that is only selectable can take focus without starting an edit.
  if (!editable_) return;
  editing_ = true;
  SetNeedsDisplay();
  if (delegate_ != nullptr) delegate_->TextDidBeginEditing(*this);
}

void TextField::DidResignFirstResponder() {
  // Testing editing_ rather than editable_ pairs each end notice with a begin, even if editable_
  // changed in between.
  if (!editing_) return;
  editing_ = false;
  SetNeedsDisplay();
  if (delegate_ != nullptr) delegate_->TextDidEndEditing(*this);
  if (sendsActionOnEndEditing_) SendAction();
}

void TextField::ResetCursorRects() {
  if (editable_ || selectable_) AddCursorRect(Bounds(), Cursor::IBeam);
}

// The qualifier is needed: a bare SendAction would find this member and not the free function.
void TextField::SendAction() { AppKit::SendAction(action_, target_, *this); }

void TextField::Changed() {
  SetNeedsDisplay();
  if (delegate_ != nullptr) delegate_->TextDidChange(*this);
}

}  // namespace AppKit
