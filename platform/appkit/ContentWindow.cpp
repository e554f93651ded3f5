/*
 * Hosts a tree of views in a window: routes mouse and key input into the tree, keeps the first
 * responder, and paints the tree with cairo. Ordering and key status are left to the shared
 * Application, while broadcasts through WindowServer tell observers about showing, hiding, changes
 * and pending redraws. Input methods hold a shared_ptr to the window while handlers run. Each
 * drawing also records the text it draws, which ScreenReaderText merges with the accessible
 * elements.
 */
#include "appkit/ContentWindow.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "appkit/WindowServer.h"

namespace AppKit {
namespace {

// Lists a view before its subviews, in subview order. A hidden view ends the descent, so its whole
// subtree is left out even where the subviews are not hidden themselves.
void CollectVisible(View& view, std::vector<View*>& out) {
  if (view.Hidden()) return;
  out.push_back(&view);
  for (const auto& child : view.Subviews()) CollectVisible(*child, out);
}

// Reading order: top to bottom, then left to right.
bool ReadsBefore(const Rect& a, const Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); }

// The focus ring's colour (a system accent blue) and width outside the view's shape.
constexpr Color kFocusRing{0.2, 0.5, 1.0, 0.6};
constexpr int kFocusRingWidth = 3;

}  // namespace

std::shared_ptr<ContentWindow> ContentWindow::Create(Size contentSize, uint32_t styleMask,
                                                     std::string className) {
  auto window =
      std::make_shared<ContentWindow>(Private{}, contentSize, styleMask, std::move(className));
  // Joining the application takes a shared_ptr, which does not exist yet inside the constructor,
  // so it is done here.
  Application::Shared().AddWindow(window);
  return window;
}

ContentWindow::ContentWindow(Private, Size contentSize, uint32_t styleMask, std::string className)
    : Window(std::string(), std::string(), std::move(className)),
      style_(styleMask),
      size_(contentSize) {
  // Installs an empty view at once, because later methods use content_ without a null check.
  SetContentView(std::make_shared<View>());
  WindowServer::Shared().Register(this);
}

ContentWindow::~ContentWindow() {
  WindowServer& server = WindowServer::Shared();
  server.Unregister(this);
  server.Broadcast([this](WindowObserver& o) { o.WindowDestroyed(*this); });
  // The content view is shared and may outlive the window, so its back pointer is cut.
  if (content_) content_->window_ = nullptr;
}

// Hides first, so observers still hear of it from a listed window. Leaving the application's list
// can then release the last reference, so nothing may touch the window afterwards.
void ContentWindow::Dispose() {
  OrderOut();
  Application::Shared().RemoveWindow(this);
}

void ContentWindow::SetBackgroundColor(Color color) {
  background_ = color;
  SetNeedsDisplay();
}

void ContentWindow::SetContentView(std::shared_ptr<View> view) {
  if (!view) view = std::make_shared<View>();
  if (content_) {
    // Must run before content_ is replaced: it drops the first responder and the pressed view if
    // they lie in the old tree.
    ViewLeaving(*content_);
    content_->window_ = nullptr;
  }
  view->RemoveFromSuperview();
  content_ = std::move(view);
  content_->window_ = this;
  // The content view fills the window from its corner, whatever frame it had before.
  content_->frame_ = {0, 0, size_.width, size_.height};
  InvalidateCursorRects();
  SetNeedsDisplay();
}

void ContentWindow::SetContentSize(Size size) {
  if (size == size_) return;
  size_ = size;
  content_->frame_ = {0, 0, size.width, size.height};
  InvalidateCursorRects();
  SetNeedsDisplay();
  // Broadcast last, so observers see the new size and the content frame already in step.
  WindowServer::Shared().Broadcast([this](WindowObserver& o) { o.WindowChanged(*this); });
}

void ContentWindow::SetOrigin(Point origin) {
  if (origin == origin_) return;
  origin_ = origin;
  WindowServer::Shared().Broadcast([this](WindowObserver& o) { o.WindowChanged(*this); });
}

void ContentWindow::Center() {
  const Size screen = WindowServer::Shared().ScreenSize();
  // Puts a third of the spare height above the window: 400 by 300 on a 1440 by 900 screen lands at
  // x 520, y 200. A window taller than the screen gets y 0; one wider than it gets a negative x.
  SetOrigin({std::floor((screen.width - size_.width) / 2),
             std::floor(std::max(0.0, screen.height - size_.height) / 3)});
}

