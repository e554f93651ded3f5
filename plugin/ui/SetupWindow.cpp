/*
 * Runs the setup window's life on the main thread, from opening through refresh to deletion. Each
 * refresh goes one way: system state is gathered into an Inputs, BuildView turns it into a View,
 * the forget buttons are matched to its rows, and the layout is computed last. Three remembered
 * strings (QR payload, peer signature, layout signature) let a tick skip encoding the QR code,
 * recreating buttons and moving controls when nothing relevant changed. User actions change the
 * state first and then run the same refresh or layout step. Closing stops the callbacks first and
 * deletes the controller later, from the main queue.
 */
#include "ui/SetupWindow.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "appkit/Application.h"
#include "appkit/Workspace.h"
#include "mainqueue/MainQueue.h"
#include "net/TrustedPeers.h"
#include "ui/Attrs.h"
#include "ui/MacMeasure.h"
#include "ui/PairingLink.h"
#include "ui/PanelModels.h"
#include "ui/SetupDialogLog.h"

namespace Glasswing {
namespace {

using SetupWindow::Font;
using SetupWindow::ToRect;

// Provisional size for the window and canvas; the first Relayout, run inside the constructor,
// replaces it with the computed size.
constexpr double kInitialSize = 600;
const AppKit::Color kBackground = AppKit::Color::FromRgb8(28, 28, 30);
// Rgb keeps red in the lowest byte and blue in the highest: 0xF7F5F5 is blue 0xF7 = 247, green
// 0xF5 = 245, red 0xF5 = 245. Writing a colour here in the usual web order would swap red and
// blue.
constexpr SetupWindow::Rgb kNameText = 0xF7F5F5;      // (245, 245, 247)
constexpr SetupWindow::Rgb kInstanceText = 0x736E6E;  // (110, 110, 115)

// The current controller (main thread only). Deliberately not a static owner: a window left open
// at exit is never torn down during static destruction, when the window layer may be gone.
GWSetupWindowController* gCurrent = nullptr;

// Places a control at its layout rectangle, or hides it when the rectangle is empty.
void Place(AppKit::View& control, const SetupWindow::Rect& r) {
  if (r.Shown()) {
    control.SetFrame(ToRect(r));
    control.SetHidden(false);
  } else {
    // The old frame stays as it was; only visibility changes, and the next non-empty rectangle
    // sets both again.
    control.SetHidden(true);
  }
}

// The letters and digits of ASCII, in order; everything else is dropped.
std::string FilterName(const std::string& text) {
  // Works byte by byte, so every byte of a multi-byte UTF-8 character fails the tests and the
  // character vanishes whole: "Lab Mac 2!" gives "LabMac2" and "Zoë" gives "Zo". The result can be
  // empty, which CommitName handles.
  std::string out;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
  }
  return out;
}

SetupWindow::UpdateStatus ToWindowStatus(const UpdateCheck::Status& s) {
  // Filled by position: the order must match UpdateStatus's fields, and swapping the two bools
  // would still compile.
  return {s.version, s.ready, s.launched};
}

// Steps 2-4 of OpenSetupDialog, on the main thread.
void OpenOnMain() {
  const WindowEnvironment env = ProcessWindowEnvironment();
  env.hub->RefreshNetworkHealthSoon();
  // Remembered before the assignment below, because the focus is cleared only for a new window.
  // gCurrent is set once the constructor has returned, so Current() is still null during the first
  // refresh.
  const bool created = gCurrent == nullptr;
  if (created) gCurrent = new GWSetupWindowController(env);
  // With a preview set, the controller is built and filled but its window is neither shown nor
  // activated.
  if (SetupWindow::GetPreview() != nullptr) return;
  AppKit::ContentWindow& window = gCurrent->Window();
  window.MakeKeyAndOrderFront();
  // Takes the focus off the controls of a fresh window. A window that was already open keeps its
  // focus, so a name being typed is not interrupted by opening the dialog again.
  if (created) window.MakeFirstResponder(nullptr);
  AppKit::Application::Shared().Activate(true);
}

}  // namespace

// --- GWSetupCanvas ---

GWSetupCanvas::GWSetupCanvas(GWSetupWindowController* owner)
    : View({0, 0, kInitialSize, kInitialSize}), owner_(owner) {}

