// Stand-in for the desktop application interface the installer uses: the application object with
// its run loop, delegate and main menu; windows with a delegate; the main queue (now and later);
// and the workspace (opening links and files). The implementation is over GTK 3 (ShellGtk.cpp);
// this header has no GTK in it, so code written against the interfaces tests without a display.
//
// Threads: main thread only, except IMainQueue::Async, which any thread may call to hop to it.
// Delegates are borrowed and must outlive what they are set on.
//
// The main menu has no bar of its own on this platform: each item's key equivalent works in every
// window as Control + key, and its action goes to the application (terminate) or to the key
// window's web view (copy, select all).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WebKit {
class IWebView;
}

namespace AppKitGtk {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

enum WindowStyle : unsigned {
  kWindowTitled = 1u << 0,
  kWindowClosable = 1u << 1,
  kWindowMiniaturizable = 1u << 2,
  kWindowResizable = 1u << 3,
};

class IWindowDelegate {
 public:
  virtual ~IWindowDelegate() = default;
  virtual bool WindowShouldClose() = 0;
};

class IWindow {
 public:
  virtual ~IWindow() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  virtual void SetDarkAppearance() = 0;
  virtual void SetBackgroundColor(const Color& color) = 0;
  virtual void SetContentView(WebKit::IWebView* view) = 0;
  virtual void SetDelegate(IWindowDelegate* delegate) = 0;
  virtual void Center() = 0;
  virtual void OrderFrontRegardless() = 0;
  virtual void MakeKeyAndOrderFront() = 0;
  // The close button: asks the delegate, then closes when it agrees. True when closed.
  virtual bool PerformClose() = 0;
};

enum class MenuAction { Terminate, Copy, SelectAll };

struct MenuItem {
  std::string title;
  std::string keyEquivalent;
  MenuAction action = MenuAction::Terminate;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

class IApplicationDelegate {
 public:
  virtual ~IApplicationDelegate() = default;
  virtual void ApplicationDidFinishLaunching() = 0;
  virtual bool ApplicationShouldTerminate() = 0;
  virtual bool ApplicationShouldTerminateAfterLastWindowClosed() = 0;
};

class IApplication {
 public:
  virtual ~IApplication() = default;
  virtual void SetMainMenu(const std::vector<Menu>& menus) = 0;
  virtual std::vector<Menu> MainMenu() const = 0;
  // The normal quit path: asks the delegate, ends the run loop when it agrees.
  virtual void Terminate() = 0;
  virtual void Activate() = 0;
  virtual std::unique_ptr<IWindow> CreateWindow(const Rect& content, unsigned style) = 0;
};

class IMainQueue {
 public:
  virtual ~IMainQueue() = default;
  // Runs the task on the main thread soon; callable from any thread.
  virtual void Async(std::function<void()> task) = 0;
  // Runs the task on the main thread after the delay (main thread only).
  virtual void After(double seconds, std::function<void()> task) = 0;
  // The queue's clock in seconds, for tasks that keep a schedule of absolute deadlines.
  virtual double Now() const = 0;
};

class IWorkspace {
 public:
  virtual ~IWorkspace() = default;
  virtual bool OpenURL(const std::string& url) = 0;
  virtual bool OpenFile(const std::string& path) = 0;
};

// The GTK application: one per process, created by the program entry after Initialize.
class Application final : public IApplication, public IMainQueue {
 public:
  // Connects to the display (DISPLAY); false when there is none.
  static bool Initialize();
  static Application& Shared();

  void SetDelegate(IApplicationDelegate* delegate) { delegate_ = delegate; }
  // Calls the delegate's ApplicationDidFinishLaunching, then runs until Terminate succeeds.
  void Run();

  void SetMainMenu(const std::vector<Menu>& menus) override;
  std::vector<Menu> MainMenu() const override { return menus_; }
  void Terminate() override;
  void Activate() override;
  std::unique_ptr<IWindow> CreateWindow(const Rect& content, unsigned style) override;
  void Async(std::function<void()> task) override;
  void After(double seconds, std::function<void()> task) override;
  double Now() const override;

  // Window plumbing (GTK implementation only).
  void PerformMenuAction(MenuAction action);
  void WindowOpened(IWindow* window);
  void WindowClosed(IWindow* window);  // closed by the user: may end the program
  void WindowGone(IWindow* window);    // destroyed by its owner: forgotten quietly

 private:
  Application() = default;
  IApplicationDelegate* delegate_ = nullptr;
  std::vector<Menu> menus_;
  std::vector<IWindow*> windows_;
  bool running_ = false;
};

// The workspace on this platform opens nothing outside the program: every request is recorded and
// logged (category "workspace"), so that what the installer would hand to the desktop is visible.
class Workspace final : public IWorkspace {
 public:
  static Workspace& Shared();
  bool OpenURL(const std::string& url) override;
  bool OpenFile(const std::string& path) override;
  std::vector<std::string> OpenedURLs() const;
  std::vector<std::string> OpenedFiles() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::string> files_;
};

}  // namespace AppKitGtk
