/*
 * Drives ContentWindow with made-up clicks and keys and checks what comes out: rendered pixels,
 * first responder, beeps, cursors, accessibility text and the actions that buttons and a text
 * field send. Recorder receives the actions, and Block is a view with known colour, focus and key
 * behaviour, so an expectation can be traced to one cause. Windows register with the shared
 * Application, which outlives a single test, so the fixture empties it after each one. CloseWatch
 * ties an observer's registration to a scope.
 */
#include "appkit/ContentWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/TextField.h"
#include "appkit/WindowServer.h"

namespace AppKit {
namespace {

// Every test leaves the application without windows, whatever it made.
class WindowTest : public ::testing::Test {
 protected:
  // GoogleTest runs this even after a failed ASSERT cuts a test short, so a window left open there
  // cannot show up in the next test's Windows() list.
  void TearDown() override {
    for (const auto& w : Application::Shared().Windows())
      Application::Shared().RemoveWindow(w.get());
  }
};

// Counts what its actions receive.
class Recorder : public Responder {
 public:
  // Keeps the sender's address, so tests compare it with get() of the expected view and read the
  // order of sends from the order in the vector.
  void Pressed(View& sender) { senders.push_back(&sender); }
  std::vector<View*> senders;
};

// A plain view that fills itself and can be put in the Tab loop.
class Block : public View {
 public:
  Block(Rect frame, Color color, bool keyView = false)
      : View(frame), color_(color), keyView_(keyView) {}
  void Draw(DrawContext& context) override { context.FillRect(Bounds(), color_); }
  bool AcceptsFirstResponder() const override { return keyView_; }
  // The mask covers the view's whole bounds, so the ring shows outside them; a view that is not in
  // the Tab loop gives an empty rectangle.
  Rect FocusRingMaskBounds() const override { return keyView_ ? Bounds() : Rect{}; }
  void ResetCursorRects() override { AddCursorRect(Bounds(), Cursor::PointingHand); }
  void KeyDown(const KeyEvent& event) override {
    // The key is recorded before the choice to take it, so keys also lists those handed on to the
    // base class.
    keys.push_back(event.characters);
    if (event.characters != "x") View::KeyDown(event);  // takes "x", hands on the rest
  }
  std::vector<std::string> keys;