void GWSetupCanvas::Draw(AppKit::DrawContext& context) {
  // The owner is cleared as soon as the window starts to close, while the controller itself lives
  // on until its posted deletion.
  if (owner_ != nullptr) owner_->DrawCanvas(context);
}

// --- GWSetupWindowController ---

GWSetupWindowController* GWSetupWindowController::Current() { return gCurrent; }

// Needs canvas_ to exist, since the button is added to it at once. The button gets no frame here;
// Relayout places or hides it. Its target is this controller, which is why the destructor has to
// clear it.
std::shared_ptr<GWFlatButton> GWSetupWindowController::MakeButton(
    SetupWindow::Button button, int style, void (GWSetupWindowController::*action)(AppKit::View&)) {
  auto b = std::make_shared<GWFlatButton>();
  b->SetBordered(false);
  b->SetTitle(SetupWindow::ButtonTitle(button, false));
  b->SetFlatStyle(style);
  b->SetTarget(this);
  b->SetAction(AppKit::MakeSelector(action));
  canvas_->AddSubview(b);
  return b;
}

GWSetupWindowController::GWSetupWindowController(WindowEnvironment environment)
    : env_(environment.Resolved()) {
  window_ = AppKit::ContentWindow::Create(
      {kInitialSize, kInitialSize}, AppKit::kTitled | AppKit::kClosable | AppKit::kMiniaturizable);
  window_->SetTitle("Tidescope");
  window_->SetIdentifier(kIdentifier);
  // The controller holds the window through a shared_ptr and still uses it after the close, up to
  // Dispose in the destructor, so closing must not release it.
  window_->SetReleasedWhenClosed(false);
  window_->SetDarkAppearance(true);
  window_->SetTitlebarTransparent(true);
  window_->SetBackgroundColor(kBackground);
  window_->SetMovableByBackground(true);

  const SetupWindow::Preview* preview = SetupWindow::GetPreview();
  netWarningFlag_ = 0;
  advanced_ = preview != nullptr && preview->advanced;
  nameFocused_ = false;
  // Loaded before the name field and the first refresh, which both read identity_. A preview name
  // replaces only this in-memory copy.
  identity_ = LoadOrCreateInstallIdentity();
  if (preview != nullptr && !preview->name.empty()) identity_.name = preview->name;

  canvas_ = std::make_shared<GWSetupCanvas>(this);
  window_->SetContentView(canvas_);

  nameField_ = std::make_shared<AppKit::TextField>();
  nameField_->SetBordered(false);
  nameField_->SetDrawsBackground(false);
  nameField_->SetFocusRing(false);
  nameField_->SetFont(SetupWindow::Attrs(Font::Body, kNameText, false, {}).font);
  nameField_->SetTextColor(SetupWindow::ToColor(kNameText));
  nameField_->SetText(identity_.name);
  nameField_->SetPlaceholder("Letters and numbers only");
  nameField_->SetDelegate(this);
  nameField_->SetTarget(this);
  nameField_->SetAction(AppKit::MakeSelector(&GWSetupWindowController::CommitName));
  // Losing the focus does not commit the name. CommitName and DoCommand both drop the focus
  // themselves, so an action sent at that point would run CommitName a second time, or after a
  // cancel.
  nameField_->SetSendsActionOnEndEditing(false);
  canvas_->AddSubview(nameField_);

  instanceField_ = std::make_shared<AppKit::TextField>();
  instanceField_->SetEditable(false);
  instanceField_->SetSelectable(true);
  instanceField_->SetBordered(false);
  instanceField_->SetDrawsBackground(false);
  instanceField_->SetFocusRing(false);
  instanceField_->SetFont(SetupWindow::Attrs(Font::Caption, kInstanceText, false, {}).font);
  instanceField_->SetTextColor(SetupWindow::ToColor(kInstanceText));
  canvas_->AddSubview(instanceField_);

  using B = SetupWindow::Button;
  updateBtn_ =
      MakeButton(B::Download, GWFlatButton::kAccent, &GWSetupWindowController::UpdateAction);
  warnBtn_ = MakeButton(B::OpenSettings, GWFlatButton::kNeutral,
                        &GWSetupWindowController::OpenLocalNetworkSettings);
  saveBtn_ = MakeButton(B::Save, GWFlatButton::kAccent, &GWSetupWindowController::CommitName);
  advancedBtn_ = MakeButton(B::AdvancedInfo, GWFlatButton::kDisclosure,
                            &GWSetupWindowController::ToggleAdvanced);
  restartBtn_ = MakeButton(B::RestartNetwork, GWFlatButton::kNeutral,
                           &GWSetupWindowController::RestartNetworking);
  closeBtn_ = MakeButton(B::Close, GWFlatButton::kNeutral, &GWSetupWindowController::CloseWindow);
  advancedBtn_->SetDisclosureOpen(advanced_);

  discoverSwitch_ = std::make_shared<GWFlatSwitch>();
  discoverSwitch_->SetOn(LoadDiscoverable());
  discoverSwitch_->SetTargetAction(
      this, AppKit::MakeSelector(&GWSetupWindowController::ToggleDiscoverable));
  canvas_->AddSubview(discoverSwitch_);

  closeObserver_ = AppKit::Application::Shared().AddObserver(
      AppKit::kWindowWillCloseNotification,
      [this, window = window_.get()](const std::string&, const void* sender) {
        if (sender == window) WindowWillClose();
      });

  // Order matters: the refresh gives the window its real size, centring depends on that size, and
  // the timer starts only when everything it touches exists.
  RefreshStatus();
  window_->Center();
  refreshTimer_ = AppKit::Timer::ScheduleRepeating(kRefreshInterval, [this] { RefreshStatus(); });
}

