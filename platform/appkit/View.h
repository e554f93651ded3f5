// A view: a rectangle of a window that draws itself over a Cairo context and takes events.
// Plain classes: a view draws in Draw, takes clicks in MouseDown / MouseUp and keys in KeyDown;
// what it does not handle goes to its superview (the next responder). A superview owns its
// subviews; a view knows its window through its superview chain.
//
// Every view lays out top-down (see Geometry.h). A view's frame is in its superview's coordinates,
// its bounds start at (0, 0).
//
// Threads: the main thread only, like everything a window holds.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "appkit/Events.h"
#include "appkit/Geometry.h"
#include "appkit/Graphics.h"
#include "appkit/Responder.h"

namespace AppKit {

class ContentWindow;

enum class Cursor { Arrow, PointingHand, IBeam };

// Accessibility roles, as a screen reader names them.
namespace Role {
inline constexpr const char* kGroup = "group";
inline constexpr const char* kButton = "button";
inline constexpr const char* kCheckBox = "checkbox";
inline constexpr const char* kTextField = "text field";
inline constexpr const char* kStaticText = "static text";
}  // namespace Role

class View : public Responder {
 public:
  explicit View(Rect frame = {}) : frame_(frame) {}
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect Frame() const { return frame_; }
  void SetFrame(Rect frame);
  Rect Bounds() const { return {0, 0, frame_.w, frame_.h}; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool hidden);
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  void AddSubview(std::shared_ptr<View> view);
  void RemoveFromSuperview();
  View* Superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& Subviews() const { return subviews_; }
  ContentWindow* GetWindow() const;
  // Shown when neither it nor any superview is hidden and it sits in a window.
  bool VisibleInWindow() const;
  Rect FrameInWindow() const;

  // Asks for the view (and its window) to be drawn again.
  void SetNeedsDisplay();
  bool NeedsDisplay() const { return needsDisplay_; }

  // Draws the view's own content in its bounds; subviews draw themselves on top.
  virtual void Draw(DrawContext& context);

  // Events. The defaults hand them on to the superview.
  virtual void MouseDown(const MouseEvent& event);
  virtual void MouseUp(const MouseEvent& event);
  virtual void KeyDown(const KeyEvent& event);
  // Return / Escape and the like, offered to every view of the key window before the first
  // responder gets the key; true when taken.
  virtual bool PerformKeyEquivalent(const KeyEvent& event);
  virtual bool MouseDownCanMoveWindow() const { return false; }

  virtual bool AcceptsFirstResponder() const { return false; }
  // In the window's Tab loop.
  virtual bool CanBecomeKeyView() const { return AcceptsFirstResponder(); }
  virtual void DidBecomeFirstResponder() {}
  virtual void DidResignFirstResponder() {}

  // The focus ring: its bounds (empty: none) and its shape, added to the current path of cr in
  // the view's coordinates. The window fills the shape into a mask and rings it.
  virtual Rect FocusRingMaskBounds() const { return {}; }
  virtual void DrawFocusRingMask(cairo_t* cr) const;

  // Called when the window rebuilds its cursor rectangles; the view adds its own.
  virtual void ResetCursorRects() {}
  void AddCursorRect(Rect rect, Cursor cursor);

  virtual bool IsAccessibilityElement() const { return false; }
  virtual std::string AccessibilityRole() const { return Role::kGroup; }
  virtual std::string AccessibilityLabel() const { return {}; }
  virtual std::string AccessibilityValue() const { return {}; }
  virtual bool AccessibilityEnabled() const { return true; }
  virtual bool AccessibilityPerformPress() { return false; }

  // The deepest visible view under point (in the superview's coordinates), or null.
  View* HitTest(Point point);

 private:
  friend class ContentWindow;
  void MarkDisplayed();

  Rect frame_;
  bool hidden_ = false;
  int tag_ = 0;
  bool needsDisplay_ = true;
  View* superview_ = nullptr;
  ContentWindow* window_ = nullptr;  // set on the content view only
  std::vector<std::shared_ptr<View>> subviews_;
};

}  // namespace AppKit
