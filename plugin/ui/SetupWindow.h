// The setup and status window. OpenSetupDialog opens it, or brings it forward when it is open;
// its controller, GWSetupWindowController, gathers a snapshot of the system twice a second
// (SetupWindow::Inputs), builds the window's view and layout from it (SetupView.h, SetupLayout.h)
// and moves its controls and resizes the window only when the layout's signature changed. The
// canvas draws the cards, texts and the pairing QR code (the pairing link, PairingLink.h); real
// controls sit on top: the flat buttons, the discoverable switch, the name field and the
// instance-id line. Its actions rename the computer, switch discovery on and off, forget trusted
// phones (after a confirmation), restart networking, start or fetch an update, and open the local
// network settings (on this platform: a request recorded by the workspace, AppKit/Workspace.h).
//
// Threads: the main thread only, except OpenSetupDialog, which any thread may call: off the main
// thread it posts its work to the main queue and returns at once, so a phone's control reader
// never waits for the main thread (which may itself be joining that reader, as "Restart network"
// does). Nothing here holds a lock across a call; what it reads from the hub, the control server,
// the identity and trusted-peer files and the update checker is guarded by their own locks.
//
// Ownership: at most one window exists; the process-wide current controller owns it from
// OpenSetupDialog until the window closes (close box or Close button), then lets it go once the
// close has completed (a task on the main queue). The next OpenSetupDialog builds a fresh one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Alert.h"
#include "appkit/ContentWindow.h"
#include "appkit/TextField.h"
#include "appkit/Timer.h"
#include "appkit/View.h"
#include "net/InstallIdentity.h"
#include "ui/GWFlatButton.h"
#include "ui/GWFlatSwitch.h"
#include "ui/QrCode.h"
#include "ui/SetupLayout.h"
#include "ui/SetupView.h"
#include "ui/WindowEnvironment.h"

namespace Glasswing {

class GWSetupWindowController;

// The window's content view: asks its owner to draw (nothing once the window has closed).
class GWSetupCanvas : public AppKit::View {
 public:
  explicit GWSetupCanvas(GWSetupWindowController* owner);
  void ClearOwner() { owner_ = nullptr; }
  void Draw(AppKit::DrawContext& context) override;
  bool MouseDownCanMoveWindow() const override { return true; }

 private:
  GWSetupWindowController* owner_;  // not owned
};

class GWSetupWindowController : public AppKit::Responder, public AppKit::TextFieldDelegate {
 public:
  static constexpr const char* kIdentifier = "com.glasswing.SetupDialog";
  static constexpr const char* kLocalNetworkSettings =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
  static constexpr auto kRefreshInterval = std::chrono::milliseconds(500);

  // Builds, fills, sizes and centres the window (not shown) and starts the refresh timer.
  explicit GWSetupWindowController(WindowEnvironment environment);
  ~GWSetupWindowController() override;
  GWSetupWindowController(const GWSetupWindowController&) = delete;
  GWSetupWindowController& operator=(const GWSetupWindowController&) = delete;

  // The open window's controller; null when no setup window is open.
  static GWSetupWindowController* Current();

  SetupWindow::Inputs GatherInputs();
  void RefreshStatus();
  void RebuildForgetButtons();
  void Relayout(bool force);
  void DrawCanvas(AppKit::DrawContext& context);

  // Actions (sender: the control).
  void UpdateAction(AppKit::View& sender);
  void OpenLocalNetworkSettings(AppKit::View& sender);
  void ToggleAdvanced(AppKit::View& sender);
  void RestartNetworking(AppKit::View& sender);
  void CloseWindow(AppKit::View& sender);
  void ToggleDiscoverable(AppKit::View& sender);
  void ForgetPeer(AppKit::View& sender);
  void CommitName(AppKit::View& sender);

  // The name field's delegate.
  void TextDidChange(AppKit::TextField& field) override;
  void TextDidBeginEditing(AppKit::TextField& field) override;
  void TextDidEndEditing(AppKit::TextField& field) override;
  bool DoCommand(AppKit::TextField& field, AppKit::TextCommand command) override;

  // What the window holds, for its owner and tests.
  AppKit::ContentWindow& Window() const { return *window_; }
  const SetupWindow::View& CurrentView() const { return view_; }
  const SetupWindow::Layout& CurrentLayout() const { return layout_; }
  const std::string& QrPayload() const { return qrPayload_; }
  const QrCode& Qr() const { return qr_; }
  const InstallIdentity& Identity() const { return identity_; }
  bool Advanced() const { return advanced_; }
  bool NameFocused() const { return nameFocused_; }
  AppKit::TextField& NameField() const { return *nameField_; }
  AppKit::TextField& InstanceField() const { return *instanceField_; }
  GWFlatButton& UpdateButton() const { return *updateBtn_; }
  GWFlatButton& WarnButton() const { return *warnBtn_; }
  GWFlatButton& SaveButton() const { return *saveBtn_; }
  GWFlatButton& AdvancedButton() const { return *advancedBtn_; }
  GWFlatButton& RestartButton() const { return *restartBtn_; }
  GWFlatButton& CloseButton() const { return *closeBtn_; }
  GWFlatSwitch& DiscoverSwitch() const { return *discoverSwitch_; }
  const std::vector<std::shared_ptr<GWFlatButton>>& ForgetButtons() const { return forgetBtns_; }
  // The forget confirmation while it is up, else null.
  AppKit::Alert* Confirmation() const { return confirm_.get(); }

 private:
  void WindowWillClose();
  std::shared_ptr<GWFlatButton> MakeButton(SetupWindow::Button button, int style,
                                           void (GWSetupWindowController::*action)(AppKit::View&));

  const WindowEnvironment env_;
  std::shared_ptr<AppKit::ContentWindow> window_;
  std::shared_ptr<GWSetupCanvas> canvas_;
  std::shared_ptr<AppKit::TextField> nameField_;
  std::shared_ptr<AppKit::TextField> instanceField_;
  std::shared_ptr<GWFlatButton> updateBtn_;
  std::shared_ptr<GWFlatButton> warnBtn_;
  std::shared_ptr<GWFlatButton> saveBtn_;
  std::shared_ptr<GWFlatSwitch> discoverSwitch_;
  std::shared_ptr<GWFlatButton> advancedBtn_;
  std::shared_ptr<GWFlatButton> restartBtn_;
  std::shared_ptr<GWFlatButton> closeBtn_;
  std::vector<std::shared_ptr<GWFlatButton>> forgetBtns_;
  std::vector<std::string> forgetIds_;
  SetupWindow::View view_;
  SetupWindow::Layout layout_;
  std::string layoutSig_;
  std::string peersSig_;
  std::string updateShown_;
  uint8_t netWarningFlag_ = 0;
  bool advanced_ = false;
  bool nameFocused_ = false;
  InstallIdentity identity_;
  std::string qrPayload_;
  QrCode qr_;
  std::unique_ptr<AppKit::Timer> refreshTimer_;
  std::shared_ptr<AppKit::Alert> confirm_;
  int closeObserver_ = 0;
};

// Opens the setup window, or brings it forward. The argument (the host's window) is not used.
// Any thread.
void OpenSetupDialog(void* hostWindow);

}  // namespace Glasswing