// The controls are shared objects that were handed this controller as target or delegate, so each
// link is cut in case a control outlives it. The timer and the close observer go first because
// their callbacks capture this.
GWSetupWindowController::~GWSetupWindowController() {
  if (refreshTimer_) refreshTimer_->Invalidate();
  AppKit::Application::Shared().RemoveObserver(closeObserver_);
  confirm_.reset();
  canvas_->ClearOwner();
  for (const auto& b : {updateBtn_, warnBtn_, saveBtn_, advancedBtn_, restartBtn_, closeBtn_}) {
    b->SetTarget(nullptr);
  }
  for (const auto& b : forgetBtns_) b->SetTarget(nullptr);
  discoverSwitch_->SetTargetAction(nullptr, {});
  nameField_->SetDelegate(nullptr);
  nameField_->SetTarget(nullptr);
  window_->Dispose();
}

SetupWindow::Inputs GWSetupWindowController::GatherInputs() {
  SharedTransport& hub = *env_.hub;
  SetupWindow::Inputs in;
  // Asked once, so that the reported host and the trusted phones listed below belong to the same
  // one.
  const HostInfo::HostApp host = env_.host();
  in.host = static_cast<int32_t>(host);
  in.transmitActive = hub.IsAnyInstanceActive();
  in.phoneConnected = hub.Server().PeerKnown();
  in.peerIp = hub.Server().GetPeerIPString();
  in.client = hub.GetClientSettings();
  in.live = hub.GetLiveStatus();
  in.manual = hub.GetPhase6State();
  in.update = ToWindowStatus(env_.updates->GetStatus());
  in.networkFlags = hub.CurrentNetworkHealth().flags;
  for (const TrustedPeer& p : LoadTrustedPeers(host)) {
    in.peers.push_back({p.id, p.name, p.firstPaired});
  }
  // One scan feeds both the chosen address and the interface list, so the two rows cannot disagree
  // within a snapshot.
  const std::vector<SetupWindow::LocalAddr> scanned = env_.scanAddresses();
  in.localIp = SetupWindow::ChooseLocalIp(scanned, env_.routeAddress());
  in.interfaces = SetupWindow::JoinInterfaces(scanned);
  in.instanceId = identity_.id;
  if (const SetupWindow::Preview* preview = SetupWindow::GetPreview()) {
    if (!preview->instanceId.empty()) in.instanceId = preview->instanceId;
    // Runs last, so a preview can override any value gathered above.
    if (preview->adjust != nullptr) preview->adjust(in);
  }
  return in;
}