void ContentWindow::MakeKeyAndOrderFront() {
  // Visibility is compared before and after, so WindowShown goes out only when the window really
  // appears, not when a visible one just becomes key.
  const bool wasVisible = IsVisible();
  Application::Shared().MakeKeyAndOrderFront(this);
  // The focus ring is drawn only in the key window, so becoming key changes the picture.
  SetNeedsDisplay();
  if (!wasVisible && IsVisible()) {
    WindowServer::Shared().Broadcast([this](WindowObserver& o) { o.WindowShown(*this); });
  }
}

void ContentWindow::OrderFront() {
  const bool wasVisible = IsVisible();
  Application::Shared().OrderFront(this);
  if (!wasVisible && IsVisible()) {
    WindowServer::Shared().Broadcast([this](WindowObserver& o) { o.WindowShown(*this); });
  }
}

void ContentWindow::OrderOut() {
  const bool wasVisible = IsVisible();
  Application::Shared().OrderOut(this);
  if (wasVisible) {
    WindowServer::Shared().Broadcast([this](WindowObserver& o) { o.WindowHidden(*this); });
  }
}

bool ContentWindow::IsKey() const { return Application::Shared().KeyWindow().get() == this; }

void ContentWindow::Close() {
  // Held for the call: an observer may let go of the window.
  const std::shared_ptr<ContentWindow> self = shared_from_this();
  // Observers run before this returns, while the window has not yet been ordered out.
  Application::Shared().PostNotification(kWindowWillCloseNotification, this);
  OrderOut();
}

void ContentWindow::PerformClose() {
  if ((style_ & kClosable) != 0) Close();
}

// Null clears the first responder. A view of another window, or one that refuses the role, gives
// false and leaves the present responder in place.
bool ContentWindow::MakeFirstResponder(View* view) {
  if (view == firstResponder_) return true;
  if (view != nullptr && (view->GetWindow() != this || !view->AcceptsFirstResponder())) {
    return false;
  }
  View* old = firstResponder_;
  // Null during the hand-over, so a callback of the old view does not find itself still in the
  // role.
  firstResponder_ = nullptr;
  if (old != nullptr) {
    old->DidResignFirstResponder();
    old->SetNeedsDisplay();
  }
  firstResponder_ = view;
  if (view != nullptr) {
    view->DidBecomeFirstResponder();
    view->SetNeedsDisplay();
  }
  SetNeedsDisplay();
  return true;
}

std::vector<View*> ContentWindow::KeyViewLoop() const {
  std::vector<View*> all;
  CollectVisible(*content_, all);
  std::vector<View*> loop;
  for (View* v : all) {
    if (v != content_.get() && v->CanBecomeKeyView()) loop.push_back(v);
  }
  // Positions are compared exactly: a view at y 20, x 200 comes before one at y 21, x 10. Views
  // with the same corner keep their tree order.
  std::stable_sort(loop.begin(), loop.end(), [](View* a, View* b) {
    return ReadsBefore(a->FrameInWindow(), b->FrameInWindow());
  });
  return loop;
}

void ContentWindow::SelectNextKeyView() {
  const std::vector<View*> loop = KeyViewLoop();
  if (loop.empty()) return;
  auto it = std::find(loop.begin(), loop.end(), firstResponder_);
  // Wraps from the last view to the first. With no first responder, or one outside the loop, it
  // starts at the first.
  MakeFirstResponder(it == loop.end() || it + 1 == loop.end() ? loop.front() : *(it + 1));
}

void ContentWindow::SelectPreviousKeyView() {
  const std::vector<View*> loop = KeyViewLoop();
  if (loop.empty()) return;
  auto it = std::find(loop.begin(), loop.end(), firstResponder_);
  // The mirror case: from the first view, or from none in the loop, it goes to the last.
  MakeFirstResponder(it == loop.end() || it == loop.begin() ? loop.back() : *(it - 1));
}

void ContentWindow::MouseDown(Point location, uint64_t modifierFlags) {
  const std::shared_ptr<ContentWindow> self = shared_from_this();
  View* hit = content_->HitTest(location);
  // Stored before the focus change, whose callbacks may remove the view; ViewLeaving then clears
  // this field and the check below stops the press.
  mouseDownView_ = hit;
  if (hit == nullptr) return;
  if (hit != firstResponder_ && hit->AcceptsFirstResponder()) MakeFirstResponder(hit);
  if (mouseDownView_ != hit) return;  // the view left the window meanwhile
  hit->MouseDown({location, modifierFlags});
}

