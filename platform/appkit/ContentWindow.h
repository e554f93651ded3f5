// A window (or floating panel) whose content is a tree of views that this layer draws: a content
// view of a given size, the first responder and the Tab loop, key equivalents, the close box and
// the will-close notification. It is one of the Application's windows (Application.h): ordering,
// the key window and activation are the Application's, so every module of the process sees it
// (the key fallback, for one, skips the setup window by its identifier).
//
// A window always renders offscreen on demand (Render); what else shows it is an output told of
// every change through the WindowServer (the X11 screen output, the snapshot folder; Outputs.h).
//
// Events come from the screen output or, in tests and the headless demo, from the synthetic
// senders here (Click, SendKey, ...); key events the Application delivers to the window
// (SendEvent) take the same road. A key goes to the first responder and up its superview chain;
// what nobody takes is offered as a key equivalent to the window's buttons (Return, Escape), and
// is otherwise dropped with a beep (counted). Tab and Shift-Tab move through the Tab loop: every
// shown view that can become a key view, top to bottom, then left to right.
//
// Ownership: Create gives the window to the Application and to the caller; Dispose takes it out
// of the Application, and it goes when its last owner lets go. An action run from an event may
// close or dispose of the window: the senders keep it alive until they return.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Events.h"
#include "appkit/Geometry.h"
#include "appkit/Image.h"
#include "appkit/View.h"

namespace AppKit {

enum StyleMask : uint32_t {
  kTitled = 1u << 0,
  kClosable = 1u << 1,
  kMiniaturizable = 1u << 2,
  kResizable = 1u << 3,
};

enum class WindowLevel { Normal = 0, Floating = 3 };

// Posted through the Application, with the window as sender, when the window is about to close.
inline constexpr const char* kWindowWillCloseNotification = "NSWindowWillCloseNotification";

// What a screen reader reads of one element.
struct AccessibleElement {
  std::string role;
  std::string label;
  std::string value;
  Rect frame;  // window coordinates
  bool enabled = true;
  View* view = nullptr;
};

class ContentWindow : public Window, public std::enable_shared_from_this<ContentWindow> {
  struct Private {};

 public:
  // A new window of the Application, not shown. className: "NSWindow", or "NSPanel" for a panel.
  static std::shared_ptr<ContentWindow> Create(Size contentSize, uint32_t styleMask,
                                               std::string className = "NSWindow");
  ContentWindow(Private, Size contentSize, uint32_t styleMask, std::string className);
  ~ContentWindow() override;

  // Hides the window and takes it out of the Application.
  void Dispose();

  uint32_t Style() const { return style_; }
  WindowLevel Level() const { return level_; }
  void SetLevel(WindowLevel level) { level_ = level; }
  bool FloatingPanel() const { return floatingPanel_; }
  void SetFloatingPanel(bool floating) { floatingPanel_ = floating; }
  void SetHidesOnDeactivate(bool hides) { hidesOnDeactivate_ = hides; }
  bool HidesOnDeactivate() const { return hidesOnDeactivate_; }
  void SetWorksWhenModal(bool works) { worksWhenModal_ = works; }
  bool WorksWhenModal() const { return worksWhenModal_; }
  void SetReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
  bool ReleasedWhenClosed() const { return releasedWhenClosed_; }
  void SetDarkAppearance(bool dark) { darkAppearance_ = dark; }
  bool DarkAppearance() const { return darkAppearance_; }
  void SetTitlebarTransparent(bool transparent) { titlebarTransparent_ = transparent; }
  void SetMovableByBackground(bool movable) { movableByBackground_ = movable; }
  bool MovableByBackground() const { return movableByBackground_; }
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(Color color);

  void SetContentView(std::shared_ptr<View> view);
  View* ContentView() const { return content_.get(); }
  Size ContentSize() const { return size_; }
  void SetContentSize(Size size);
  // The top-left corner of the content on the screen.
  Point Origin() const { return origin_; }
  void SetOrigin(Point origin);
  // Horizontally centred on the screen, a third of the free height above it.
  void Center();

  void MakeKeyAndOrderFront();
  void OrderFront();
  void OrderOut();
  bool IsKey() const;
  // Posts the will-close notification, then takes the window off the screen.
  void Close();
  // The close box: Close() when the window is closable.
  void PerformClose();

  bool MakeFirstResponder(View* view);  // null: no view
  View* FirstResponder() const { return firstResponder_; }
  std::vector<View*> KeyViewLoop() const;
  void SelectNextKeyView();
  void SelectPreviousKeyView();

  // Events in content coordinates.
  void MouseDown(Point location, uint64_t modifierFlags = 0);
  void MouseUp(Point location, uint64_t modifierFlags = 0);
  void Click(Point location, uint64_t modifierFlags = 0);
  void SendKey(const KeyEvent& event);
  void SendEvent(const KeyEvent& event) override;  // key-down events go to SendKey
  int Beeps() const { return beeps_; }

  // Draws the content at `scale` device pixels per point.
  Image Render(double scale = 1);
  // Draws into a context whose device space is the content's points times scale.
  void DrawInto(cairo_t* cr, double scale);
  // The text runs of the last drawing, whichever output drew it.
  const std::vector<TextRun>& TextRuns() const { return runs_; }
  bool NeedsDisplay() const { return needsDisplay_; }
  void SetNeedsDisplay();

  std::vector<AccessibleElement> AccessibleElements() const;
  // Presses the first shown element with this label; false when none takes the press.
  bool AccessibilityPress(const std::string& label);
  // What a screen reader reads: "window: <title>", then every drawn text and element in reading
  // order (top to bottom, left to right), one per line, as the text itself or
  // "role: label[: value]". Draws first when the window needs it.
  std::string ScreenReaderText();

  Cursor CursorAt(Point location);

  // Called by the views.
  void ViewLeaving(View& view);
  void InvalidateCursorRects() { cursorRectsValid_ = false; }
  void AddCursorRect(Rect rect, Cursor cursor) { cursorRects_.emplace_back(rect, cursor); }
  void NoResponderFor(const KeyEvent& event);

 private:
  void DrawView(View& view, cairo_t* cr, DrawContext& context);
  void DrawFocusRing(cairo_t* cr, double scale);

  const uint32_t style_;
  WindowLevel level_ = WindowLevel::Normal;
  bool floatingPanel_ = false;
  bool hidesOnDeactivate_ = false;
  bool worksWhenModal_ = false;
  bool releasedWhenClosed_ = true;
  bool darkAppearance_ = false;
  bool titlebarTransparent_ = false;
  bool movableByBackground_ = false;
  Color background_ = Color::FromRgb8(236, 236, 236);

  std::shared_ptr<View> content_;
  Size size_;
  Point origin_;
  bool needsDisplay_ = true;
  View* firstResponder_ = nullptr;
  View* mouseDownView_ = nullptr;
  int beeps_ = 0;
  std::vector<TextRun> runs_;
  bool cursorRectsValid_ = false;
  std::vector<std::pair<Rect, Cursor>> cursorRects_;
};

}  // namespace AppKit
