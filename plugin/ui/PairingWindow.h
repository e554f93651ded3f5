// The pairing panel's window pieces: the controller that owns the floating panel, its canvas
// (title, message, one box per code character, hint) and its Cancel button. Texts and geometry
// come from the pairing model (PanelModels.h); this draws them and turns the user's cancel into
// the cancel block.
//
// Cancel (the button, or Escape) and the panel's close box each call the cancel block at most
// once in all: the block is taken out before it runs. Cancel also hides the panel; the close box
// closes it by itself. The panel is only ever hidden by code, never closed, so the close box is
// the only road to WindowWillClose.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "appkit/Button.h"
#include "appkit/ContentWindow.h"
#include "appkit/View.h"
#include "ui/Attrs.h"
#include "ui/PanelModels.h"

namespace Glasswing {

// The centred text attributes of the pairing panel.
AppKit::TextAttributes PAttrs(SetupWindow::Font font, SetupWindow::Rgb color, bool wrap);

class GWPairingCanvas : public AppKit::View {
 public:
  GWPairingCanvas();

  void SetContent(SetupWindow::PairingView view, SetupWindow::PairingLayout layout);
  const SetupWindow::PairingView& Content() const { return view_; }
  const SetupWindow::PairingLayout& Layout() const { return layout_; }

  void Draw(AppKit::DrawContext& context) override;
  bool MouseDownCanMoveWindow() const override { return true; }

 private:
  SetupWindow::PairingView view_;
  SetupWindow::PairingLayout layout_;
};

class GWPairingButton : public AppKit::Button {
 public:
  void Draw(AppKit::DrawContext& context) override;
  AppKit::Rect FocusRingMaskBounds() const override { return Bounds(); }
  void DrawFocusRingMask(cairo_t* cr) const override;
};

class GWPairingWindowController : public AppKit::Responder {
 public:
  GWPairingWindowController();
  // Stops observing and takes the panel out of the application.
  ~GWPairingWindowController() override;
  GWPairingWindowController(const GWPairingWindowController&) = delete;
  GWPairingWindowController& operator=(const GWPairingWindowController&) = delete;

  // Lays the panel out for the code and the phone's name, sizes and centres it.
  void UpdateCode(const std::string& code, const std::string& phoneName);
  // Empty: none.
  void SetCancelBlock(std::function<void()> block) { onCancel_ = std::move(block); }
  bool HasCancelBlock() const { return static_cast<bool>(onCancel_); }
  void CancelPressed(AppKit::View& sender);

  AppKit::ContentWindow& Panel() const { return *panel_; }
  GWPairingCanvas& Canvas() const { return *canvas_; }
  GWPairingButton& CancelButton() const { return *cancel_; }

 private:
  void WindowWillClose();

  std::shared_ptr<AppKit::ContentWindow> panel_;
  std::shared_ptr<GWPairingCanvas> canvas_;
  std::shared_ptr<GWPairingButton> cancel_;
  std::function<void()> onCancel_;
  int closeObserver_ = 0;
};

}  // namespace Glasswing