// Called by the timer, the constructor and several actions. Rebuilding the forget buttons must
// precede Relayout, which places them and relies on the signature the rebuild may have cleared.
void GWSetupWindowController::RefreshStatus() {
  const std::string payload = SetupWindow::PairingLink(identity_.id, identity_.name,
                                                       AdvertisedVpnFields(env_.vpnAddresses()));
  // The payload depends on the id, the name and the VPN fields. Encoding happens only when one of
  // them changes, so a rename reaches the QR code at the next refresh. A failed encoding is logged
  // once per payload, not twice a second.
  if (payload != qrPayload_) {
    qrPayload_ = payload;
    qr_ = QrCode::EncodeText(payload);
    if (qr_.size < 1) {
      GW_LOG_INFO(SetupDialogLog(), "QR: failed to encode payload (len=%zu)", payload.size());
    }
  }

  const SetupWindow::Inputs inputs = GatherInputs();
  view_ = SetupWindow::BuildView(inputs);

  // Logs transitions only, including the one back to no warning (flag 0).
  if (view_.warningFlag != netWarningFlag_) {
    GW_LOG_INFO(SetupDialogLog(), "network warning: %{public}s", view_.warningLogName);
    netWarningFlag_ = view_.warningFlag;
  }

  std::string notice;
  // Version and state form one key, such as "2.1/ready", so a step from available to ready is
  // logged as well as a new version. When the notice disappears the key becomes empty, and the
  // same notice would be logged again if it returned.
  if (view_.showUpdate) notice = env_.updates->GetStatus().version + "/" + view_.updateLogState;
  if (notice != updateShown_) {
    updateShown_ = notice;
    if (!notice.empty()) GW_LOG_INFO(SetupDialogLog(), "update notice: %{public}s", notice.c_str());
  }

  updateBtn_->SetTitle(SetupWindow::ButtonTitle(
      view_.updateAction == 2 ? SetupWindow::Button::UpdateNow : SetupWindow::Button::Download));
  instanceField_->SetText(view_.instanceLine);

  RebuildForgetButtons();
  Relayout(false);
}

void GWSetupWindowController::RebuildForgetButtons() {
  // One entry per phone, such as "p1|Phone|Paired 5 Mar 2026;". The same rows in the same order
  // keep the existing buttons, so a tick does not replace a button while it is being pressed.
  std::string sig;
  for (const SetupWindow::View::PeerRow& row : view_.peers) {
    sig += row.id + "|" + row.name + "|" + row.detail + ";";
  }
  if (sig == peersSig_ && forgetBtns_.size() == view_.peers.size()) return;
  peersSig_ = sig;
  for (const auto& b : forgetBtns_) {
    b->SetTarget(nullptr);
    b->RemoveFromSuperview();
  }
  forgetBtns_.clear();
  forgetIds_.clear();
  for (size_t i = 0; i < view_.peers.size(); ++i) {
    auto b = std::make_shared<GWFlatButton>();
    b->SetBordered(false);
    b->SetTitle(SetupWindow::ButtonTitle(SetupWindow::Button::Forget));
    b->SetFlatStyle(GWFlatButton::kDestructive);
    b->SetTarget(this);
    b->SetAction(AppKit::MakeSelector(&GWSetupWindowController::ForgetPeer));
    // The tag is the index into forgetIds_, which is filled in step with forgetBtns_; ForgetPeer
    // depends on that match.
    b->SetTag(static_cast<int>(i));
    canvas_->AddSubview(b);
    forgetBtns_.push_back(std::move(b));
    forgetIds_.push_back(view_.peers[i].id);
  }
  // New buttons have no frame yet. An empty signature never equals a computed one, so the next
  // Relayout is certain to place them.
  layoutSig_.clear();
}

