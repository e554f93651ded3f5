// Stand-ins for the application, window, web view, main queue, workspace and machine, recording
// what Setup asks of them, so Setup's rules are tested without a display. The main queue runs
// tasks only when the test advances its clock.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Setup.h"

namespace Glasswing::Installer::Testing {

// Loads no page and runs no script: each call is stored in a public field. Navigation or message
// events therefore happen only when a test calls the stored delegate, or the handler, itself.
class FakeWebView final : public WebKit::IWebView {
 public:
  explicit FakeWebView(const WebKit::Configuration& configuration) : configuration(configuration) {}
  void SetNavigationDelegate(WebKit::INavigationDelegate* delegate) override {
    navigation = delegate;
  }
  void SetUIDelegate(WebKit::IUIDelegate* delegate) override { ui = delegate; }
  void SetContextMenuHook(WebKit::IContextMenuHook* hook) override { menuHook = hook; }
  void SetDrawsBackground(bool draws) override { drawsBackground = draws; }
  void Load(const std::string& url, double timeout) override {
    loads.push_back(url);
    loadTimeout = timeout;
  }
  void EvaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
  // The completion callback is dropped without being called, so code that waits for a script's
  // result does not continue under this fake.
  void EvaluateJavaScript(const std::string& script,
                          std::function<void(std::optional<std::string>)>) override {
    scripts.push_back(script);
  }
  void ExecuteEditingCommand(WebKit::EditingCommand) override {}
  bool DeveloperExtrasEnabled() const override { return configuration.developerExtrasEnabled; }
  void* NativeWidget() override { return nullptr; }

  // The messages handed to the page, parsed back from the scripts.
  std::vector<Json> Messages() const {
    std::vector<Json> out;
    const std::string prefix = "window.setupProtocol.receive(";
    for (const std::string& script : scripts) {
      // Other scripts are skipped. From window.setupProtocol.receive({"type":"x"}) the prefix and
      // the final bracket are cut, leaving {"type":"x"} to parse. An empty script fails the prefix
      // test first, so back() is not reached for it.
      if (script.rfind(prefix, 0) != 0 || script.back() != ')') continue;
      out.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
    }
    return out;
  }
  // Gives the message types in posting order, so a test can compare a whole exchange with one
  // list. Each message needs a "type" that is a string.
  std::vector<std::string> Types() const {
    std::vector<std::string> out;
    for (const Json& message : Messages()) out.push_back(message["type"].get<std::string>());
    return out;
  }

  WebKit::Configuration configuration;
  WebKit::INavigationDelegate* navigation = nullptr;
  WebKit::IUIDelegate* ui = nullptr;
  WebKit::IContextMenuHook* menuHook = nullptr;
  bool drawsBackground = true;
  std::vector<std::string> loads;
  double loadTimeout = 0;
  std::vector<std::string> scripts;
};

class FakeWindow final : public AppKitGtk::IWindow {
 public:
  void SetTitle(const std::string& text) override { title = text; }
  std::string Title() const override { return title; }
  void SetDarkAppearance() override { dark = true; }
  void SetBackgroundColor(const AppKitGtk::Color& color) override { background = color; }
  void SetContentView(WebKit::IWebView* view) override { content = view; }
  void SetDelegate(AppKitGtk::IWindowDelegate* d) override { delegate = d; }
  void Center() override { centred = true; }
  void OrderFrontRegardless() override { ++fronted; }
  void MakeKeyAndOrderFront() override { ++keyed; }
  // Asks the delegate before closing, so Setup's refusal during an install shows as false with
  // closed unchanged. Without a delegate the window closes.
  bool PerformClose() override {
    if (delegate != nullptr && !delegate->WindowShouldClose()) return false;
    closed = true;
    return true;
  }

