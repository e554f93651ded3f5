#include "Setup.h"

#include <set>

#include "LinkPolicy.h"

namespace Glasswing::Installer {

Setup::Setup(const Options& options, const SetupServices& services)
    : options_(options),
      services_(services),
      version_(services.version.empty() ? "0.0.0" : services.version),
      scheme_(services.resources / "ui") {}

void Setup::ApplicationDidFinishLaunching() {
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
  LoadStart();
}

void Setup::ComeToFront() {
  if (window_ == nullptr) return;
  window_->OrderFrontRegardless();
  window_->MakeKeyAndOrderFront();
  services_.app->Activate();
}

void Setup::LoadStart() { web_->View().Load(PageScheme::kStart, kLoadTimeout); }

bool Setup::DecidePolicyForNavigation(const std::optional<std::string>& url) {
  if (url && UrlScheme(*url) == PageScheme::kScheme) return true;
  OpenLink(url);
  return false;
}

void Setup::CreateWebViewForNavigation(const std::optional<std::string>& url) { OpenLink(url); }

void Setup::WebContentProcessDidTerminate() {
  services_.log->Write("web content process ended; reloading the page");
  LoadStart();
}

void Setup::DidReceiveScriptMessage(const WebKit::ScriptMessage& message) {
  if (std::optional<PageMessage> accepted = AcceptPageMessage(message)) Dispatch(*accepted);
}

void Setup::Dispatch(const PageMessage& message) {
  switch (message.type) {
    case PageMessageType::Ready:
      SendHello();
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
      if (!installing_) services_.app->Terminate();
      break;
    case PageMessageType::Install:
    case PageMessageType::CloseApp:
    case PageMessageType::Launch:
      // The install flow is not part of this program yet: the page's request changes nothing.
      break;
  }
}

void Setup::Post(const Json& message) {
  if (web_ == nullptr) return;
  if (std::optional<std::string> script = PageScript(message)) {
    web_->View().EvaluateJavaScript(*script);
  }
}

void Setup::SendHello() {
  hosts_ = services_.system->FindHosts();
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
  Json running = Json::array();
  std::set<std::string> names;
  for (const RunningApplication& app : services_.system->BlockingApps()) {
    std::string name = app.localizedName.value_or("Adobe app");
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
    if (IsHostId(id) && known.count(id) != 0 && seen.insert(id).second) kept.push_back(id);
  }
  return kept;
}

void Setup::OpenLink(const std::optional<std::string>& link) {
  if (link && IsAllowedLink(*link, services_.linkHost)) {
    services_.workspace->OpenURL(*link);
    return;
  }
  services_.log->Write("blocked link: " + link.value_or(""));
}

}  // namespace Glasswing::Installer
