/*
 * Runs the installer's window and answers its page. Opening the window creates the web view with
 * this object as message handler and delegate; accepted messages go through Dispatch, and replies
 * leave through Post. A "ready" fills hosts_, against which later installs and launches are
 * checked. An install goes from StartInstall to Finish, by way of RunInstall or the dry run, and
 * ends in Done or Fail, which clear installing_. Enabling runs through the background service and
 * comes back over the main queue. Callbacks hold weak pointers, so the object must be owned by a
 * shared_ptr.
 */
#include "Setup.h"

#include <set>

#include "DryRun.h"
#include "LinkPolicy.h"

namespace Glasswing::Installer {

Setup::Setup(const Options& options, const SetupServices& services)
    : options_(options),
      services_(services),
      version_(services.version.empty() ? "0.0.0" : services.version),
      scheme_(services.resources / "ui") {
  // A dry run scans once, now: before the log has started, so a failed scan's line is dropped.
  if (options_.dryRun) dryRun_ = std::make_shared<DryRun>(*services_.system, *services_.mainQueue);
}

Setup::~Setup() = default;

namespace {

// The separator goes in only once there is text, so {"a", "b"} with ", " gives "a, b" and an empty
// list gives "".
std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

}  // namespace

void Setup::ApplicationDidFinishLaunching() {
  // The log starts before the window opens, so lines written from then on have a place to go.
  services_.log->Start(options_.logURL, version_, options_);
  BuildMenu();
  OpenWindow();
}

void Setup::BuildMenu() {
  services_.app->SetMainMenu({
      {"", {{"Quit Install Tidescope", "q", AppKitGtk::MenuAction::Terminate}}},
      {"Edit",
       {{"Copy", "c", AppKitGtk::MenuAction::Copy},
        {"Select All", "a", AppKitGtk::MenuAction::SelectAll}}},
  });
}

void Setup::OpenWindow() {
  WebKit::Configuration configuration;
  // The configuration receives plain pointers to scheme_ and to this object, so both must live as
  // long as the web view uses them.
  configuration.schemes.push_back({PageScheme::kScheme, &scheme_});
  configuration.messageHandlerName = "setup";
  configuration.messageHandler = this;
  configuration.developerExtrasEnabled = options_.dev;
  web_ = std::make_unique<PageView>(services_.makeWebView(configuration, kWidth, kHeight));
  web_->dev = options_.dev;
  web_->View().SetDrawsBackground(false);
  web_->View().SetNavigationDelegate(this);
  web_->View().SetUIDelegate(this);
  web_->View().SetContextMenuHook(web_.get());

  window_ = services_.app->CreateWindow(
      {0, 0, kWidth, kHeight},
      AppKitGtk::kWindowTitled | AppKitGtk::kWindowClosable | AppKitGtk::kWindowMiniaturizable);
  window_->SetTitle(options_.update ? "Updating Tidescope to " + version_ : kTitle);
  window_->SetDarkAppearance();
  window_->SetBackgroundColor(kPageBackground);
  window_->SetContentView(&web_->View());
  window_->SetDelegate(this);
  window_->Center();
  ComeToFront();
  std::weak_ptr<Setup> weak = weak_from_this();
  // The system may keep this callback for longer than the window lives; the weak pointer makes a
  // late call do nothing.
  services_.system->ObserveApplications([weak] {
    if (auto self = weak.lock()) self->SendApps(false);
  });
  LoadStart();
}

void Setup::ComeToFront() {
  if (window_ == nullptr) return;
  window_->OrderFrontRegardless();
  window_->MakeKeyAndOrderFront();
  services_.app->Activate();
}

void Setup::LoadStart() { web_->View().Load(PageScheme::kStart, kLoadTimeout); }

// Only the page's own scheme loads in the window. Any other address goes to OpenLink, and the
// navigation is refused whether or not the link is opened.
bool Setup::DecidePolicyForNavigation(const std::optional<std::string>& url) {
  if (url && UrlScheme(*url) == PageScheme::kScheme) return true;
  OpenLink(url);
  return false;
}

// No second web view is made: a request for a new window gets the same link check as a navigation.
void Setup::CreateWebViewForNavigation(const std::optional<std::string>& url) { OpenLink(url); }

void Setup::WebContentProcessDidTerminate() {
  services_.log->Write("web content process ended; reloading the page");
  // Only the page is loaded again. installing_ keeps its value, so a reloaded page cannot start a
  // second install while one is under way.
  LoadStart();
}

void Setup::DidReceiveScriptMessage(const WebKit::ScriptMessage& message) {
  if (std::optional<PageMessage> accepted = AcceptPageMessage(message)) Dispatch(*accepted);
}

void Setup::Dispatch(const PageMessage& message) {
  switch (message.type) {
    case PageMessageType::Ready:
      SendHello();
      // Forced, because a page that was reloaded has lost its list even if the running apps are
      // the same as last sent.
      SendApps(true);
      break;
    case PageMessageType::OpenLink:
      OpenLink(message.url);
      break;
    case PageMessageType::OpenLog:
      if (std::optional<std::filesystem::path> url = services_.log->Url()) {
        services_.workspace->OpenFile(url->string());
      }
      break;
    case PageMessageType::Close:
      // Ignored during an install, so the page cannot end the program halfway through.
      if (!installing_) services_.app->Terminate();
      break;
    case PageMessageType::Install:
      StartInstall(SelectedHosts(message.hosts));
      break;
    case PageMessageType::CloseApp:
      QuitApps();
      break;
    case PageMessageType::Launch:
      Launch(message.host);
      break;
  }
}

void Setup::Post(const Json& message) {
  // A message is dropped when there is no web view or when it cannot be serialised; callers are
  // not told.
  if (web_ == nullptr) return;
  if (std::optional<std::string> script = PageScript(message)) {
    web_->View().EvaluateJavaScript(*script);
  }
}

void Setup::SendHello() {
  // Each "ready" scans again on a real run. SelectedHosts and Launch look ids up in this list, so
  // before the first "ready" they match nothing.
  hosts_ = dryRun_ ? dryRun_->hosts() : services_.system->FindHosts();
  if (options_.update) {
    std::string enabled;
    for (const AdobeHost& host : hosts_) {
      if (!host.enabled) continue;
      if (!enabled.empty()) enabled += ",";
      enabled += host.id;
    }
    services_.log->Write(
        "update: Tidescope is on in: " +
        (enabled.empty() ? "none, so the page asks which apps to turn it on in" : enabled));
  }
  Json hosts = Json::array();
  for (const AdobeHost& host : hosts_) {
    hosts.push_back(
        HostObject(host, services_.system->IconDataURL(services_.system->AppPath(host))));
  }
  Post(HelloMessage(version_, Mode(), hosts));
}

Json Setup::RunningApps() {
  if (dryRun_) return dryRun_->Running();
  Json running = Json::array();
  std::set<std::string> names;
  for (const RunningApplication& app : services_.system->BlockingApps()) {
    std::string name = app.localizedName.value_or("Adobe app");
    // Two processes with one name give a single entry. Apps without a name share "Adobe app" and
    // so also appear once.
    if (!names.insert(name).second) continue;
    running.push_back(AppObject(name, app.iconDataURL));
  }
  return running;
}

void Setup::SendApps(bool force) {
  Json running = RunningApps();
  std::string signature;
  for (const Json& app : running) {
    if (!signature.empty()) signature += "|";
    signature += app["name"].get<std::string>();
  }
  // Names joined by "|" stand for the last list sent, and an unchanged list is not sent again.
  // appsSent_ is unset before the first send, so even an empty list goes out once.
  if (!force && appsSent_ && *appsSent_ == signature) return;
  appsSent_ = signature;
  Post(AppsMessage(running));
}

std::vector<std::string> Setup::SelectedHosts(const std::vector<std::string>& ids) const {
  std::set<std::string> known;
  for (const AdobeHost& host : hosts_) known.insert(host.id);
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    // Keeps the page's order and drops unknown and repeated ids: with a1 and b2 known and valid,
    // {b2, zz, b2, a1} becomes {b2, a1}.
    if (IsHostId(id) && known.count(id) != 0 && seen.insert(id).second) kept.push_back(id);
  }
  return kept;
}

