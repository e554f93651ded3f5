/*
 * Puts up the update panel and keeps it in step with the update checker. A request creates or
 * reuses the controller held in gPrompt; its Refresh turns the checker's status into a view and a
 * layout, sets the buttons from them and hands both to the canvas to draw. Refresh has to succeed
 * before the panel is centred or shown, since it sets the size and the button frames. Closing the
 * panel leads to WindowWillClose, which stops the timer, clears gPrompt and posts the deletion.
 */
#include "ui/UpdatePrompt.h"

#include "appkit/Application.h"
#include "appkit/Events.h"
#include "mainqueue/MainQueue.h"
#include "ui/Attrs.h"
#include "ui/MacMeasure.h"
#include "ui/SetupDialogLog.h"
#include "ui/SetupWindow.h"

namespace Glasswing {
namespace {

using SetupWindow::Font;
using SetupWindow::ToRect;

constexpr double kPanelWidth = 380;
constexpr double kPanelHeight = 240;
const AppKit::Color kBackground = AppKit::Color::FromRgb8(28, 28, 30);
const AppKit::Color kIcon = AppKit::Color::FromRgb8(124, 77, 255);
constexpr SetupWindow::Rgb kTitleText = 0xF7F5F5;
constexpr SetupWindow::Rgb kDetailText = 0xA6A1A1;
constexpr SetupWindow::Rgb kNoteText = 0x736E6E;

// The prompt (main thread only); not a static owner, see SetupWindow.cpp.
GWUpdatePromptController* gPrompt = nullptr;

// An empty text or a hidden rectangle draws nothing. The text box is 4 points taller than the
// layout's, so a 17-point line gets 21.
void DrawCentred(AppKit::DrawContext& c, const std::string& text, const SetupWindow::Rect& r,
                 Font font, SetupWindow::Rgb color) {
  if (text.empty() || !r.Shown()) return;
  c.DrawText(text, SetupWindow::Attrs(font, color, true, AppKit::TextAlignment::Center),
             {r.x, r.y, r.w, r.h + 4.0});
}

// A request while the panel is up reuses its controller: with the key unchanged Refresh rebuilds
// nothing, and the panel just comes forward.
void ShowOnMain() {
  const bool created = gPrompt == nullptr;
  if (created) gPrompt = new GWUpdatePromptController(ProcessWindowEnvironment());
  GWUpdatePromptController& prompt = *gPrompt;
  if (!prompt.Refresh(created)) {
    GW_LOG_INFO(SetupDialogLog(), "update panel: nothing to offer, not shown");
    prompt.Panel().Close();  // ends the prompt
    return;
  }
  prompt.StartTimer();
  // Centred only when new, after Refresh has sized it; an open panel stays where the user dragged
  // it.
  if (created) prompt.Panel().Center();
  // A preview gets a filled panel that neither comes forward nor activates the application.
  if (SetupWindow::GetPreview() == nullptr) {
    prompt.Panel().MakeKeyAndOrderFront();
    AppKit::Application::Shared().Activate(true);
  }
}

}  // namespace

// --- GWUpdatePromptCanvas ---

GWUpdatePromptCanvas::GWUpdatePromptCanvas() : View({0, 0, kPanelWidth, kPanelHeight}) {
  view_.primary = SetupWindow::Button::UpdateNow;
  view_.secondary = SetupWindow::Button::Later;
}

void GWUpdatePromptCanvas::SetContent(SetupWindow::UpdatePromptView view,
                                      SetupWindow::UpdatePromptLayout layout) {
  view_ = std::move(view);
  layout_ = std::move(layout);
  SetNeedsDisplay();
}

void GWUpdatePromptCanvas::Draw(AppKit::DrawContext& c) {
  c.FillRect(Bounds(), kBackground);
  const AppKit::Rect icon = ToRect(layout_.icon);
  c.FillOval(icon, kIcon);
  if (!icon.Empty()) {
    // A downward arrow onto a base line.
    cairo_t* cr = c.Cairo();
    const AppKit::Point m = icon.Center();
    AppKit::DrawContext::SetColor(cr, AppKit::Color::White());
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Offsets from the icon's centre, y growing downwards: the shaft runs from 10 above to 4
    // below, the head's arms start 6 to each side and meet at the shaft's end, and the base line
    // is 18 wide. cairo_stroke clears the path, so each part starts with its own move.
    cairo_move_to(cr, m.x, m.y - 10);
    cairo_line_to(cr, m.x, m.y + 4);
    cairo_stroke(cr);
    cairo_move_to(cr, m.x - 6, m.y - 2);
    cairo_line_to(cr, m.x, m.y + 4);
    cairo_line_to(cr, m.x + 6, m.y - 2);
    cairo_stroke(cr);
    cairo_move_to(cr, m.x - 9, m.y + 10);
    cairo_line_to(cr, m.x + 9, m.y + 10);
    cairo_stroke(cr);
  }
  DrawCentred(c, view_.title, layout_.title, Font::Heading, kTitleText);
  DrawCentred(c, view_.detail, layout_.detail, Font::Body, kDetailText);
  DrawCentred(c, view_.note, layout_.note, Font::Caption, kNoteText);
}

// --- GWUpdatePromptController ---

GWUpdatePromptController* GWUpdatePromptController::Current() { return gPrompt; }

// Resolving here too lets a caller pass a partly filled environment; the methods use env_.updates,
// env_.launcher and env_.host without checking them.
GWUpdatePromptController::GWUpdatePromptController(WindowEnvironment environment)
    : env_(environment.Resolved()) {
  panel_ = AppKit::ContentWindow::Create({kPanelWidth, kPanelHeight},
                                         AppKit::kTitled | AppKit::kClosable, "NSPanel");
  panel_->SetTitle("Tidescope");
  panel_->SetIdentifier(kIdentifier);
  panel_->SetFloatingPanel(true);
  panel_->SetLevel(AppKit::WindowLevel::Floating);
  panel_->SetHidesOnDeactivate(false);
  panel_->SetReleasedWhenClosed(false);
  panel_->SetWorksWhenModal(true);
  panel_->SetDarkAppearance(true);
  panel_->SetTitlebarTransparent(true);
  panel_->SetBackgroundColor(kBackground);
  panel_->SetMovableByBackground(true);

  canvas_ = std::make_shared<GWUpdatePromptCanvas>();
  panel_->SetContentView(canvas_);

  primary_ = std::make_shared<GWFlatButton>();
  primary_->SetFlatStyle(GWFlatButton::kAccent);
  primary_->SetTitle(SetupWindow::ButtonTitle(SetupWindow::Button::UpdateNow));
  primary_->SetKeyEquivalent(AppKit::kReturnCharacter);
  secondary_ = std::make_shared<GWFlatButton>();
  secondary_->SetFlatStyle(GWFlatButton::kNeutral);
  secondary_->SetTitle(SetupWindow::ButtonTitle(SetupWindow::Button::Later));
  secondary_->SetKeyEquivalent(AppKit::kEscapeCharacter);
  primary_->SetAction(AppKit::MakeSelector(&GWUpdatePromptController::PrimaryPressed));
  secondary_->SetAction(AppKit::MakeSelector(&GWUpdatePromptController::SecondaryPressed));
  for (GWFlatButton* b : {primary_.get(), secondary_.get()}) {
    b->SetBordered(false);
    b->SetTarget(this);
    b->SetFrame({});
    canvas_->AddSubview(b == primary_.get() ? primary_ : secondary_);
  }

  // The notification is application-wide, so the sender picks out this panel. The callback holds a
  // bare this and has to be removed before the controller goes.
  closeObserver_ = AppKit::Application::Shared().AddObserver(
      AppKit::kWindowWillCloseNotification,
      [this, panel = panel_.get()](const std::string&, const void* sender) {
        if (sender == panel) WindowWillClose();
      });
}

// After a close WindowWillClose has already dropped the timer; this also covers a controller
// destroyed with its panel open. The canvas was given the buttons too, so their bare target
// pointers are cleared in case they live longer.
GWUpdatePromptController::~GWUpdatePromptController() {
  if (timer_) timer_->Invalidate();
  AppKit::Application::Shared().RemoveObserver(closeObserver_);
  primary_->SetTarget(nullptr);
  secondary_->SetTarget(nullptr);
  panel_->Dispose();
}

bool GWUpdatePromptController::Refresh(bool force) {
  SetupWindow::Inputs inputs;
  inputs.host = static_cast<int32_t>(env_.host());
  const UpdateCheck::Status status = env_.updates->GetStatus();
  inputs.update = {status.version, status.ready, status.launched};
  // A preview's changes go in before the ready test and the key, so they count for both.
  if (const SetupWindow::Preview* preview = SetupWindow::GetPreview()) {
    if (preview->adjust != nullptr) preview->adjust(inputs);
  }
  if (!inputs.update.ready) return false;
  // Version 2.3.0 gives "2.3.0/ready", then "2.3.0/open" once the installer is launched; the
  // changed key makes the next Tick rebuild.
  const std::string key = inputs.update.version + (inputs.update.launched ? "/open" : "/ready");
  if (!force && key == shown_) return true;

  shown_ = key;
  SetupWindow::UpdatePromptView view = SetupWindow::BuildUpdatePromptView(inputs);
  SetupWindow::UpdatePromptLayout layout =
      SetupWindow::ComputeUpdatePrompt(view, SetupWindow::MacMeasure());
  primary_->SetTitle(SetupWindow::ButtonTitle(view.primary));
  secondary_->SetTitle(SetupWindow::ButtonTitle(view.secondary));
  // The content's top-left corner is the panel's origin here, so it stays where it is.
  panel_->SetContentSize({layout.width, layout.height});
  panel_->SetNeedsDisplay();
  for (const auto& [button, rect] :
       {std::pair{primary_.get(), layout.primary}, std::pair{secondary_.get(), layout.secondary}}) {
    if (rect.Shown()) {
      button->SetFrame(ToRect(rect));
      button->SetHidden(false);
    } else {
      button->SetHidden(true);
    }
  }
  // Handed over last, because the moves give away the view and layout that the titles, size and
  // frames above still read.
  canvas_->SetContent(std::move(view), std::move(layout));
  GW_LOG_INFO(SetupDialogLog(), "update panel: %{public}s", key.c_str());
  return true;
}

void GWUpdatePromptController::StartTimer() {
  if (timer_) return;
  timer_ = AppKit::Timer::ScheduleRepeating(kRefreshInterval, [this] { Tick(); });
}

void GWUpdatePromptController::Tick() {
  if (!Refresh(false)) panel_->Close();
}

void GWUpdatePromptController::PrimaryPressed(AppKit::View&) {
  // Goes by the content on show, not a fresh status, so a press does what the button's title said
  // even if the status has changed since the last Tick.
  if (canvas_->Content().installerOpen) {
    GW_LOG_INFO(SetupDialogLog(), "update panel: show installer");
    // Forced, so the panel is rebuilt from the current status even when the key is the same.
    if (!UpdateLauncher::BringInstallerToFront(*env_.launcher)) Refresh(true);
    return;
  }
  GW_LOG_INFO(SetupDialogLog(), "update panel: update now");
  if (!env_.updates->UpdateNow()) OpenSetupDialog(nullptr);  // the window shows the state
  panel_->Close();
}

void GWUpdatePromptController::SecondaryPressed(AppKit::View&) {
  GW_LOG_INFO(SetupDialogLog(), "update panel: %{public}s",
              canvas_->Content().installerOpen ? "close" : "later");
  panel_->Close();
}

void GWUpdatePromptController::WindowWillClose() {
  if (timer_) {
    timer_->Invalidate();
    timer_.reset();
  }
  AppKit::Application::Shared().RemoveObserver(closeObserver_);
  closeObserver_ = 0;
  // A controller made directly, not by ShowOnMain, is not in gPrompt and stays its maker's to
  // delete.
  if (gPrompt == this) {
    gPrompt = nullptr;
    // Tick, a button handler or ShowOnMain may still be on the stack inside Close, so the deletion
    // waits for the queue. A request before then finds gPrompt null and makes a new prompt.
    MainQueue::Main().Post([this] { delete this; });
  }
}

void ShowUpdatePrompt() {
  MainQueue::Queue& queue = MainQueue::Main();
  if (queue.IsMainThread()) {
    ShowOnMain();
  } else {
    queue.Post(&ShowOnMain);
  }
}

}  // namespace Glasswing