  std::string title;
  bool dark = false;
  AppKitGtk::Color background;
  WebKit::IWebView* content = nullptr;
  AppKitGtk::IWindowDelegate* delegate = nullptr;
  bool centred = false;
  int fronted = 0;
  int keyed = 0;
  bool closed = false;
};

// Serves as both application and main queue, as the real application object does in main, so one
// clock drives everything Setup schedules.
class FakeApp final : public AppKitGtk::IApplication, public AppKitGtk::IMainQueue {
 public:
  void SetMainMenu(const std::vector<AppKitGtk::Menu>& m) override { menus = m; }
  std::vector<AppKitGtk::Menu> MainMenu() const override { return menus; }
  // Counts requests and granted requests apart: a quit refused during an install raises
  // terminateRequests but not terminated. The test process itself goes on running.
  void Terminate() override {
    ++terminateRequests;
    if (delegate == nullptr || delegate->ApplicationShouldTerminate()) ++terminated;
  }
  void Activate() override { ++activated; }
  std::unique_ptr<AppKitGtk::IWindow> CreateWindow(const AppKitGtk::Rect& content,
                                                   unsigned s) override {
    rect = content;
    style = s;
    auto made = std::make_unique<FakeWindow>();
    // A borrowed pointer: the caller owns the window, so this is valid only while the caller keeps
    // it. A second call makes it point to the newer window.
    window = made.get();
    return made;
  }
  // Does not run the task inline. Even with no delay it waits for the test to call Advance, and
  // Advance(0) is enough.
  void Async(std::function<void()> task) override { After(0, std::move(task)); }
  void After(double seconds, std::function<void()> task) override {
    // The key is the absolute due time. A multimap keeps equal keys in insertion order, so tasks
    // due at the same moment run first in, first out.
    tasks.emplace(now + seconds, std::move(task));
  }
  double Now() const override { return now; }
  // Runs every task due by now + seconds, in time order (tasks they queue included).
  void Advance(double seconds) {
    const double until = now + seconds;
    // The small margin absorbs rounding: after Advance(0.7) and Advance(0.1) the sum is just under
    // 0.8, yet a task due at 0.8 must run.
    while (!tasks.empty() && tasks.begin()->first <= until + 1e-9) {
      auto first = tasks.begin();
      // The clock moves to the task's own due time first, so delays it asks for count from there.
      // In Advance(1), a task at 0.4 that queues another 0.4 later gets it run at 0.8, within the
      // same call.
      now = first->first;
      std::function<void()> task = std::move(first->second);
      // Removed before it runs, because the task may add to the map or call Advance again and must
      // not be found there a second time.
      tasks.erase(first);
      task();
    }
    now = until;
  }

  AppKitGtk::IApplicationDelegate* delegate = nullptr;
  std::vector<AppKitGtk::Menu> menus;
  int terminateRequests = 0;
  int terminated = 0;
  int activated = 0;
  AppKitGtk::Rect rect;
  unsigned style = 0;
  FakeWindow* window = nullptr;
  double now = 0;
  std::multimap<double, std::function<void()>> tasks;
};

// Reports success for everything and opens nothing; tests read the requested addresses and paths
// from the two lists.
class FakeWorkspace final : public AppKitGtk::IWorkspace {
 public:
  bool OpenURL(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
  bool OpenFile(const std::string& path) override {
    files.push_back(path);
    return true;
  }
  std::vector<std::string> urls;
  std::vector<std::string> files;
};

// Plays the machine with answers the test sets beforehand in the public fields, and records the
// requests made. Every call returns at once, including those that block in the real system.
class FakeSystem : public ISystem {
 public:
  std::vector<AdobeHost> FindHosts() override {
    ++scans;
    return hosts;
  }
  std::vector<RunningApplication> BlockingApps() override { return running; }
  std::string AppPath(const AdobeHost& host) override {
    // Follows the layout ISystem promises: a host named "P" gives "/Applications/P/P.app". Tests
    // need this path as the key for icons and existing.
    return "/Applications/" + host.name + "/" + host.name + ".app";
  }
  std::optional<std::string> IconDataURL(const std::string& path) override {
    auto it = icons.find(path);
    if (it == icons.end()) return std::nullopt;
    return it->second;
  }

  bool FileExists(const std::string& path) override { return existing.count(path) != 0; }
  EnableResult Enable(const std::vector<std::string>& ids) override {
    enabled.push_back(ids);
    return enableResult;
  }
  InstallResult InstallPlugins() override {
    ++installs;
    return installResult;
  }
  bool QuitApplication(const RunningApplication& app) override {
    quitRequests.push_back(app.pid);
    // The process number picks the outcome, so one list can mix both: 11 is delivered, 12 is not.
    // The request is recorded either way.
    return app.pid % 2 == 1;
  }
  std::optional<std::string> OpenApplication(const std::string& path) override {
    opened.push_back(path);
    return openError;
  }
  void ObserveApplications(std::function<void()> changed) override {
    // Kept so a test can change running and then call observer to play an application starting or
    // ending.
    observer = std::move(changed);
  }

  std::vector<AdobeHost> hosts;
  std::vector<RunningApplication> running;
  std::map<std::string, std::string> icons;
  std::set<std::string> existing;
  int scans = 0;
  EnableResult enableResult{0, "Tidescope is turned on in: P."};
  std::vector<std::vector<std::string>> enabled;
  InstallResult installResult;
  int installs = 0;
  std::vector<int> quitRequests;
  std::vector<std::string> opened;
  std::optional<std::string> openError;
  std::function<void()> observer;
};

}  // namespace Glasswing::Installer::Testing