void Setup::OpenLink(const std::optional<std::string>& link) {
  // Both a missing link and one that the policy refuses end as a log line.
  if (link && IsAllowedLink(*link, services_.linkHost)) {
    services_.workspace->OpenURL(*link);
    return;
  }
  services_.log->Write("blocked link: " + link.value_or(""));
}

}  // namespace Glasswing::Installer

namespace Glasswing::Installer {

void Setup::StartInstall(const std::vector<std::string>& ids) {
  if (installing_) return;
  // Read afresh, since an app may have started after the page got its last list.
  Json running = RunningApps();
  if (!running.empty()) {
    std::vector<std::string> names;
    for (const Json& app : running) names.push_back(app["name"].get<std::string>());
    Post(ErrorMessage("appsOpen", Join(names, ", ")));
    // Sent even if unchanged, so the page has the current list next to the error.
    SendApps(true);
    return;
  }
  installing_ = true;
  services_.log->Write(Mode() +
                       ": Adobe apps to turn on: " + (ids.empty() ? "none" : Join(ids, ",")));
  // With apps to enable, the install fills the bar to 0.9 and Done supplies the rest: half way
  // shows 0.5 * 0.9 = 0.45. With none it may reach 1.0.
  const double scale = ids.empty() ? 1.0 : 0.9;
  std::weak_ptr<Setup> weak = weak_from_this();
  if (dryRun_) {
    std::shared_ptr<DryRun> dry = dryRun_;
    dryRun_->Install(
        [weak, scale](double x) {
          if (auto self = weak.lock()) self->Post(ProgressMessage(scale * x));
        },
        [weak](const std::string& step) {
          if (auto self = weak.lock()) self->Post(StepMessage(step));
        },
        [weak, ids, dry](bool ok) {
          auto self = weak.lock();
          if (!self) return;
          if (!ok) {
            self->Fail("failed", kDryRunFailure);
            return;
          }
          // Enable is called later from the background service, so the function holds its own
          // reference to the dry run and does not reach it through Setup.
          self->Finish(
              ids, [dry](const std::vector<std::string>& chosen) { return dry->Enable(chosen); });
        });
    return;
  }
  // A moment for the page to show its working state before the administrator prompt.
  services_.mainQueue->After(kInstallDelay, [weak, ids, scale] {
    if (auto self = weak.lock()) self->RunInstall(ids, scale);
  });
}

void Setup::RunInstall(const std::vector<std::string>& ids, double scale) {
  InstallResult result = services_.system->InstallPlugins();
  // Tested ahead of the general failure, so that a cancelled install is reported under its own
  // code and without detail.
  if (result.code == kInstallCancelled) {
    Fail("cancelled", "");
    return;
  }
  if (result.code != 0) {
    Fail("failed", result.detail);
    return;
  }
  // InstallPlugins reports nothing while it runs, so both steps and the progress are posted
  // together once it has succeeded.
  Post(StepMessage("plugin"));
  Post(StepMessage("controlSurface"));
  Post(ProgressMessage(scale));
  // The function captures the system pointer and not this object; the system must outlive the
  // background job.
  ISystem* system = services_.system;
  Finish(ids, [system](const std::vector<std::string>& chosen) { return system->Enable(chosen); });
}

void Setup::Finish(const std::vector<std::string>& ids,
                   std::function<EnableResult(const std::vector<std::string>&)> enable) {
  // With nothing to enable, the install is already complete, and no background job is started.
  if (ids.empty()) {
    Done(std::nullopt);
    return;
  }
  std::weak_ptr<Setup> weak = weak_from_this();
  AppKitGtk::IMainQueue* queue = services_.mainQueue;
  services_.background([weak, ids, enable = std::move(enable), queue] {
    EnableResult result = enable(ids);
    // Back on the main queue before Setup is touched. The weak pointer is locked only there, so
    // the background job never holds the object alive.
    queue->Async([weak, result] {
      auto self = weak.lock();
      if (!self) return;
      // A nonzero code leaves out the step, but Done still runs and passes the code and text to
      // the page. The plug-ins are installed by then, so this is not treated as a failed install.
      if (result.code == 0) self->Post(StepMessage("enable"));
      self->Done(result);
    });
  });
}

void Setup::Fail(const std::string& code, const std::string& detail) {
  // Cleared before the page hears of the error, so its next "install" or "close" is accepted.
  installing_ = false;
  services_.log->Write(Mode() + ": " + code);
  Post(ErrorMessage(code, detail));
}

void Setup::Done(const std::optional<EnableResult>& result) {
  installing_ = false;
  services_.log->Write(Mode() + ": done" +
                       (result ? ", enable exit " + std::to_string(result->code) : ""));
  Post(ProgressMessage(1.0));
  Post(DoneMessage(result));
}

void Setup::QuitApps() {
  if (dryRun_) {
    std::weak_ptr<Setup> weak = weak_from_this();
    dryRun_->QuitApps([weak] {
      if (auto self = weak.lock()) self->SendApps(false);
    });
    return;
  }
  // Quitting is only requested, and nothing is posted here. The page learns that an app is gone
  // when the observer set up in OpenWindow calls SendApps.
  for (const RunningApplication& app : services_.system->BlockingApps()) {
    bool asked = services_.system->QuitApplication(app);
    services_.log->Write("asking " +
                         app.localizedName.value_or(app.bundleIdentifier.value_or("?")) +
                         " to quit: " + (asked ? "true" : "false"));
  }
}

void Setup::Launch(const std::optional<std::string>& id) {
  // Points into hosts_, which is not changed in this method. It stays null during an install,
  // without an id or for an unknown id, and all three end in the refusal below.
  const AdobeHost* host = nullptr;
  if (!installing_ && id) {
    for (const AdobeHost& candidate : hosts_) {
      if (candidate.id == *id) {
        host = &candidate;
        break;
      }
    }
  }
  const std::string path = host != nullptr ? services_.system->AppPath(*host) : "";
  // The null test comes first, so the empty path is never looked up. An app removed since the scan
  // is caught by the file check.
  if (host == nullptr || !services_.system->FileExists(path)) {
    services_.log->Write("launch refused: " + id.value_or(""));
    return;
  }
  services_.log->Write("launch " + host->name);
  // A dry run makes the same checks and log entries but stops short of opening the app.
  if (dryRun_) return;
  if (std::optional<std::string> error = services_.system->OpenApplication(path)) {
    services_.log->Write("launch failed: " + *error);
  }
}

}  // namespace Glasswing::Installer