 private:
  Color color_;
  bool keyView_;
};

// Builds a titled button wired to the target's Pressed and puts it in the window. The target goes
// in by address, so the Recorder must still exist whenever the button can be pressed.
std::shared_ptr<Button> MakeButton(ContentWindow& window, Rect frame, Recorder& target,
                                   const char* title) {
  auto button = std::make_shared<Button>(frame);
  button->SetTitle(title);
  button->SetTarget(&target);
  button->SetAction(MakeSelector(&Recorder::Pressed));
  window.ContentView()->AddSubview(button);
  return button;
}

TEST_F(WindowTest, RendersBackgroundAndViewsAtTheirFrames) {
  auto window = ContentWindow::Create({200, 100}, kTitled);
  window->SetBackgroundColor(Color::FromRgb8(28, 28, 30));
  // outer spans x 20 to 119 and y 10 to 69; inner's frame is relative to it.
  auto outer = std::make_shared<Block>(Rect{20, 10, 100, 60}, Color::FromRgb8(255, 0, 0));
  auto inner = std::make_shared<Block>(Rect{10, 10, 20, 20}, Color::FromRgb8(0, 0, 255));
  outer->AddSubview(inner);
  window->ContentView()->AddSubview(outer);
  const Image image = window->Render();
  ASSERT_EQ(image.Width(), 200);
  ASSERT_EQ(image.Height(), 100);
  EXPECT_EQ(image.Pixel(5, 5), (Rgba8{28, 28, 30, 255}));
  EXPECT_EQ(image.Pixel(25, 15), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(image.Pixel(35, 25), (Rgba8{0, 0, 255, 255}));  // inner at 20 + 10, 10 + 10
  // The last pixel inside outer: 20 + 100 - 1 and 10 + 60 - 1. One step further on both axes is
  // background, so the right and bottom edges are exclusive.
  EXPECT_EQ(image.Pixel(119, 69), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(image.Pixel(120, 70), (Rgba8{28, 28, 30, 255}));
  EXPECT_EQ(inner->FrameInWindow(), (Rect{30, 20, 20, 20}));

  // Twice the pixels at scale 2; hidden views draw nothing.
  inner->SetHidden(true);
  const Image doubled = window->Render(2);
  EXPECT_EQ(doubled.Width(), 400);
  // At scale 2 this pixel is the point (35, 25), which was inner's blue before and is now outer's
  // red.
  EXPECT_EQ(doubled.Pixel(70, 50), (Rgba8{255, 0, 0, 255}));
  EXPECT_FALSE(window->NeedsDisplay());
  inner->SetHidden(false);
  EXPECT_TRUE(window->NeedsDisplay());
}

TEST_F(WindowTest, ButtonClickPressAndDragOut) {
  auto window = ContentWindow::Create({200, 100}, kTitled);
  Recorder target;
  auto button = MakeButton(*window, {50, 30, 100, 40}, target, "Cancel");

  window->Click({60, 40});
  ASSERT_EQ(target.senders.size(), 1u);
  EXPECT_EQ(target.senders[0], button.get());

  // Highlighted while pressed; released outside, nothing is sent.
  window->MouseDown({60, 40});
  EXPECT_TRUE(button->Highlighted());
  // The release at (190, 90) is outside the button but still has to reach it, or the highlight
  // would stay on.
  window->MouseUp({190, 90});
  EXPECT_FALSE(button->Highlighted());
  EXPECT_EQ(target.senders.size(), 1u);

  // A click beside the button, or on a disabled one, sends nothing.
  window->Click({10, 10});
  button->SetEnabled(false);
  window->Click({60, 40});
  EXPECT_FALSE(button->AccessibilityPerformPress());
  EXPECT_EQ(target.senders.size(), 1u);

  // Without a target or an action, nothing either.
  button->SetEnabled(true);
  button->SetTarget(nullptr);
  window->Click({60, 40});
  EXPECT_EQ(target.senders.size(), 1u);
}

TEST_F(WindowTest, KeysGoToTheFirstResponderThenKeyEquivalentsThenABeep) {
  auto window = ContentWindow::Create({300, 100}, kTitled);
  Recorder target;
  auto cancel = MakeButton(*window, {10, 60, 80, 30}, target, "Cancel");
  cancel->SetKeyEquivalent("\x1b");
  auto ok = MakeButton(*window, {100, 60, 80, 30}, target, "OK");
  ok->SetKeyEquivalent("\r");
  auto block = std::make_shared<Block>(Rect{10, 10, 50, 30}, Color::White(), true);
  window->ContentView()->AddSubview(block);

  // With no first responder, Escape and Return go to the key equivalents.
  window->SendKey(KeyPress(kEscapeCharacter));
  window->SendKey(KeyPress(kReturnCharacter));
  ASSERT_EQ(target.senders.size(), 2u);
  EXPECT_EQ(target.senders[0], cancel.get());
  EXPECT_EQ(target.senders[1], ok.get());

  // The first responder sees the key first; what it takes stops there.
  ASSERT_TRUE(window->MakeFirstResponder(block.get()));
  window->SendKey(KeyPress("x"));
  window->SendKey(KeyPress(kEscapeCharacter));
  // Block got both keys but kept "x"; Escape went through its base KeyDown to the window's key
  // equivalents, which makes the third send after the two above.
  EXPECT_EQ(block->keys, (std::vector<std::string>{"x", "\x1b"}));
  EXPECT_EQ(target.senders.size(), 3u);  // Escape went on to Cancel
  EXPECT_EQ(window->Beeps(), 0);

  // Nobody takes "q": a beep. A hidden button's key equivalent does not count.
  window->SendKey(KeyPress("q"));
  EXPECT_EQ(window->Beeps(), 1);
  cancel->SetHidden(true);
  // Block is still first responder and hands Escape on, but with Cancel hidden nobody takes it, so
  // the beep count goes from 1 to 2.
  window->SendKey(KeyPress(kEscapeCharacter));
  EXPECT_EQ(window->Beeps(), 2);
  EXPECT_EQ(target.senders.size(), 3u);
}

TEST_F(WindowTest, TabLoopReadsTopToBottomThenLeftToRight) {
  auto window = ContentWindow::Create({300, 300}, kTitled);
  auto c = std::make_shared<Block>(Rect{10, 200, 20, 20}, Color::White(), true);
  auto b = std::make_shared<Block>(Rect{200, 10, 20, 20}, Color::White(), true);
  auto a = std::make_shared<Block>(Rect{10, 10, 20, 20}, Color::White(), true);
  auto passive = std::make_shared<Block>(Rect{100, 100, 20, 20}, Color::White(), false);
  auto hidden = std::make_shared<Block>(Rect{100, 150, 20, 20}, Color::White(), true);
  hidden->SetHidden(true);
  // Added in the order c, b, a, so the loop below cannot come from insertion order. a and b share
  // y = 10 and are told apart by x; c follows at y = 200.
  for (const auto& v : {c, b, a, passive, hidden}) window->ContentView()->AddSubview(v);

  EXPECT_EQ(window->KeyViewLoop(), (std::vector<View*>{a.get(), b.get(), c.get()}));
  const KeyEvent tab = KeyPress(kTabCharacter);
  const KeyEvent backTab = KeyPress(kTabCharacter, kShiftKeyMask);
  std::vector<View*> order;
  // No view is first responder at the start, so the first Tab enters the loop at a, and the fourth
  // wraps from c back to a.
  for (int i = 0; i < 4; ++i) {
    window->SendKey(tab);
    order.push_back(window->FirstResponder());
  }
  EXPECT_EQ(order, (std::vector<View*>{a.get(), b.get(), c.get(), a.get()}));
  window->SendKey(backTab);
  EXPECT_EQ(window->FirstResponder(), c.get());

  // A first responder that leaves the window is no longer first responder.
  c->RemoveFromSuperview();
  EXPECT_EQ(window->FirstResponder(), nullptr);
  EXPECT_FALSE(window->MakeFirstResponder(passive.get()));
  EXPECT_FALSE(window->MakeFirstResponder(c.get()));
}

TEST_F(WindowTest, FocusRingAroundTheKeyWindowsFirstResponder) {
  auto window = ContentWindow::Create({100, 100}, kTitled);
  window->SetBackgroundColor(Color::Black());
  auto block = std::make_shared<Block>(Rect{40, 40, 20, 20}, Color::White(), true);
  window->ContentView()->AddSubview(block);
  // Set before the window becomes key, so the two renders below differ through
  // MakeKeyAndOrderFront alone.
  window->MakeFirstResponder(block.get());

  // Not the key window: no ring.
  EXPECT_EQ(window->Render().Pixel(38, 50), (Rgba8{0, 0, 0, 255}));
  window->MakeKeyAndOrderFront();
  const Image image = window->Render();
  // Two points left of the view's edge at x = 40, inside the ring; x = 30, ten points out, must
  // stay black.
  const Rgba8 ring = image.Pixel(38, 50);
  EXPECT_GT(ring.b, 100);  // blue just outside the view
  EXPECT_LT(ring.r, ring.b);
  EXPECT_EQ(image.Pixel(50, 50), (Rgba8{255, 255, 255, 255}));  // the view itself untouched
  EXPECT_EQ(image.Pixel(30, 50), (Rgba8{0, 0, 0, 255}));        // beyond the ring's width
  window->OrderOut();
  EXPECT_FALSE(window->IsKey());
}

// Observes the will-close notification of one window, as a window controller does.
class CloseWatch {
 public:
  // The notification may come from another window, so the callback compares the sender. The
  // window's address is kept for that comparison and never followed, so a watch may outlive its
  // window.
  CloseWatch(const ContentWindow& window, std::function<void()> onClose)
      : token_(Application::Shared().AddObserver(kWindowWillCloseNotification,
                                                 [target = &window, onClose = std::move(onClose)](
                                                     const std::string&, const void* sender) {
                                                   if (sender == target) onClose();
                                                 })) {}
  // Without this the application would keep calling a callback whose captured locals are gone.
  ~CloseWatch() { Application::Shared().RemoveObserver(token_); }

 private:
  int token_;
};

TEST_F(WindowTest, CloseTellsObserversThenHides) {
  auto window = ContentWindow::Create({100, 100}, kTitled | kClosable);
  auto other = ContentWindow::Create({100, 100}, kTitled | kClosable);
  window->MakeKeyAndOrderFront();
  int told = 0;
  bool visibleWhenTold = false;
  {
    // The callback samples IsVisible during the notification, which proves that observers are told
    // before the window is hidden.
    CloseWatch watch(*window, [&] {
      ++told;
      visibleWhenTold = window->IsVisible();
    });
    other->Close();  // another window's notification is not this one's
    EXPECT_EQ(told, 0);
    window->PerformClose();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(visibleWhenTold);
    EXPECT_FALSE(window->IsVisible());
    EXPECT_FALSE(window->IsKey());
  }
  // A closed window can be shown again. The watch's scope has ended, so this second close leaves
  // told at 1.
  window->OrderFront();
  window->Close();
  EXPECT_EQ(told, 1);

  // Without a close box, PerformClose does nothing.
  auto plain = ContentWindow::Create({100, 100}, kTitled);
  plain->OrderFront();
  plain->PerformClose();
  EXPECT_TRUE(plain->IsVisible());
}

// An action handler may destroy the window while that window's Click is still running. Owner holds
// a strong reference and a weak one beside it; once Drop has run, the expired weak pointer proves
// that nothing else keeps the window alive. The local button is still there at that point, so a
// view must not own its window.
TEST_F(WindowTest, AnActionMayDisposeOfItsWindow) {
  struct Owner : Responder {
    std::shared_ptr<ContentWindow> window;
    std::weak_ptr<ContentWindow> watch;
    void Pressed(View&) { Drop(); }
    void Drop() {
      window->Dispose();
      window.reset();
    }
  } owner;
  owner.window = ContentWindow::Create({100, 100}, kTitled);
  owner.watch = owner.window;
  auto button = std::make_shared<Button>(Rect{0, 0, 100, 100});
  button->SetTarget(&owner);
  button->SetAction(MakeSelector(&Owner::Pressed));
  owner.window->ContentView()->AddSubview(button);
  owner.window->OrderFront();
  owner.window->Click({50, 50});
  EXPECT_TRUE(owner.watch.expired());
  EXPECT_TRUE(Application::Shared().Windows().empty());

  owner.window = ContentWindow::Create({100, 100}, kTitled | kClosable);
  owner.watch = owner.window;
  {
    // The same from inside the close notification: the window goes away while its Close is still
    // running, and the watch is removed afterwards.
    CloseWatch watch(*owner.window, [&owner] { owner.Drop(); });
    owner.window->OrderFront();
    owner.window->Close();
  }
  EXPECT_TRUE(owner.watch.expired());
}

TEST_F(WindowTest, KeyWindowIsOneAtATimeAndWindowsAreTheApplications) {
  auto a = ContentWindow::Create({100, 100}, kTitled);
  a->SetIdentifier("com.glasswing.Test");
  a->SetTitle("First");
  auto b = ContentWindow::Create({100, 100}, kTitled, "NSPanel");
  b->SetTitle("Second");
  Application& app = Application::Shared();
  // Create alone registers a window; neither has been shown yet. The list keeps creation order.
  const auto windows = app.Windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].get(), a.get());
  EXPECT_EQ(windows[1]->ClassName(), "NSPanel");
  a->MakeKeyAndOrderFront();
  b->MakeKeyAndOrderFront();
  EXPECT_FALSE(a->IsKey());
  EXPECT_TRUE(b->IsKey());
  EXPECT_EQ(app.KeyWindow().get(), b.get());
  // A key event the application delivers to the window takes the window's key road.
  auto ok = std::make_shared<Button>(Rect{0, 0, 50, 50});
  Recorder target;
  ok->SetTarget(&target);
  ok->SetAction(MakeSelector(&Recorder::Pressed));
  ok->SetKeyEquivalent(kReturnCharacter);
  b->ContentView()->AddSubview(ok);
  b->SendEvent(KeyPress(kReturnCharacter));
  EXPECT_EQ(target.senders.size(), 1u);

  WindowServer::Shared().SetScreenSize({1000, 700});
  a->SetContentSize({400, 100});
  a->Center();
  // The spare room is 1000 - 400 = 600 across and 700 - 100 = 600 down. Half of the first gives x
  // = 300, a third of the second gives y = 200.
  EXPECT_EQ(a->Origin(), (Point{300, 200}));
  a->Dispose();
  b->Dispose();
  EXPECT_TRUE(app.Windows().empty());
}

TEST_F(WindowTest, CursorRectsAndAccessibility) {
  auto window = ContentWindow::Create({300, 100}, kTitled);
  window->SetTitle("Tidescope");
  Recorder target;
  auto block = std::make_shared<Block>(Rect{200, 10, 50, 50}, Color::White());
  window->ContentView()->AddSubview(block);
  auto button = MakeButton(*window, {10, 60, 80, 30}, target, "Cancel");
  EXPECT_EQ(window->CursorAt({210, 20}), Cursor::PointingHand);
  EXPECT_EQ(window->CursorAt({150, 20}), Cursor::Arrow);
  // Moving the view is enough: the old place at (210, 20) returns to the arrow without a separate
  // call to refresh the cursor rectangles.
  block->SetFrame({100, 10, 50, 50});
  EXPECT_EQ(window->CursorAt({110, 20}), Cursor::PointingHand);
  EXPECT_EQ(window->CursorAt({210, 20}), Cursor::Arrow);

  const std::vector<AccessibleElement> elements = window->AccessibleElements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].role, Role::kButton);
  EXPECT_EQ(elements[0].label, "Cancel");
  EXPECT_EQ(elements[0].frame, (Rect{10, 60, 80, 30}));
  EXPECT_TRUE(window->AccessibilityPress("Cancel"));
  EXPECT_EQ(target.senders.size(), 1u);
  EXPECT_FALSE(window->AccessibilityPress("OK"));
  // The button's own title is read once, with the button.
  EXPECT_EQ(window->ScreenReaderText(), "window: Tidescope\nbutton: Cancel\n");
}

