/*
 * Builds a small dark floating window and lays out a message, an informative text and a row of
 * buttons in it. Begin does the layout afresh from the stored texts and titles and keeps the
 * completion. A press reaches Pressed through the button's target and action, which hides the
 * window and passes on the button's tag.
 */
#include "appkit/Alert.h"

#include <algorithm>
#include <cmath>

#include "appkit/Events.h"
#include "appkit/Text.h"

namespace AppKit {
namespace {

constexpr double kWidth = 320;
constexpr double kMargin = 20;
constexpr double kGap = 8;
constexpr double kButtonHeight = 28;
constexpr double kMinButtonWidth = 80;

const Color kBackground = Color::FromRgb8(44, 44, 46);
const Color kMessage = Color::FromRgb8(245, 245, 247);
const Color kInformative = Color::FromRgb8(161, 161, 166);

TextAttributes MessageAttrs() {
  TextAttributes a;
  a.font = {13, FontWeight::Semibold, false};
  a.color = kMessage;
  return a;
}

TextAttributes InformativeAttrs() {
  TextAttributes a;
  a.font = {11, FontWeight::Regular, false};
  a.color = kInformative;
  return a;
}

}  // namespace

// Draws the two texts; the buttons draw themselves.
class Alert::Canvas : public View {
 public:
  void Draw(DrawContext& context) override {
    context.FillRect(Bounds(), kBackground);
    if (!message.empty()) context.DrawText(message, MessageAttrs(), messageRect);
    if (!informative.empty()) context.DrawText(informative, InformativeAttrs(), informativeRect);
  }

  std::string message;
  std::string informative;
  Rect messageRect;
  Rect informativeRect;
};

Alert::Alert() {
  window_ = ContentWindow::Create({kWidth, 120}, kTitled, "NSPanel");
  window_->SetLevel(WindowLevel::Floating);
  window_->SetFloatingPanel(true);
  window_->SetReleasedWhenClosed(false);
  window_->SetWorksWhenModal(true);
  window_->SetDarkAppearance(true);
  window_->SetBackgroundColor(kBackground);
  canvas_ = std::make_shared<Canvas>();
  window_->SetContentView(canvas_);
}

// The buttons hold a plain pointer to this alert and may outlive it through Buttons(), so it is
// cleared first.
Alert::~Alert() {
  for (const auto& button : buttons_) button->SetTarget(nullptr);
  window_->Dispose();
}

// A fourth title and later ones are ignored without an error.
void Alert::AddButton(std::string title) {
  if (titles_.size() < 3) titles_.push_back(std::move(title));
}

// Stacks the parts by y from the margin. With a message 16 high and an informative text 28 high,
// the texts start at 20 and 44, the buttons at 88, and the window is 88 + 28 + 20 = 136 high.
void Alert::Begin(std::function<void(int)> completion) {
  completion_ = std::move(completion);
  const double textWidth = kWidth - 2 * kMargin;
  double y = kMargin;
  canvas_->message = message_;
  canvas_->informative = informative_;
  const double messageHeight = std::ceil(MeasureText(message_, MessageAttrs(), textWidth).height);
  canvas_->messageRect = {kMargin, y, textWidth, messageHeight};
  y += messageHeight + kGap;
  if (!informative_.empty()) {
    const double h = std::ceil(MeasureText(informative_, InformativeAttrs(), textWidth).height);
    canvas_->informativeRect = {kMargin, y, textWidth, h};
    y += h + kGap;
  }
  y += kGap;

  for (const auto& button : buttons_) button->RemoveFromSuperview();
  buttons_.clear();
  // The first button sits at the right, the others to its left.
  double right = kWidth - kMargin;
  TextAttributes label;
  for (size_t i = 0; i < titles_.size(); ++i) {
    auto button = std::make_shared<Button>();
    button->SetTitle(titles_[i]);
    button->SetTag(kFirstButton + static_cast<int>(i));
    button->SetTarget(this);
    button->SetAction(MakeSelector(&Alert::Pressed));
    // Being first wins over the title: a first button called Cancel gets Return, not Escape.
    if (i == 0) {
      button->SetKeyEquivalent(kReturnCharacter);
    } else if (titles_[i] == "Cancel") {
      button->SetKeyEquivalent(kEscapeCharacter);
    }
    const double w =
        std::max(kMinButtonWidth, std::ceil(MeasureText(titles_[i], label, 0).width) + 24);
    // Two buttons of the minimum width 80 get x = 320 - 20 - 80 = 220 and 220 - 8 - 80 = 132.
    right -= w;
    button->SetFrame({right, y, w, kButtonHeight});
    right -= kGap;
    canvas_->AddSubview(button);
    buttons_.push_back(std::move(button));
  }
  window_->SetContentSize({kWidth, y + kButtonHeight + kMargin});
  window_->Center();
  window_->MakeKeyAndOrderFront();
}

void Alert::Dismiss() {
  completion_ = nullptr;
  window_->OrderOut();
}

bool Alert::Shown() const { return window_->IsVisible(); }

void Alert::Pressed(View& sender) {
  // The completion may drop the alert: it is kept until this returns.
  const std::shared_ptr<Alert> self = shared_from_this();
  // Taken out before it runs, so a second press finds nothing to call and a completion that calls
  // Begin again keeps the new one it sets.
  std::function<void(int)> completion = std::move(completion_);
  completion_ = nullptr;
  window_->OrderOut();
  if (completion) completion(sender.Tag());
}

}  // namespace AppKit
