/*
 * Checks how the flat button and the flat switch draw and respond, and how text is measured and
 * styled for the setup window. A widget test puts controls in a fresh 400 by 200 window, sends it
 * mouse or key events, renders it to an image and compares pixels and text runs with expected
 * numbers. Rendering also clears pending redraw requests, so a test that asks whether a setter
 * wants a redraw renders first. The measuring and attribute tests at the end call plain functions
 * and need no window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "appkit/ContentWindow.h"
#include "appkit/TextField.h"
#include "ui/Attrs.h"
#include "ui/GWFlatButton.h"
#include "ui/GWFlatSwitch.h"
#include "ui/MacMeasure.h"
#include "ui/tests/PixelProbe.h"

namespace Glasswing {
namespace {

using AppKit::Rect;
using AppKit::Rgba8;
using Testing::InkColor;
using Testing::Near;
using Testing::Rgb8;

// The setup window's background, (28, 28, 30).
const Rgba8 kWindowBackground = Rgb8(28, 28, 30);

class WidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new window for each test keeps focus, beeps and accessible elements apart: the switch test
    // counts exactly two beeps and one element.
    window_ = AppKit::ContentWindow::Create({400, 200}, AppKit::kTitled);
    // Must stay equal to kWindowBackground, because pixels where a control paints nothing are
    // compared with that constant.
    window_->SetBackgroundColor(AppKit::Color::FromRgb8(28, 28, 30));
  }
  void TearDown() override { window_->Dispose(); }

  // The button stays in the window until it is removed, so a test that reuses one place has to
  // take the old button out first.
  std::shared_ptr<GWFlatButton> AddButton(Rect frame, int style, const std::string& title) {
    auto button = std::make_shared<GWFlatButton>(frame);
    button->SetBordered(false);
    button->SetFlatStyle(style);
    button->SetTitle(title);
    window_->ContentView()->AddSubview(button);
    return button;
  }

  // The rectangle of the drawn text run with this text.
  Rect RunOf(const std::string& text) const {
    // The first run with equal text wins, so a title should be in the window once. Both callers
    // render beforehand, so that the runs match the current contents.
    for (const AppKit::TextRun& run : window_->TextRuns()) {
      if (run.text == text) return run.rect;
    }
    // This marks the test failed without stopping it; the caller goes on with an empty rectangle.
    ADD_FAILURE() << "no text run " << text;
    return {};
  }

  std::shared_ptr<AppKit::ContentWindow> window_;
};

TEST_F(WidgetsTest, FlatButtonFillAndTitleColoursByStyleAndState) {
  struct Case {
    int style;
    bool pressed;
    bool enabled;
    // Unfilled rows carry the window's colour as their fill, so the same pixel checks prove that
    // nothing was painted, and InkColor still gets the right background to tell the title from.
    bool filled;
    Rgba8 fill;
    Rgba8 text;
  };
  // Pressing changes the fill of styles 0 to 2 but the title of style 3. Disabling greys the title
  // and leaves the fill alone, even when pressed: style 2 keeps (72, 72, 74). Style 7 stands for a
  // number without a look of its own: no fill, light title.
  const Case cases[] = {
      {0, false, true, true, Rgb8(124, 77, 255), Rgb8(255, 255, 255)},
      {0, true, true, true, Rgb8(106, 59, 235), Rgb8(255, 255, 255)},
      {0, false, false, true, Rgb8(124, 77, 255), Rgb8(110, 110, 115)},
      {1, false, true, true, Rgb8(58, 58, 60), Rgb8(245, 245, 247)},
      {1, true, true, true, Rgb8(72, 72, 74), Rgb8(245, 245, 247)},
      {2, false, true, true, Rgb8(58, 58, 60), Rgb8(255, 69, 58)},
      {2, true, false, true, Rgb8(72, 72, 74), Rgb8(110, 110, 115)},
      {3, false, true, false, kWindowBackground, Rgb8(161, 161, 166)},
      {3, true, true, false, kWindowBackground, Rgb8(245, 245, 247)},
      {7, false, true, false, kWindowBackground, Rgb8(245, 245, 247)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + (c.pressed ? " pressed" : "") +
                 (c.enabled ? "" : " disabled"));
    // Covers x 100 to 240 and y 60 to 88, so (103, 74) is 3 in from the left at mid height and
    // (236, 64) is 4 in from the right near the top.
    const Rect frame{100, 60, 140, 28};
    auto button = AddButton(frame, c.style, "Restart");
    button->SetHighlighted(c.pressed);
    button->SetEnabled(c.enabled);
    const AppKit::Image image = window_->Render();
    // Inside the rounded corners, away from the title.
    EXPECT_TRUE(Near(image.Pixel(103, 74), c.fill))
        << ::testing::PrintToString(image.Pixel(103, 74));
    EXPECT_TRUE(Near(image.Pixel(236, 64), c.fill));
    // Outside the rounded corner the window shows.
    if (c.filled) {
      EXPECT_TRUE(Near(image.Pixel(100, 60), kWindowBackground, 40));
    }
    const Rect run = RunOf("Restart");
    EXPECT_TRUE(Near(InkColor(image, run, c.fill), c.text, 24))
        << ::testing::PrintToString(InkColor(image, run, c.fill));
    // Disclosure titles start 16 in and read from the left; the others are centred.
    if (c.style == 3) {
      EXPECT_GE(run.x, frame.x + 16);
      EXPECT_LT(run.x, frame.x + 18);
    } else {
      EXPECT_NEAR(run.Center().x, frame.Center().x, 1);
    }
    // One line, vertically centred (rounded).
    EXPECT_NEAR(run.Center().y, frame.Center().y, 1);
    // Without this the next case would draw over this button, and RunOf could find this one's
    // "Restart" instead.
    button->RemoveFromSuperview();
  }
}

TEST_F(WidgetsTest, DisclosureChevronPointsByStateAtFixedPositions) {
  // The chevron's x is fixed in the button (2.5 to 9.5) whatever the frame; its middle row is the
  // button's.
  auto button = AddButton({200, 40, 140, 24}, 3, "Advanced info");
  const Rgba8 chevron = Rgb8(161, 161, 166);
  // Takes a 2 by 2 square centred on a point given in the button's own coordinates: (7.75, 12)
  // reads from (206.75, 51). It renders on each call, so a change of state between calls is seen.
  const auto ink = [&](double x, double y) {
    const AppKit::Image image = window_->Render();
    return InkColor(image, {200 + x - 1, 40 + y - 1, 2, 2}, kWindowBackground);
  };
  // Closed, pointing right: the tip at (7.75, 12), the arms at x 4.25.
  EXPECT_TRUE(Near(ink(7.75, 12), chevron, 60));
  EXPECT_TRUE(Near(ink(4.5, 9), chevron, 60));
  // Right of the tip and above it, so it has to be empty while the chevron points right.
  EXPECT_TRUE(Near(ink(9.5, 9), kWindowBackground, 12));
  // Open, pointing down: the tip at (6, 13.75), the arms up at 2.5 and 9.5.
  button->SetDisclosureOpen(true);
  button->SetNeedsDisplay();
  EXPECT_TRUE(Near(ink(6, 13.5), chevron, 60));
  EXPECT_TRUE(Near(ink(9.2, 10.5), chevron, 60));
  // The gap between the raised arms, above the tip, stays empty.
  EXPECT_TRUE(Near(ink(7.75, 8.5), kWindowBackground, 12));
}

TEST_F(WidgetsTest, FlatButtonTitleIsCutOnOneLineAndClicks) {
  struct Target : AppKit::Responder {
    int pressed = 0;
    void Press(AppKit::View&) { ++pressed; }
  } target;
  auto button =
      AddButton({20, 20, 84, 28}, 1, "A title far longer than this button could ever hold");
  button->SetTarget(&target);
  button->SetAction(AppKit::MakeSelector(&Target::Press));
  window_->Render();
  const Rect run = RunOf(button->Title());
  // The button's right edge is 20 + 84 = 104; a title that was not cut would run past it.
  EXPECT_LE(run.MaxX(), 104);
  EXPECT_LT(run.h, 2 * 13);  // one line
  EXPECT_EQ(window_->CursorAt({30, 30}), AppKit::Cursor::PointingHand);
  window_->Click({60, 34});
  EXPECT_EQ(target.pressed, 1);
  // The flat style changes nothing until the owner redraws.
  window_->Render();
  // The render just before cleared the redraw flag, so if it were set now it could only come from
  // this setter.
  button->SetFlatStyle(0);
  EXPECT_FALSE(button->NeedsDisplay());
}

// Records what the switch tells its target, and the switch's state at that moment.
struct SwitchTarget : AppKit::Responder {
  std::vector<bool> seen;
  // The cast is unchecked, so this target may be attached to a GWFlatSwitch and nothing else.
  void Toggled(AppKit::View& sender) { seen.push_back(static_cast<GWFlatSwitch&>(sender).On()); }
};

TEST_F(WidgetsTest, SwitchDrawsTrackAndKnobByState) {
  auto sw = std::make_shared<GWFlatSwitch>();
  window_->ContentView()->AddSubview(sw);
  sw->SetFrame({300, 100, 38, 22});
  struct Case {
    bool on;
    Rgba8 track;
    double knobCentreX;  // 2 + 9 = 11 off, 38 - 2 - 9 = 27 on
  };
  for (const Case& c : {Case{false, Rgb8(84, 84, 88), 11}, Case{true, Rgb8(124, 77, 255), 27}}) {
    SCOPED_TRACE(c.on ? "on" : "off");
    sw->SetOn(c.on);
    const AppKit::Image image = window_->Render();
    // Where the knob would be in the opposite state; finding track colour there shows that the
    // knob moved.
    const double other = c.on ? 11 : 27;
    EXPECT_TRUE(Near(image.Pixel(300 + static_cast<int>(c.knobCentreX), 111), Rgb8(255, 255, 255)));
    EXPECT_TRUE(Near(image.Pixel(300 + static_cast<int>(other), 111), c.track));
    // The track's ends are round: its corner shows the window.
    EXPECT_TRUE(Near(image.Pixel(300, 100), kWindowBackground, 40));
    // Top of the track at its middle, 300 + 19, where the edge is straight and the colour is full.
    EXPECT_TRUE(Near(image.Pixel(319, 101), c.track, 4));
  }
  // Scales with the frame's height: a 60 x 30 switch has a 26-point knob.
  sw->SetFrame({300, 100, 60, 30});
  const AppKit::Image image = window_->Render();
  // The loop left the switch on, so the knob is at the right: its radius is 13 and its centre 60 -
  // 2 - 13 = 45.
  EXPECT_TRUE(Near(image.Pixel(300 + 60 - 2 - 13, 115), Rgb8(255, 255, 255)));
  // The knob spans 32 to 58, so 60 - 2 - 27 = 31 is the track just left of it.
  EXPECT_TRUE(Near(image.Pixel(300 + 60 - 2 - 27, 115), Rgb8(124, 77, 255)));
}

TEST_F(WidgetsTest, SwitchTogglesByClickSpaceAndPressThenSends) {
  SwitchTarget target;
  auto sw = std::make_shared<GWFlatSwitch>(Rect{300, 100, 38, 22});
  window_->ContentView()->AddSubview(sw);
  sw->SetTargetAction(&target, AppKit::MakeSelector(&SwitchTarget::Toggled));

  window_->MouseDown({310, 110});  // on press, not on release
  EXPECT_TRUE(sw->On());
  window_->MouseUp({310, 110});
  EXPECT_TRUE(sw->On());
  // The press also gave the switch the focus, which is how the keys below reach it.
  EXPECT_EQ(window_->FirstResponder(), sw.get());
  window_->SendKey(AppKit::KeyPress(" "));
  window_->SendKey(AppKit::KeyPress(" ", AppKit::kShiftKeyMask));  // modifiers do not matter
  window_->SendKey(AppKit::KeyPress(AppKit::kReturnCharacter));    // Return does not toggle
  window_->SendKey(AppKit::KeyPress("x"));
  EXPECT_TRUE(sw->AccessibilityPerformPress());
  // Each action saw the value it had just been given.
  EXPECT_EQ(target.seen, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(sw->On());
  EXPECT_EQ(window_->Beeps(), 2);  // Return and "x" went nowhere

  // setOn: sends nothing, and redraws only for a new value.
  window_->Render();
  // The switch is already off here, so this sets the value it has.
  sw->SetOn(false);
  EXPECT_FALSE(sw->NeedsDisplay());
  EXPECT_FALSE(window_->NeedsDisplay());
  sw->SetOn(true);
  EXPECT_TRUE(sw->NeedsDisplay());
  EXPECT_EQ(target.seen.size(), 4u);

  // Read as a check box.
  const std::vector<AppKit::AccessibleElement> elements = window_->AccessibleElements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].role, AppKit::Role::kCheckBox);
  EXPECT_EQ(elements[0].value, "1");
}

TEST_F(WidgetsTest, SwitchWithoutTargetOrActionStillFlips) {
  struct Case {
    bool withTarget;
    bool withAction;
  };
  // The pair with both parts is left out because the test above covers it; lacking either one must
  // stop the sending but not the flip.
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    SwitchTarget target;
    auto sw = std::make_shared<GWFlatSwitch>(Rect{300, 100, 38, 22});
    window_->ContentView()->AddSubview(sw);
    sw->SetTargetAction(
        c.withTarget ? &target : nullptr,
        c.withAction ? AppKit::MakeSelector(&SwitchTarget::Toggled) : AppKit::Selector());
    window_->Render();
    window_->Click({310, 110});
    EXPECT_TRUE(sw->On());
    EXPECT_TRUE(sw->NeedsDisplay());
    window_->SendKey(AppKit::KeyPress(" "));
    sw->AccessibilityPerformPress();
    // Three flips from off: the click turns it on, space off, the accessibility press on again.
    EXPECT_TRUE(sw->On());
    EXPECT_TRUE(target.seen.empty());
    sw->RemoveFromSuperview();
  }
}

TEST_F(WidgetsTest, TabReachesFieldSwitchAndButtonsInReadingOrder) {
  auto field = std::make_shared<AppKit::TextField>(Rect{20, 20, 200, 24});
  auto save = AddButton({240, 20, 64, 28}, 0, "Save");
  auto sw = std::make_shared<GWFlatSwitch>(Rect{322, 80, 38, 22});
  auto close = AddButton({300, 150, 84, 28}, 1, "Close");
  // Added after both buttons, and the field last, so the expected order can't come from the order
  // of adding. It follows position: the row at y 20 from left to right, then y 80, then y 150.
  window_->ContentView()->AddSubview(sw);
  window_->ContentView()->AddSubview(field);
  std::vector<AppKit::View*> order;
  // Four controls and five tabs: the fifth wraps round to the field.
  for (int i = 0; i < 5; ++i) {
    window_->SendKey(AppKit::KeyPress(AppKit::kTabCharacter));
    order.push_back(window_->FirstResponder());
  }
  EXPECT_EQ(order, (std::vector<AppKit::View*>{field.get(), save.get(), sw.get(), close.get(),
                                               field.get()}));
  // The key window rings its first responder with the switch's capsule.
  window_->MakeFirstResponder(sw.get());
  window_->MakeKeyAndOrderFront();
  const AppKit::Image image = window_->Render();
  // The switch starts at x 322 and its middle row is 80 + 11 = 91, so this pixel lies 2 outside
  // its left edge.
  EXPECT_GT(Testing::Distance(image.Pixel(320, 91), kWindowBackground), 60);  // beside the middle
  EXPECT_LT(Testing::Distance(image.Pixel(321, 81), kWindowBackground), 30);  // not at the corner
  window_->OrderOut();
}

TEST(MacMeasureTest, WholePointsThatFollowTheText) {
  const SetupWindow::Measure m = SetupWindow::MacMeasure();
  using SetupWindow::Font;
  const float body = m.LineHeight(Font::Body);
  EXPECT_EQ(body, std::ceil(body));
  EXPECT_GT(body, 13);
  EXPECT_GT(m.LineHeight(Font::Title), m.LineHeight(Font::Heading));
  EXPECT_GT(m.LineHeight(Font::CodeDigit), m.LineHeight(Font::Title));
  const std::string text =
      "Scan this code with the iPhone Camera or the Tidescope app. On the same Wi-Fi, this "
      "computer also shows up in the app by itself.";
  const float wide = m.height(text, Font::Body, SetupWindow::Measure::kSingleLine);
  const float narrow = m.height(text, Font::Body, 328);
  EXPECT_EQ(wide, body);
  // Two lines may come to one less than twice a rounded line: 15.2 rounds up to 16, but 30.4
  // rounds up to 31, which is 2 * 16 - 1.
  EXPECT_GE(narrow, 2 * body - 1);
  EXPECT_EQ(narrow, std::ceil(narrow));
  const float w = m.width("Streaming", Font::Caption);
  EXPECT_EQ(w, std::ceil(w));
  EXPECT_GT(m.width("Streaming · 12.5 Mbps", Font::Caption), w);
  // A semibold role is wider than the regular one of the same size.
  EXPECT_GT(m.width("Trusted iPhones", Font::BodyStrong), m.width("Trusted iPhones", Font::Body));
  // Text that is not UTF-8 measures as empty.
  EXPECT_EQ(m.width(std::string("\xff\xfe", 2), Font::Body), 0);
  // Even with no width, such text still takes the height of one line.
  EXPECT_EQ(m.height(std::string("\xff\xfe", 2), Font::Body, 300), body);
}

TEST(AttrsTest, RolesColoursAndParagraphs) {
  using SetupWindow::Font;
  struct Case {
    Font font;
    double size;
    AppKit::FontWeight weight;
    bool mono;
  };
  const Case cases[] = {{Font::Title, 20, AppKit::FontWeight::Semibold, false},
                        {Font::ButtonLabel, 13, AppKit::FontWeight::Medium, false},
                        {Font::Caption, 12, AppKit::FontWeight::Regular, false},
                        {Font::MonoValue, 12, AppKit::FontWeight::Regular, true},
                        {Font::CodeDigit, 30, AppKit::FontWeight::Semibold, true}};
  for (const Case& c : cases) {
    const AppKit::TextAttributes a =
        SetupWindow::Attrs(c.font, 0x3A45FF, true, AppKit::TextAlignment::Center);
    EXPECT_EQ(a.font.size, c.size);
    EXPECT_EQ(a.font.weight, c.weight);
    EXPECT_EQ(a.font.monospaced, c.mono);
    EXPECT_EQ(a.color, AppKit::Color::FromRgb8(255, 69, 58));  // 0xBBGGRR
    EXPECT_EQ(a.lineBreak, AppKit::LineBreak::WordWrap);
    EXPECT_EQ(a.alignment, AppKit::TextAlignment::Center);
  }
  const AppKit::TextAttributes cut =
      SetupWindow::Attrs(Font::Body, 0xFF000000u | 0x736E6E, false, AppKit::TextAlignment::Left);
  EXPECT_EQ(cut.lineBreak, AppKit::LineBreak::TruncateTail);
  EXPECT_EQ(cut.color, AppKit::Color::FromRgb8(110, 110, 115));  // the top byte is ignored
}

}  // namespace
}  // namespace Glasswing
