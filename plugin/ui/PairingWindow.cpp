/*
 * Draws the pairing panel and handles its dismissal. The controller builds the panel, canvas and
 * button once; each UpdateCode then turns the code and phone name into a view and a layout, sizes
 * the panel from the layout and hands both to the canvas, which keeps them for later redraws.
 * Texts are measured with the fonts and alignment they are drawn with, so the computed rectangles
 * match. The button and the close box share one stored block, and whichever comes first empties
 * it.
 */
#include "ui/PairingWindow.h"

#include <cmath>

namespace Glasswing {
namespace {

using SetupWindow::Font;
using SetupWindow::Rgb;
using SetupWindow::ToRect;

// Packed with red in the lowest byte and blue in the highest: 0xF7F5F5 has red 0xF5 (245) and blue
// 0xF7 (247).
constexpr Rgb kPrimaryText = 0xF7F5F5;    // (245, 245, 247)
constexpr Rgb kSecondaryText = 0xA6A1A1;  // (161, 161, 166)
constexpr Rgb kTertiaryText = 0x736E6E;   // (110, 110, 115)
const AppKit::Color kBackground = AppKit::Color::FromRgb8(28, 28, 30);
const AppKit::Color kBoxFill = AppKit::Color::FromRgb8(44, 44, 46);
const AppKit::Color kBoxBorder = AppKit::Color::FromRgb8(58, 58, 60);
const AppKit::Color kButton = AppKit::Color::FromRgb8(58, 58, 60);
const AppKit::Color kButtonPressed = AppKit::Color::FromRgb8(72, 72, 74);

// The size until the first UpdateCode, which replaces it with the layout's.
constexpr double kPanelWidth = 380;
constexpr double kPanelHeight = 260;

// The panel's own measures: the centred attributes in the primary colour, rounded up.
SetupWindow::Measure PanelMeasure() {
  // Rounding up keeps a rectangle from being smaller than its text: a measured height of 17.2
  // becomes 18.
  SetupWindow::Measure m;
  m.height = [](const std::string& text, Font font, float width) {
    return static_cast<float>(
        std::ceil(AppKit::MeasureText(text, PAttrs(font, kPrimaryText, true), width).height));
  };
  m.width = [](const std::string& text, Font font) {
    return static_cast<float>(
        std::ceil(AppKit::MeasureText(text, PAttrs(font, kPrimaryText, false), 0).width));
  };
  return m;
}

}  // namespace

AppKit::TextAttributes PAttrs(Font font, Rgb color, bool wrap) {
  return SetupWindow::Attrs(font, color, wrap, AppKit::TextAlignment::Center);
}

// --- GWPairingCanvas ---

GWPairingCanvas::GWPairingCanvas() : View({0, 0, kPanelWidth, kPanelHeight}) {}

// Both arguments must come from the same code, since Draw pairs character i with box i.
void GWPairingCanvas::SetContent(SetupWindow::PairingView view, SetupWindow::PairingLayout layout) {
  view_ = std::move(view);
  layout_ = std::move(layout);
  SetNeedsDisplay();
}

// Empty texts are skipped, so before the first SetContent only the background is painted.
void GWPairingCanvas::Draw(AppKit::DrawContext& context) {
  context.FillRect(Bounds(), kBackground);
  if (!view_.title.empty()) {
    context.DrawText(view_.title, PAttrs(Font::Heading, kPrimaryText, false),
                     ToRect(layout_.title));
  }
  if (!view_.message.empty()) {
    AppKit::Rect r = ToRect(layout_.message);
    // The 4 extra points stay within the 20 that the layout leaves free below the message; the
    // hint has the same room above the button.
    r.h += 4;
    context.DrawText(view_.message, PAttrs(Font::Body, kSecondaryText, true), r);
  }
  const AppKit::TextAttributes digit = PAttrs(Font::CodeDigit, kPrimaryText, false);
  // Both sizes bound the loop, so a code and layout of different lengths never read past either
  // end.
  for (size_t i = 0; i < view_.code.size() && i < layout_.digits.size(); ++i) {
    const AppKit::Rect box = ToRect(layout_.digits[i]);
    // A stroke is centred on its path, so the half-point inset keeps the 1-point border inside the
    // box: a box from 34 to 78 is stroked along 34.5 and 77.5.
    const AppKit::Rect inset = box.Inset(0.5, 0.5);
    context.FillRoundedRect(inset, 10, kBoxFill);
    context.StrokeRoundedRect(inset, 10, kBoxBorder, 1);
    const std::string character = view_.code.substr(i, 1);
    const double h = AppKit::MeasureText(character, digit, 0).height;
    // Centres by measured height: a 41-point character in a 60-point box starts round(9.5) = 10
    // points down.
    context.DrawText(character, digit, {box.x, box.y + std::round((box.h - h) / 2), box.w, h});
  }
  if (!view_.hint.empty()) {
    AppKit::Rect r = ToRect(layout_.hint);
    r.h += 4;
    context.DrawText(view_.hint, PAttrs(Font::Caption, kTertiaryText, true), r);
  }
}

// --- GWPairingButton ---

void GWPairingButton::Draw(AppKit::DrawContext& context) {
  const AppKit::Rect b = Bounds();
  context.FillRoundedRect(b, 7, Highlighted() ? kButtonPressed : kButton);
  const AppKit::TextAttributes attrs = PAttrs(Font::ButtonLabel, kPrimaryText, false);
  const double h = AppKit::MeasureText(Title(), attrs, 0).height;
  context.DrawText(Title(), attrs, {0, std::round((b.h - h) / 2), b.w, h});
}

// The same corner radius as in Draw, so that the focus ring follows the visible shape.
void GWPairingButton::DrawFocusRingMask(cairo_t* cr) const {
  AppKit::DrawContext::AddRoundedRect(cr, Bounds(), 7);
}

// --- GWPairingWindowController ---

GWPairingWindowController::GWPairingWindowController() {
  panel_ = AppKit::ContentWindow::Create({kPanelWidth, kPanelHeight},
                                         AppKit::kTitled | AppKit::kClosable, "NSPanel");
  panel_->SetTitle("Tidescope");
  panel_->SetFloatingPanel(true);
  panel_->SetHidesOnDeactivate(false);
  // The controller shares ownership of the panel and still uses it after a close, in the
  // destructor at the latest, so closing must not release it.
  panel_->SetReleasedWhenClosed(false);
  panel_->SetWorksWhenModal(true);
  panel_->SetLevel(AppKit::WindowLevel::Floating);
  panel_->SetDarkAppearance(true);
  panel_->SetTitlebarTransparent(true);
  panel_->SetBackgroundColor(kBackground);
  panel_->SetMovableByBackground(true);

  canvas_ = std::make_shared<GWPairingCanvas>();
  panel_->SetContentView(canvas_);

  cancel_ = std::make_shared<GWPairingButton>();
  cancel_->SetBordered(false);
  cancel_->SetTitle(SetupWindow::ButtonTitle(SetupWindow::Button::Cancel));
  cancel_->SetTarget(this);
  cancel_->SetAction(AppKit::MakeSelector(&GWPairingWindowController::CancelPressed));
  cancel_->SetKeyEquivalent(AppKit::kEscapeCharacter);
  canvas_->AddSubview(cancel_);

  closeObserver_ = AppKit::Application::Shared().AddObserver(
      AppKit::kWindowWillCloseNotification,
      [this, panel = panel_.get()](const std::string&, const void* sender) {
        // The observer is not registered for one particular window, so the sender tells this
        // panel's closing from another's.
        if (sender == panel) WindowWillClose();
      });
}

// The observer and the button's target both hold a bare pointer to this object. Both are cut
// before Dispose, so nothing that happens while the panel goes away can call back into a
// half-destroyed controller.
GWPairingWindowController::~GWPairingWindowController() {
  AppKit::Application::Shared().RemoveObserver(closeObserver_);
  cancel_->SetTarget(nullptr);
  panel_->Dispose();
}

void GWPairingWindowController::UpdateCode(const std::string& code, const std::string& phoneName) {
  SetupWindow::PairingView view = SetupWindow::BuildPairingView(code, phoneName);
  SetupWindow::PairingLayout layout = SetupWindow::ComputePairing(view, PanelMeasure());
  panel_->SetContentSize({layout.width, layout.height});
  // Centring depends on the panel's size, so it comes after SetContentSize.
  panel_->Center();
  cancel_->SetFrame(ToRect(layout.cancel));
  canvas_->SetContent(std::move(view), std::move(layout));
}

void GWPairingWindowController::CancelPressed(AppKit::View&) {
  if (std::function<void()> block = std::move(onCancel_)) {
    // A moved-from std::function has an unspecified value. Clearing it before the call ensures
    // that a block which re-enters the controller finds nothing left to run.
    onCancel_ = nullptr;
    block();
  }
  panel_->OrderOut();
}

void GWPairingWindowController::WindowWillClose() {
  if (std::function<void()> block = std::move(onCancel_)) {
    onCancel_ = nullptr;
    block();
  }
}

}  // namespace Glasswing
