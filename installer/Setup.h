// Setup: the installer program's application object. One window holds a web view that shows the
// installer's page (served from the bundle's "ui" folder under "setup://app/"); the page and the
// program talk only through the page protocol (PageProtocol.h). Setup is the application's, the
// window's and the web view's delegate and the page's script-message handler.
//
// Threads: everything runs on the main thread (the application's run loop); the log appends on its
// own serial queue. Nothing here locks.
//
// Ownership: Setup owns the window and the page view; the page scheme lives as long as Setup.
// Platform services (application, main queue, workspace, the machine's operations) are borrowed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AdobeHost.h"
#include "InstallResult.h"
#include "Options.h"
#include "PageProtocol.h"
#include "PageScheme.h"
#include "SetupLog.h"
#include "appkit_gtk/Shell.h"
#include "webkit/WebView.h"

namespace Glasswing::Installer {

// A running application as the machine reports it.
struct RunningApplication {
  int pid = 0;
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> iconDataURL;  // 64 x 64 PNG data URL
};

// What Setup asks of the machine.
class ISystem {
 public:
  virtual ~ISystem() = default;
  // The installed Adobe hosts, in the scan's order (runs the enable script; main thread).
  virtual std::vector<AdobeHost> FindHosts() = 0;
  // The running applications that block an install, in the system's order.
  virtual std::vector<RunningApplication> BlockingApps() = 0;
  // The host application's bundle path ("<applications>/<name>/<name>.app").
  virtual std::string AppPath(const AdobeHost& host) = 0;
  // The icon of the file at path as a data URL, none when there is no file or no icon (cached by
  // path; main thread).
  virtual std::optional<std::string> IconDataURL(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Turns the plug-ins on in the hosts (runs the enable script; on a background thread).
  virtual EnableResult Enable(const std::vector<std::string>& ids) = 0;
  // The administrator step: blocks until the prompt is answered and the root script has ended;
  // on success the per-user copies have gone to the Trash.
  virtual InstallResult InstallPlugins() = 0;
  // The normal request to quit; true when it was delivered.
  virtual bool QuitApplication(const RunningApplication& app) = 0;
  // Opens the application; none on success, else the reason.
  virtual std::optional<std::string> OpenApplication(const std::string& path) = 0;
  // Calls changed on the main thread whenever a blocking application starts or ends.
  virtual void ObserveApplications(std::function<void()> changed) = 0;
};

class DryRun;

// The page view: the web view, and whether the developer tools (inspector, context menu) are on.
class PageView final : public WebKit::IContextMenuHook {
 public:
  explicit PageView(std::unique_ptr<WebKit::IWebView> view) : view_(std::move(view)) {}
  bool dev = false;
  WebKit::IWebView& View() { return *view_; }
  // Without dev the page has no usable context menu.
  void WillOpenMenu(WebKit::IContextMenu& menu) override {
    if (!dev) menu.RemoveAllItems();
  }

 private:
  std::unique_ptr<WebKit::IWebView> view_;
};

struct SetupServices {
  AppKitGtk::IApplication* app = nullptr;
  AppKitGtk::IMainQueue* mainQueue = nullptr;
  AppKitGtk::IWorkspace* workspace = nullptr;
  ISystem* system = nullptr;
  LogFile* log = nullptr;
  // Makes the web view for the window (WebKit::IWebView::Create in the program).
  std::function<std::unique_ptr<WebKit::IWebView>(const WebKit::Configuration&, int, int)>
      makeWebView;
  std::filesystem::path resources;  // the bundle's resources folder
  std::string version;              // the Info dictionary's version, "0.0.0" when it has none
  std::string linkHost;             // the vendor's web host, lower case
  // Runs a task on a background thread (the enable step).
  std::function<void(std::function<void()>)> background;
};

class Setup final : public AppKitGtk::IApplicationDelegate,
                    public AppKitGtk::IWindowDelegate,
                    public WebKit::INavigationDelegate,
                    public WebKit::IUIDelegate,
                    public WebKit::IScriptMessageHandler,
                    public std::enable_shared_from_this<Setup> {
 public:
  static constexpr const char* kTitle = "Install Tidescope";
  static constexpr int kWidth = 760;
  static constexpr int kHeight = 540;
  static constexpr double kLoadTimeout = 60.0;
  static constexpr AppKitGtk::Color kPageBackground{14 / 255.0, 12 / 255.0, 20 / 255.0, 1.0};

  Setup(const Options& options, const SetupServices& services);
  ~Setup() override;

  const Options& options() const { return options_; }
  const std::string& version() const { return version_; }
  std::string Mode() const { return options_.update ? "update" : "install"; }
  const std::vector<AdobeHost>& hosts() const { return hosts_; }
  bool installing() const { return installing_; }
  AppKitGtk::IWindow* window() { return window_.get(); }
  PageView* web() { return web_.get(); }

  // Application life.
  void ApplicationDidFinishLaunching() override;
  bool ApplicationShouldTerminate() override { return !installing_; }
  bool ApplicationShouldTerminateAfterLastWindowClosed() override { return true; }
  bool WindowShouldClose() override { return !installing_; }
  void BuildMenu();
  void OpenWindow();
  void ComeToFront();

  // The web view's delegates.
  bool DecidePolicyForNavigation(const std::optional<std::string>& url) override;
  void CreateWebViewForNavigation(const std::optional<std::string>& url) override;
  void WebContentProcessDidTerminate() override;
  void DidReceiveScriptMessage(const WebKit::ScriptMessage& message) override;

  // The page protocol.
  void Dispatch(const PageMessage& message);
  void Post(const Json& message);
  void SendHello();
  void SendApps(bool force);
  Json RunningApps();
  std::vector<std::string> SelectedHosts(const std::vector<std::string>& ids) const;
  void OpenLink(const std::optional<std::string>& link);

  // The install flow.
  void StartInstall(const std::vector<std::string>& ids);
  void Finish(const std::vector<std::string>& ids,
              std::function<EnableResult(const std::vector<std::string>&)> enable);
  void Fail(const std::string& code, const std::string& detail);
  void Done(const std::optional<EnableResult>& result);
  void QuitApps();
  void Launch(const std::optional<std::string>& id);
  DryRun* dryRun() { return dryRun_.get(); }

  static constexpr double kInstallDelay = 0.4;
  static constexpr const char* kDryRunFailure = "The plug-ins couldn't be copied (dry run).";

 private:
  void LoadStart();
  void RunInstall(const std::vector<std::string>& ids, double scale);

  const Options options_;
  const SetupServices services_;
  const std::string version_;
  std::shared_ptr<DryRun> dryRun_;
  PageScheme scheme_;
  std::unique_ptr<AppKitGtk::IWindow> window_;
  std::unique_ptr<PageView> web_;  // destroyed first: it leaves the window it is shown in
  std::vector<AdobeHost> hosts_;
  std::optional<std::string> appsSent_;
  bool installing_ = false;
};

}  // namespace Glasswing::Installer