// The layout is recomputed on every call, since the canvas draws from it, but controls move only
// when the signature differs or force is set. For example 480 by 720, an update with action 2, no
// warning, two phones, details closed, no warning card and the pairing card at 96 gives
// "480|720|12|00|2|0|0|96". A layout change that leaves all of these values alone needs its own
// entry here, or the controls stay behind.
void GWSetupWindowController::Relayout(bool force) {
  layout_ = SetupWindow::Compute(view_, advanced_, SetupWindow::MacMeasure());
  char sig[256];
  std::snprintf(sig, sizeof sig, "%.0f|%.0f|%d%d|%d%d|%zu|%d|%.0f|%.0f",
                static_cast<double>(layout_.width), static_cast<double>(layout_.height),
                view_.showUpdate ? 1 : 0, view_.updateAction, view_.showWarning ? 1 : 0,
                view_.warnAction, view_.peers.size(), advanced_ ? 1 : 0,
                static_cast<double>(layout_.warnCard.h), static_cast<double>(layout_.pairCard.y));
  if (force || sig != layoutSig_) {
    layoutSig_ = sig;
    // The content's top-left corner is the window's origin here, so it stays where it is.
    window_->SetContentSize({layout_.width, layout_.height});
    window_->SetNeedsDisplay();

    Place(*updateBtn_, layout_.updateButton);
    Place(*warnBtn_, layout_.warnButton);
    Place(*saveBtn_, layout_.saveButton);
    Place(*discoverSwitch_, layout_.discoverSwitch);
    for (size_t i = 0; i < forgetBtns_.size(); ++i) {
      Place(*forgetBtns_[i],
            i < layout_.peers.size() ? layout_.peers[i].forget : SetupWindow::Rect{});
    }
    Place(*advancedBtn_, layout_.advancedToggle);
    Place(*restartBtn_, layout_.advanced ? layout_.restartButton : SetupWindow::Rect{});
    Place(*closeBtn_, layout_.closeButton);

    const AppKit::FontMetrics m = AppKit::MetricsOf(nameField_->GetFont());
    // The descender is negative, as in AppKit, so subtracting it adds its depth: 12 - (-3) + 0 =
    // 15.
    const float lh = std::ceil(static_cast<float>(m.ascender - m.descender + m.leading));
    const SetupWindow::Rect& nf = layout_.nameField;
    // Centres one text line in the drawn box with 8 units of padding on each side: a box 32 high
    // with a line of 16 puts the field 8 below its top.
    nameField_->SetFrame({nf.x + 8, nf.y + SetupWindow::Nearest((nf.h - lh) / 2), nf.w - 16.0, lh});
    nameField_->SetHidden(!nf.Shown());
    const SetupWindow::Rect& in = layout_.instance;
    instanceField_->SetFrame({in.x - 2.0, in.y, in.w + 4.0, in.h});
    instanceField_->SetHidden(!in.Shown());
  }
  canvas_->SetNeedsDisplay();
}

// --- actions ---

void GWSetupWindowController::UpdateAction(AppKit::View&) {
  if (view_.updateAction == 2) {
    env_.updates->UpdateNow();  // the next status shows how it went
    RefreshStatus();
    return;
  }
  const std::string url = "https://" + env_.webHost + "/download";
  GW_LOG_INFO(SetupDialogLog(), "opening the download page %{public}s", url.c_str());
  AppKit::Workspace::Shared().OpenURL(url);
}

void GWSetupWindowController::OpenLocalNetworkSettings(AppKit::View&) {
  GW_LOG_INFO(SetupDialogLog(), "opening the local network settings %{public}s",
              kLocalNetworkSettings);
  AppKit::Workspace::Shared().OpenURL(kLocalNetworkSettings);
}

void GWSetupWindowController::ToggleAdvanced(AppKit::View&) {
  advanced_ = !advanced_;
  advancedBtn_->SetDisclosureOpen(advanced_);
  advancedBtn_->SetNeedsDisplay();
  // No force needed: advanced_ is part of the layout signature, so the toggle itself triggers the
  // move.
  Relayout(false);
}

void GWSetupWindowController::RestartNetworking(AppKit::View&) {
  GW_LOG_INFO(SetupDialogLog(), "restart networking requested");
  env_.hub->RestartNetworking();
}

// Takes the same path as the close box, so the cleanup in WindowWillClose runs for both.
void GWSetupWindowController::CloseWindow(AppKit::View&) { window_->PerformClose(); }

void GWSetupWindowController::ToggleDiscoverable(AppKit::View&) {
  const bool on = discoverSwitch_->On();
  // Stored as well as applied, because the next window reads its switch position from
  // LoadDiscoverable.
  SaveDiscoverable(on);
  GW_LOG_INFO(SetupDialogLog(), "discoverable toggled -> %d", on ? 1 : 0);
  env_.hub->Server().SetDiscoverable(on);
}