TEST_F(WindowTest, TextFieldEditsAndTellsItsDelegate) {
  struct Delegate : TextFieldDelegate {
    std::vector<std::string> calls;
    bool takeCancel = true;
    void TextDidChange(TextField& f) override { calls.push_back("change " + f.Text()); }
    void TextDidBeginEditing(TextField&) override { calls.push_back("begin"); }
    void TextDidEndEditing(TextField&) override { calls.push_back("end"); }
    // True means the delegate has dealt with the command and the field goes no further. Cancel
    // follows takeCancel; a newline is recorded but declined, so the field's action is sent.
    bool DoCommand(TextField&, TextCommand c) override {
      calls.push_back(c == TextCommand::Cancel ? "cancel" : "newline");
      return c == TextCommand::Cancel && takeCancel;
    }
  } delegate;
  auto window = ContentWindow::Create({300, 100}, kTitled);
  Recorder target;
  auto escape = MakeButton(*window, {200, 60, 80, 30}, target, "Close");
  escape->SetKeyEquivalent("\x1b");
  auto field = std::make_shared<TextField>(Rect{10, 10, 200, 24});
  field->SetText("Mac");
  field->SetDelegate(&delegate);
  field->SetTarget(&target);
  field->SetAction(MakeSelector(&Recorder::Pressed));
  window->ContentView()->AddSubview(field);

  window->Click({20, 20});
  EXPECT_TRUE(field->Editing());
  // The letter is two bytes in UTF-8, yet one Backspace below removes it whole: the text goes
  // Macé, MacéX, Macé, Mac.
  window->SendKey(KeyPress("é"));
  window->SendKey(KeyPress("x", kShiftKeyMask));
  window->SendKey(KeyPress(kBackspaceCharacter));
  window->SendKey(KeyPress(kBackspaceCharacter));
  EXPECT_EQ(field->Text(), "Mac");
  window->SendKey(KeyPress(kEscapeCharacter));  // the delegate takes it: Close is not pressed
  window->SendKey(KeyPress(kReturnCharacter));  // not taken: the action goes
  ASSERT_EQ(target.senders.size(), 1u);
  EXPECT_EQ(target.senders[0], field.get());
  delegate.takeCancel = false;
  window->SendKey(KeyPress(kEscapeCharacter));  // handed on: Close's key equivalent
  EXPECT_EQ(target.senders.size(), 2u);
  // Giving up first responder ends editing, which adds the final "end" to the calls.
  window->MakeFirstResponder(nullptr);
  EXPECT_FALSE(field->Editing());
  EXPECT_EQ(delegate.calls,
            (std::vector<std::string>{"begin", "change Macé", "change MacéX", "change Macé",
                                      "change Mac", "cancel", "newline", "cancel", "end"}));

  // A selectable, read-only field takes no typing.
  field->SetEditable(false);
  window->MakeFirstResponder(field.get());
  window->SendKey(KeyPress("z"));
  EXPECT_EQ(field->Text(), "Mac");
  EXPECT_EQ(field->AccessibilityRole(), Role::kStaticText);
  EXPECT_EQ(field->AccessibilityValue(), "Mac");
}

}  // namespace
}  // namespace AppKit
