// The update prompt: a small floating panel that offers a downloaded update ("Update now" /
// "Later"), or, while the installer is already open, brings the installer to the front ("Show
// installer" / "Close"). ShowUpdatePrompt opens it (the phone's update request does, when an
// update is ready); its controller, GWUpdatePromptController, follows UpdateCheck::GetStatus
// twice a second and rebuilds the panel only when the offered version or the installer's state
// changes (the key "<version>/ready" or "<version>/open"), and closes it once nothing is ready any
// more. Texts, button roles and geometry come from the update-prompt model (PanelModels.h).
//
// Threads: the main thread only, except ShowUpdatePrompt, which any thread may call: off the main
// thread it posts its work to the main queue and returns at once (a phone's control reader never
// waits for the main thread). "Update now" blocks the main thread while the installer starts (up
// to the launcher's time-out).
//
// Ownership: at most one prompt exists; the process-wide prompt owns its controller from its
// creation until its panel closes (either button, the close box, or nothing ready), then lets it
// go once the close has completed.
#pragma once

#include <memory>
#include <string>

#include "appkit/ContentWindow.h"
#include "appkit/Timer.h"
#include "appkit/View.h"
#include "ui/GWFlatButton.h"
#include "ui/PanelModels.h"
#include "ui/WindowEnvironment.h"

namespace Glasswing {

class GWUpdatePromptCanvas : public AppKit::View {
 public:
  GWUpdatePromptCanvas();

  void SetContent(SetupWindow::UpdatePromptView view, SetupWindow::UpdatePromptLayout layout);
  const SetupWindow::UpdatePromptView& Content() const { return view_; }
  const SetupWindow::UpdatePromptLayout& Layout() const { return layout_; }

  void Draw(AppKit::DrawContext& context) override;
  bool MouseDownCanMoveWindow() const override { return true; }

 private:
  SetupWindow::UpdatePromptView view_;
  SetupWindow::UpdatePromptLayout layout_;
};

class GWUpdatePromptController : public AppKit::Responder {
 public:
  static constexpr const char* kIdentifier = "com.glasswing.UpdatePrompt";
  static constexpr auto kRefreshInterval = std::chrono::milliseconds(500);

  explicit GWUpdatePromptController(WindowEnvironment environment);
  ~GWUpdatePromptController() override;
  GWUpdatePromptController(const GWUpdatePromptController&) = delete;
  GWUpdatePromptController& operator=(const GWUpdatePromptController&) = delete;

  // The open prompt, or null.
  static GWUpdatePromptController* Current();

  // Rebuilds the panel for the current status when forced or when its key changed; false when no
  // update is ready (nothing to offer).
  bool Refresh(bool force);
  void Tick();
  void StartTimer();
  void PrimaryPressed(AppKit::View& sender);
  void SecondaryPressed(AppKit::View& sender);

  AppKit::ContentWindow& Panel() const { return *panel_; }
  GWUpdatePromptCanvas& Canvas() const { return *canvas_; }
  GWFlatButton& PrimaryButton() const { return *primary_; }
  GWFlatButton& SecondaryButton() const { return *secondary_; }
  const std::string& Shown() const { return shown_; }

 private:
  void WindowWillClose();

  const WindowEnvironment env_;
  std::shared_ptr<AppKit::ContentWindow> panel_;
  std::shared_ptr<GWUpdatePromptCanvas> canvas_;
  std::shared_ptr<GWFlatButton> primary_;
  std::shared_ptr<GWFlatButton> secondary_;
  std::string shown_;
  std::unique_ptr<AppKit::Timer> timer_;
  int closeObserver_ = 0;
};

// Shows the update panel when an update is ready ("update panel: nothing to offer, not shown"
// otherwise). Any thread.
void ShowUpdatePrompt();

}  // namespace Glasswing
