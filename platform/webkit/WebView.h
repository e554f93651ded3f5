// Stand-in for the web view interface: a web view with private URL schemes served by the program,
// a script-message channel from the page, navigation and new-window decisions, script evaluation
// and a context-menu hook. The implementation is a thin adapter over WebKitGTK (WebViewGtk.cpp);
// this header has no GTK in it, so code that only talks to a web view builds and tests without one.
//
// Threads: everything here is main-thread only (the GTK main loop), and every delegate and handler
// is called on the main thread. Delegates and handlers are borrowed: they must outlive the view.
//
// Script messages: the page calls window.webkit.messageHandlers.<name>.postMessage(value). The
// adapter relays each call from a script world of its own, which the page cannot reach or alter,
// and tells the handler whether it came from the main frame and the protocol of that frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace WebKit {

// URL error codes a scheme task fails with.
enum UrlError : int {
  kUrlErrorBadUrl = -1000,
  kUrlErrorFileDoesNotExist = -1100,
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One request of a private scheme. Exactly one of Respond and Fail is called per task.
class IUrlSchemeTask {
 public:
  virtual ~IUrlSchemeTask() = default;
  virtual std::string Url() const = 0;
  virtual void Respond(const SchemeResponse& response) = 0;
  virtual void Fail(int urlError) = 0;
};

class IUrlSchemeHandler {
 public:
  virtual ~IUrlSchemeHandler() = default;
  virtual void StartTask(IUrlSchemeTask& task) = 0;
};

struct ScriptMessage {
  bool mainFrame = false;
  std::string originProtocol;  // "setup", "https", ... (without the colon)
  std::string bodyJson;        // the posted value as JSON text ("null" when it has no JSON form)
};

class IScriptMessageHandler {
 public:
  virtual ~IScriptMessageHandler() = default;
  virtual void DidReceiveScriptMessage(const ScriptMessage& message) = 0;
};

class INavigationDelegate {
 public:
  virtual ~INavigationDelegate() = default;
  // True allows the navigation (of any frame); url is empty when the action has none.
  virtual bool DecidePolicyForNavigation(const std::optional<std::string>& url) = 0;
  virtual void WebContentProcessDidTerminate() = 0;
};

class IUIDelegate {
 public:
  virtual ~IUIDelegate() = default;
  // The page asked for a new window; no view is ever created for it.
  virtual void CreateWebViewForNavigation(const std::optional<std::string>& url) = 0;
};

// The items WebKit is about to show in a context menu; the hook may remove them.
class IContextMenu {
 public:
  virtual ~IContextMenu() = default;
  virtual size_t ItemCount() const = 0;
  virtual void RemoveAllItems() = 0;
};

class IContextMenuHook {
 public:
  virtual ~IContextMenuHook() = default;
  virtual void WillOpenMenu(IContextMenu& menu) = 0;
};

enum class EditingCommand { Copy, SelectAll };

struct Configuration {
  struct Scheme {
    std::string name;
    IUrlSchemeHandler* handler = nullptr;
  };
  std::vector<Scheme> schemes;
  std::string messageHandlerName;
  IScriptMessageHandler* messageHandler = nullptr;
  bool developerExtrasEnabled = false;
};

class IWebView {
 public:
  virtual ~IWebView() = default;
  virtual void SetNavigationDelegate(INavigationDelegate* delegate) = 0;
  virtual void SetUIDelegate(IUIDelegate* delegate) = 0;
  virtual void SetContextMenuHook(IContextMenuHook* hook) = 0;
  virtual void SetDrawsBackground(bool draws) = 0;
  virtual void Load(const std::string& url, double timeoutSeconds) = 0;
  // Runs the script in the main frame's page world without waiting for a result.
  virtual void EvaluateJavaScript(const std::string& script) = 0;
  // Runs the script likewise and hands its result as JSON text (none on an exception) to done.
  virtual void EvaluateJavaScript(const std::string& script,
                                  std::function<void(std::optional<std::string>)> done) = 0;
  virtual void ExecuteEditingCommand(EditingCommand command) = 0;
  virtual bool DeveloperExtrasEnabled() const = 0;
  // The toolkit widget (a GtkWidget*), for the window that shows the view.
  virtual void* NativeWidget() = 0;

  // The WebKitGTK view; width and height in pixels.
  static std::unique_ptr<IWebView> Create(const Configuration& configuration, int width,
                                          int height);
};

}  // namespace WebKit