void ContentWindow::MouseUp(Point location, uint64_t modifierFlags) {
  const std::shared_ptr<ContentWindow> self = shared_from_this();
  // The release goes to the view that took the press, wherever the pointer is now, which lets a
  // button notice a release outside itself. The field is cleared first, so the handler runs with
  // no press pending.
  View* target = mouseDownView_;
  mouseDownView_ = nullptr;
  if (target != nullptr) target->MouseUp({location, modifierFlags});
}

void ContentWindow::Click(Point location, uint64_t modifierFlags) {
  // Spans both halves, so the window survives a press handler that lets go of it.
  const std::shared_ptr<ContentWindow> self = shared_from_this();
  MouseDown(location, modifierFlags);
  MouseUp(location, modifierFlags);
}

void ContentWindow::SendKey(const KeyEvent& event) {
  const std::shared_ptr<ContentWindow> self = shared_from_this();
  // Tab and back-tab move the focus here and are not passed to the first responder.
  switch (KindOf(event)) {
    case KeyKind::Tab:
      SelectNextKeyView();
      return;
    case KeyKind::BackTab:
      SelectPreviousKeyView();
      return;
    default:
      break;
  }
  if (firstResponder_ != nullptr) {
    firstResponder_->KeyDown(event);
  } else {
    NoResponderFor(event);
  }
}

void ContentWindow::SendEvent(const KeyEvent& event) {
  if (event.type == EventType::KeyDown) SendKey(event);
}

// Offers the key to the content view as a key equivalent, and counts a beep when it is not taken.
void ContentWindow::NoResponderFor(const KeyEvent& event) {
  if (content_->PerformKeyEquivalent(event)) return;
  ++beeps_;
}

// Climbs the superview links from each remembered view, so it must run before those links are cut.
// Removing a panel thus also clears a focused field inside it. No resign callback is made.
void ContentWindow::ViewLeaving(View& view) {
  // The view or one of its subviews may be the first responder or the pressed view.
  for (View* v = firstResponder_; v != nullptr; v = v->Superview()) {
    if (v == &view) {
      firstResponder_ = nullptr;
      break;
    }
  }
  for (View* v = mouseDownView_; v != nullptr; v = v->Superview()) {
    if (v == &view) {
      mouseDownView_ = nullptr;
      break;
    }
  }
}

void ContentWindow::SetNeedsDisplay() {
  // Requests are merged: after the first, further ones are silent until DrawInto clears the flag,
  // so ten changes in a row send one broadcast.
  if (needsDisplay_) return;
  needsDisplay_ = true;
  WindowServer::Shared().Broadcast([this](WindowObserver& o) { o.WindowNeedsDisplay(*this); });
}

Image ContentWindow::Render(double scale) {
  // Rounds up so that a partial pixel is kept: width 101 at scale 1.5 gives 152. An empty window
  // still gets a 1 by 1 surface.
  const int w = static_cast<int>(std::ceil(size_.width * scale));
  const int h = static_cast<int>(std::ceil(size_.height * scale));
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
  cairo_t* cr = cairo_create(surface);
  DrawInto(cr, scale);
  cairo_destroy(cr);
  return Image(surface);
}

void ContentWindow::DrawInto(cairo_t* cr, double scale) {
  // The runs describe the latest drawing only; without this, text would pile up with each one.
  runs_.clear();
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  DrawContext::SetColor(cr, background_);
  cairo_rectangle(cr, 0, 0, size_.width, size_.height);
  cairo_fill(cr);
  DrawContext context(cr, &runs_);
  DrawView(*content_, cr, context);
  // Drawn after the tree and outside the views' clips, since the ring lies beyond its view's
  // edges.
  if (IsKey()) DrawFocusRing(cr, scale);
  cairo_restore(cr);
  content_->MarkDisplayed();
  needsDisplay_ = false;
}

void ContentWindow::DrawView(View& view, cairo_t* cr, DrawContext& context) {
  if (view.Hidden()) return;
  const Rect frame = &view == content_.get() ? view.Bounds() : view.Frame();
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  // Nested clips intersect, so a subview cannot paint outside its parent. Subviews are drawn after
  // their parent, and later siblings cover earlier ones.
  cairo_rectangle(cr, 0, 0, frame.w, frame.h);
  cairo_clip(cr);
  cairo_new_path(cr);
  view.Draw(context);
  for (const auto& child : view.Subviews()) DrawView(*child, cr, context);
  cairo_restore(cr);
}