void GWSetupWindowController::ForgetPeer(AppKit::View& sender) {
  const int tag = sender.Tag();
  // Guards the index against a tag that no longer has an entry in forgetIds_.
  if (tag < 0 || static_cast<size_t>(tag) >= forgetIds_.size()) return;
  if (confirm_) {  // one question at a time
    confirm_->Window().MakeKeyAndOrderFront();
    return;
  }
  // Copied, and captured by value below, because refreshes go on while the question is up and may
  // renumber the rows. With phones a, b, c and tag 1, losing a would make index 1 mean c instead
  // of b.
  const std::string id = forgetIds_[static_cast<size_t>(tag)];
  confirm_ = AppKit::Alert::Create();
  confirm_->SetMessageText(SetupWindow::ForgetConfirmTitle());
  confirm_->SetInformativeText(SetupWindow::ForgetConfirmBody());
  // Forget must be added first: the handler recognises consent by kFirstButton.
  confirm_->AddButton(SetupWindow::ButtonTitle(SetupWindow::Button::Forget));
  confirm_->AddButton(SetupWindow::ButtonTitle(SetupWindow::Button::Cancel));
  confirm_->Begin([this, id](int response) {
    // Cleared for either answer, otherwise ForgetPeer would keep bringing up the finished
    // question.
    confirm_.reset();
    if (response != AppKit::Alert::kFirstButton) return;
    RemoveTrustedPeer(id, env_.host());
    GW_LOG_INFO(SetupDialogLog(), "unpaired peer %{public}s", id.c_str());
    RefreshStatus();
  });
}

// Runs for the Save button and for the field's own action. An unchanged name is not saved or
// advertised again, and an empty result puts the current name back. identity_ changes before
// RefreshStatus, so the pairing link already carries the new name.
void GWSetupWindowController::CommitName(AppKit::View&) {
  const std::string name = FilterName(nameField_->Text());
  nameField_->SetText(name);
  if (!name.empty() && name != identity_.name) {
    identity_.name = name;
    UpdateInstallName(name);
    GW_LOG_INFO(SetupDialogLog(), "display name updated to %{public}s", name.c_str());
    // The phones that browse for this computer see the new name too.
    env_.hub->Server().RefreshAdvertisedIdentity();
  } else if (name.empty()) {
    nameField_->SetText(identity_.name);
  }
  window_->MakeFirstResponder(nullptr);
  RefreshStatus();
}

void GWSetupWindowController::TextDidChange(AppKit::TextField& field) {
  if (&field != nameField_.get()) return;
  const std::string filtered = FilterName(field.Text());
  // Written back only when something was dropped, so ordinary typing is left undisturbed.
  if (filtered != field.Text()) field.SetText(filtered);
}

void GWSetupWindowController::TextDidBeginEditing(AppKit::TextField& field) {
  if (&field != nameField_.get()) return;
  nameFocused_ = true;
  // Without this the change of focus would show only at the next refresh, up to half a second
  // later.
  canvas_->SetNeedsDisplay();
}

void GWSetupWindowController::TextDidEndEditing(AppKit::TextField& field) {
  if (&field != nameField_.get()) return;
  nameFocused_ = false;
  canvas_->SetNeedsDisplay();
}

bool GWSetupWindowController::DoCommand(AppKit::TextField& field, AppKit::TextCommand command) {
  if (&field != nameField_.get() || command != AppKit::TextCommand::Cancel) return false;
  // The text is restored before the focus is dropped, so the abandoned edit is gone when editing
  // ends. Returning true marks the command as handled; other commands and other fields get false.
  field.SetText(identity_.name);
  window_->MakeFirstResponder(nullptr);
  return true;
}

void GWSetupWindowController::WindowWillClose() {
  if (refreshTimer_) {
    refreshTimer_->Invalidate();
    refreshTimer_.reset();
  }
  AppKit::Application::Shared().RemoveObserver(closeObserver_);
  closeObserver_ = 0;
  canvas_->ClearOwner();
  if (confirm_) confirm_->Dismiss();
  // Cleared at once, so an OpenSetupDialog arriving before the deletion builds a new window
  // instead of reviving this one. The test also keeps the deletion from being posted twice, and
  // leaves a controller that is not the current one to whoever created it.
  if (gCurrent == this) {
    gCurrent = nullptr;
    // Let go once the close has completed: our caller is still closing the window.
    MainQueue::Main().Post([this] { delete this; });
  }
}

// --- OpenSetupDialog ---

void OpenSetupDialog(void* /*hostWindow*/) {
  MainQueue::Queue& queue = MainQueue::Main();
  if (queue.IsMainThread()) {
    OpenOnMain();
  } else {
    // Only queued here: when the call returns, Current() may still be null.
    queue.Post(&OpenOnMain);
  }
}

}  // namespace Glasswing
