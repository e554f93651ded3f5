/*
 * Keeps the tree of views and passes geometry, redraw requests and events along it. Parents own
 * children through shared pointers, while superview_ points back without owning and has to be
 * cleared when the link ends. GetWindow climbs to the root to read window_, which is how changes
 * to frame, visibility or tree reach the window. Unhandled mouse and key events climb the same
 * chain, whereas hit testing and key equivalents go down it.
 */
#include "appkit/View.h"

#include <algorithm>

#include "appkit/ContentWindow.h"

namespace AppKit {

View::~View() {
  // A child may outlive this view through another shared reference and would otherwise keep a
  // dangling superview_.
  for (const auto& child : subviews_) child->superview_ = nullptr;
}

void View::SetFrame(Rect frame) {
  if (frame == frame_) return;
  frame_ = frame;
  SetNeedsDisplay();
  if (ContentWindow* window = GetWindow()) window->InvalidateCursorRects();
}

void View::SetHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (ContentWindow* window = GetWindow()) {
    if (hidden) window->ViewLeaving(*this);
    window->InvalidateCursorRects();
    window->SetNeedsDisplay();
  }
}

void View::AddSubview(std::shared_ptr<View> view) {
  if (!view || view.get() == this) return;
  // Detaching first keeps a view under one parent. Adding an existing child again therefore moves
  // it to the end, which HitTest treats as frontmost.
  view->RemoveFromSuperview();
  view->superview_ = this;
  subviews_.push_back(std::move(view));
  if (ContentWindow* window = GetWindow()) {
    window->InvalidateCursorRects();
    window->SetNeedsDisplay();
  }
}

void View::RemoveFromSuperview() {
  View* parent = superview_;
  if (parent == nullptr) return;
  // The superview may hold the only reference: keep this view alive until the method returns.
  std::shared_ptr<View> keep;
  auto& siblings = parent->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const std::shared_ptr<View>& v) { return v.get() == this; });
  if (it != siblings.end()) {
    keep = *it;
    siblings.erase(it);
  }
  // superview_ is still set here, so during ViewLeaving the view can still find its window,
  // although it is no longer among its parent's subviews.
  if (ContentWindow* window = parent->GetWindow()) {
    window->ViewLeaving(*this);
    window->InvalidateCursorRects();
    window->SetNeedsDisplay();
  }
  superview_ = nullptr;
}

ContentWindow* View::GetWindow() const {
  const View* v = this;
  while (v->superview_ != nullptr) v = v->superview_;
  return v->window_;
}

bool View::VisibleInWindow() const {
  for (const View* v = this; v != nullptr; v = v->superview_) {
    if (v->hidden_) return false;
  }
  return GetWindow() != nullptr;
}

Rect View::FrameInWindow() const {
  Rect r = frame_;
  // The root fills the window from (0, 0) whatever its frame's origin; a detached view just
  // returns its frame.
  if (superview_ == nullptr) return window_ != nullptr ? Rect{0, 0, frame_.w, frame_.h} : r;
  // Stops before the root, whose origin does not count: a view at (5, 5) in a container at (10,
  // 20) directly under the root gives (15, 25).
  for (const View* v = superview_; v->superview_ != nullptr; v = v->superview_) {
    r = r.Offset(v->frame_.x, v->frame_.y);
  }
  return r;
}

void View::SetNeedsDisplay() {
  needsDisplay_ = true;
  if (ContentWindow* window = GetWindow()) window->SetNeedsDisplay();
}

void View::MarkDisplayed() {
  needsDisplay_ = false;
  for (const auto& child : subviews_) child->MarkDisplayed();
}

void View::Draw(DrawContext&) {}

void View::MouseDown(const MouseEvent& event) {
  if (superview_ != nullptr) superview_->MouseDown(event);
}

void View::MouseUp(const MouseEvent& event) {
  if (superview_ != nullptr) superview_->MouseUp(event);
}

void View::KeyDown(const KeyEvent& event) {
  if (superview_ != nullptr) {
    superview_->KeyDown(event);
  } else if (ContentWindow* window = GetWindow()) {
    window->NoResponderFor(event);
  }
}

bool View::PerformKeyEquivalent(const KeyEvent& event) {
  for (const auto& child : subviews_) {
    // Depth first in subview order; the first taker ends the search, and a hidden view shuts out
    // its whole subtree.
    if (!child->hidden_ && child->PerformKeyEquivalent(event)) return true;
  }
  return false;
}

void View::DrawFocusRingMask(cairo_t* cr) const {
  const Rect r = FocusRingMaskBounds();
  if (!r.Empty()) cairo_rectangle(cr, r.x, r.y, r.w, r.h);
}

void View::AddCursorRect(Rect rect, Cursor cursor) {
  if (ContentWindow* window = GetWindow()) {
    const Rect origin = FrameInWindow();
    // Moved to window coordinates, then cut to the view's own frame so that it cannot claim space
    // outside it.
    window->AddCursorRect(rect.Offset(origin.x, origin.y).Intersection(origin), cursor);
  }
}

View* View::HitTest(Point point) {
  // This also excludes children where they stick out of this view's frame.
  if (hidden_ || !frame_.Contains(point)) return nullptr;
  const Point local{point.x - frame_.x, point.y - frame_.y};
  // Later subviews are tried first because they lie on top. Each gets the point relative to this
  // view: (12, 8) with the frame at (10, 5) becomes (2, 3).
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (View* hit = (*it)->HitTest(local)) return hit;
  }
  return this;
}

}  // namespace AppKit