// Rings the first responder's focus-ring shape: the shape is filled into a mask, the mask is
// spread by the ring's width, and the shape itself is cut out again.
void ContentWindow::DrawFocusRing(cairo_t* cr, double scale) {
  View* view = firstResponder_;
  if (view == nullptr || !view->VisibleInWindow() || view->FocusRingMaskBounds().Empty()) return;
  const Rect origin = view->FrameInWindow();
  cairo_save(cr);
  cairo_translate(cr, origin.x, origin.y);
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_new_path(cr);
  view->DrawFocusRingMask(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_pattern_t* mask = cairo_pop_group(cr);

  cairo_push_group(cr);
  // Opaque for now: the copies below overlap, and a translucent colour would build up unevenly.
  // The alpha is applied once, when the finished ring is painted.
  DrawContext::SetColor(cr, {kFocusRing.r, kFocusRing.g, kFocusRing.b, 1});
  // One step is one device pixel. At scale 2 it is 0.5, giving 13 offsets from -3 to 3 on each
  // axis; those outside the circle of radius 3 are skipped, which rounds the ring's corners.
  const double step = 1 / scale;
  for (double dy = -kFocusRingWidth; dy <= kFocusRingWidth; dy += step) {
    for (double dx = -kFocusRingWidth; dx <= kFocusRingWidth; dx += step) {
      if (dx * dx + dy * dy > kFocusRingWidth * kFocusRingWidth) continue;
      cairo_save(cr);
      cairo_translate(cr, dx, dy);
      cairo_mask(cr, mask);
      cairo_restore(cr);
    }
  }
  // Erases the shape from the spread copy, leaving only the band around it. Popping the group
  // restores the former operator for the final paint.
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
  cairo_mask(cr, mask);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, kFocusRing.a);
  cairo_pattern_destroy(mask);
  cairo_restore(cr);
}

std::vector<AccessibleElement> ContentWindow::AccessibleElements() const {
  std::vector<View*> all;
  CollectVisible(*content_, all);
  std::vector<AccessibleElement> elements;
  for (View* v : all) {
    if (!v->IsAccessibilityElement()) continue;
    // The element carries a plain pointer to its view, so the list must be used before that view
    // can go away.
    elements.push_back({v->AccessibilityRole(), v->AccessibilityLabel(), v->AccessibilityValue(),
                        v->FrameInWindow(), v->AccessibilityEnabled(), v});
  }
  return elements;
}

bool ContentWindow::AccessibilityPress(const std::string& label) {
  for (const AccessibleElement& e : AccessibleElements()) {
    // The first visible element with the label decides the result, even when it refuses: a
    // disabled button gives false and no later match is tried.
    if (e.label == label) return e.view->AccessibilityPerformPress();
  }
  return false;
}

std::string ContentWindow::ScreenReaderText() {
  // The text runs come from drawing, so a pending redraw is done first. A window that draws no
  // text is rendered on each call.
  if (needsDisplay_ || runs_.empty()) Render();
  struct Line {
    Rect frame;
    std::string text;
  };
  std::vector<Line> lines;
  std::vector<Rect> elementFrames;
  for (const AccessibleElement& e : AccessibleElements()) {
    std::string text = e.role + ": " + e.label;
    if (!e.value.empty()) text += ": " + e.value;
    if (!e.enabled) text += " (dimmed)";
    lines.push_back({e.frame, text});
    elementFrames.push_back(e.frame);
  }
  // Text an element draws (a button's title) is read with the element, not again on its own.
  for (const TextRun& run : runs_) {
    // A run belongs to an element when its centre lies inside the frame, even if its ends stick
    // out.
    const Point c = run.rect.Center();
    const bool inElement = std::any_of(elementFrames.begin(), elementFrames.end(),
                                       [c](const Rect& f) { return f.Contains(c); });
    if (!inElement) lines.push_back({run.rect, run.text});
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return ReadsBefore(a.frame, b.frame); });
  std::string out = "window: " + Title() + "\n";
  for (const Line& line : lines) out += line.text + "\n";
  return out;
}

Cursor ContentWindow::CursorAt(Point location) {
  // Cursor rectangles are rebuilt on the first query after an invalidation. The old ones are
  // cleared first, and hidden views are not asked for any.
  if (!cursorRectsValid_) {
    cursorRects_.clear();
    std::vector<View*> all;
    CollectVisible(*content_, all);
    for (View* v : all) v->ResetCursorRects();
    cursorRectsValid_ = true;
  }
  Cursor cursor = Cursor::Arrow;
  for (const auto& [rect, c] : cursorRects_) {
    // The search goes on after a match, so the last one wins: a subview's rectangle, added after
    // its parent's, overrides it.
    if (rect.Contains(location)) cursor = c;
  }
  return cursor;
}

}  // namespace AppKit
