// The application, its windows and the main queue over GTK 3.
#include "appkit_gtk/Shell.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "mainqueue/MainQueue.h"
#include "oslog/OsLog.h"
#include "webkit/WebView.h"

namespace AppKitGtk {
namespace {

const OsLog::Handle* WorkspaceLog() {
  static const OsLog::Handle* handle = OsLog::Create("com.glasswing.setup", "workspace");
  return handle;
}

// A GLib source that runs the main queue's due tasks: it wakes on the queue's descriptor and
// times out when the next delayed task is due.
struct QueueSource {
  // Must stay the first member: GLib allocates the whole struct in g_source_new and hands back a
  // GSource pointer, which the callbacks cast to QueueSource. No constructor runs, so the other
  // fields have to be plain values.
  GSource base;
  MainQueue::Queue* queue;
  gpointer wakeTag;  // the queue's wake-up descriptor; readable until RunDue answers it
};

// GLib calls this before it polls. An empty result from the queue means no timeout (-1), leaving
// only the descriptor to wake this source.
gboolean QueuePrepare(GSource* source, gint* timeout) {
  std::optional<MainQueue::Duration> next =
      reinterpret_cast<QueueSource*>(source)->queue->TimeUntilNext();
  if (!next) {
    *timeout = -1;
    return FALSE;
  }
  // Rounding up matters: 0.4 ms left becomes 1 ms, where rounding down would give 0 and spin the
  // loop until the task is due. Long waits are cut to 60000 ms, which fits a gint; the source then
  // wakes early and computes the rest again.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next).count();
  *timeout = static_cast<gint>(std::min<long long>(ms, 60000));
  return ms <= 0;
}

gboolean QueueCheck(GSource* source) {
  auto* self = reinterpret_cast<QueueSource*>(source);
  if (self->wakeTag != nullptr && (g_source_query_unix_fd(source, self->wakeTag) & G_IO_IN) != 0) {
    return TRUE;  // RunDue clears the wake-up even when nothing is due yet
  }
  // The poll may have ended for another source or at the 60-second cap, so the due time is read
  // again; an empty queue or time still left gives FALSE and no dispatch.
  std::optional<MainQueue::Duration> next = self->queue->TimeUntilNext();
  return next && next->count() <= 0;
}

gboolean QueueDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<QueueSource*>(source)->queue->RunDue();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

void AttachMainQueue() {
  MainQueue::Queue& queue = MainQueue::Main();
  queue.BindToCurrentThread();
  GSource* source = g_source_new(&kQueueFuncs, sizeof(QueueSource));
  auto* self = reinterpret_cast<QueueSource*>(source);
  self->queue = &queue;
  // With no descriptor (a negative value) the tag stays null and QueueCheck goes by due times
  // alone.
  self->wakeTag = queue.WakeDescriptor() >= 0
                      ? g_source_add_unix_fd(source, queue.WakeDescriptor(), G_IO_IN)
                      : nullptr;
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Key equivalents are Control + the key on this platform.
guint KeyOf(const std::string& keyEquivalent) {
  // Only the first byte counts, so a key equivalent has to be a single ASCII character; "c" gives
  // the keyval 0x63. An empty string gives 0, which InstallKeyEquivalents reads as no shortcut.
  return keyEquivalent.empty() ? 0 : gdk_unicode_to_keyval(static_cast<guchar>(keyEquivalent[0]));
}

class GtkWindowImpl final : public IWindow {
 public:
  GtkWindowImpl(Application& app, const Rect& content, unsigned style) : app_(app) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK holds its own reference to a toplevel until it is destroyed. This second one keeps
    // window_ valid until the destructor has finished with it.
    g_object_ref_sink(window_);
    width_ = static_cast<int>(content.width);
    height_ = static_cast<int>(content.height);
    gtk_window_set_default_size(window_, width_, height_);
    gtk_window_set_resizable(window_, (style & kWindowResizable) != 0);
    gtk_window_set_deletable(window_, (style & kWindowClosable) != 0);
    gtk_window_set_decorated(window_, (style & kWindowTitled) != 0);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowImpl::OnDelete), this);
    // The shortcuts are read from the application's menus here and not updated later, so
    // SetMainMenu has to run before CreateWindow.
    InstallKeyEquivalents();
    app_.WindowOpened(this);
  }

  ~GtkWindowImpl() override {
    // Unregister first, so the application can't pick a window that is being torn down. The signal
    // goes next, because its handler holds a raw pointer to this object.
    app_.WindowGone(this);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (css_ != nullptr) g_object_unref(css_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }

  void SetTitle(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
  std::string Title() const override {
    const char* title = gtk_window_get_title(window_);
    return title != nullptr ? title : "";
  }

  void SetDarkAppearance() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  void SetBackgroundColor(const Color& color) override {
    char css[160];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }",
                  static_cast<int>(color.red * 255.0 + 0.5),
                  static_cast<int>(color.green * 255.0 + 0.5),
                  static_cast<int>(color.blue * 255.0 + 0.5), color.alpha);
    if (css_ == nullptr) {
      css_ = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                     GTK_STYLE_PROVIDER(css_),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(css_, css, -1, nullptr);
  }

  void SetContentView(WebKit::IWebView* view) override {
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) {
      gtk_container_remove(GTK_CONTAINER(window_), child);
    }
    content_ = view;
    if (view != nullptr) {
      GtkWidget* widget = static_cast<GtkWidget*>(view->NativeWidget());
      // A window that can't be resized takes its size from what its content asks for and not from
      // the default size, so this request carries the created size over. For a resizable window it
      // is the minimum.
      gtk_widget_set_size_request(widget, width_, height_);
      gtk_container_add(GTK_CONTAINER(window_), widget);
    }
  }

  void SetDelegate(IWindowDelegate* delegate) override { delegate_ = delegate; }
  void Center() override { gtk_window_set_position(window_, GTK_WIN_POS_CENTER_ALWAYS); }

  void OrderFrontRegardless() override {
    closed_ = false;
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void MakeKeyAndOrderFront() override {
    OrderFrontRegardless();
    gtk_window_present(window_);
  }

  // Returns whether the window is closed afterwards. A call on a closed window returns early
  // without asking the delegate again. closed_ is set before WindowClosed, which may go on to end
  // the main loop.
  bool PerformClose() override {
    if (closed_) return true;
    if (delegate_ != nullptr && !delegate_->WindowShouldClose()) return false;
    closed_ = true;
    gtk_widget_hide(GTK_WIDGET(window_));
    app_.WindowClosed(this);
    return true;
  }

  WebKit::IWebView* Content() const { return content_; }
  bool IsActive() const { return gtk_window_is_active(window_); }
  bool IsClosed() const { return closed_; }

 private:
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->PerformClose();
    return TRUE;  // the window object stays with its owner; closing only hides it
  }

  struct Binding {
    Application* app;
    MenuAction action;
  };

  static gboolean OnKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    binding->app->PerformMenuAction(binding->action);
    return TRUE;
  }

  void InstallKeyEquivalents() {
    GtkAccelGroup* group = gtk_accel_group_new();
    for (const Menu& menu : app_.MainMenu()) {
      for (const MenuItem& item : menu.items) {
        guint key = KeyOf(item.keyEquivalent);
        if (key == 0) continue;
        GClosure* closure =
            g_cclosure_new(G_CALLBACK(&GtkWindowImpl::OnKey), new Binding{&app_, item.action},
                           [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); });
        gtk_accel_group_connect(group, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, closure);
      }
    }
    gtk_window_add_accel_group(window_, group);
    g_object_unref(group);
  }

  Application& app_;
  GtkWindow* window_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  WebKit::IWebView* content_ = nullptr;
  IWindowDelegate* delegate_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool closed_ = false;
};

}  // namespace

bool Application::Initialize() {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  static bool attached = false;
  if (!attached) AttachMainQueue();
  attached = true;
  return true;
}

Application& Application::Shared() {
  static Application* app = new Application();  // lives for the process
  return *app;
}

void Application::Run() {
  running_ = true;
  // Posted rather than called, so the delegate runs inside gtk_main, where Terminate can quit the
  // loop. Initialize has to come first, since its source is what runs the queue from that loop.
  Async([this] {
    if (delegate_ != nullptr) delegate_->ApplicationDidFinishLaunching();
  });
  gtk_main();
  running_ = false;
}

void Application::SetMainMenu(const std::vector<Menu>& menus) { menus_ = menus; }

void Application::Terminate() {
  if (delegate_ != nullptr && !delegate_->ApplicationShouldTerminate()) return;
  if (running_) {
    // Cleared before quitting, so a second call while the loop is already ending doesn't ask GTK
    // to quit again. Outside Run only the delegate is asked.
    running_ = false;
    gtk_main_quit();
  }
}

void Application::Activate() {
  for (IWindow* window : windows_) {
    if (!static_cast<GtkWindowImpl*>(window)->IsClosed()) window->MakeKeyAndOrderFront();
  }
}

// The caller owns the window; windows_ keeps only a raw pointer that the constructor adds and the
// destructor takes out.
std::unique_ptr<IWindow> Application::CreateWindow(const Rect& content, unsigned style) {
  return std::make_unique<GtkWindowImpl>(*this, content, style);
}

void Application::Async(std::function<void()> task) { MainQueue::Main().Post(std::move(task)); }

void Application::After(double seconds, std::function<void()> task) {
  MainQueue::Main().PostAfter(
      std::chrono::duration_cast<MainQueue::Duration>(std::chrono::duration<double>(seconds)),
      std::move(task));
}

double Application::Now() const {
  return std::chrono::duration<double>(MainQueue::Main().Clock()->Now()).count();
}

void Application::PerformMenuAction(MenuAction action) {
  if (action == MenuAction::Terminate) {
    Terminate();
    return;
  }
  // The first window is a fallback that an active one replaces. With A, B and C open and B active,
  // key goes A, B, B; with none active it stays A. The cast relies on GtkWindowImpl alone
  // registering itself.
  GtkWindowImpl* key = nullptr;
  for (IWindow* window : windows_) {
    auto* impl = static_cast<GtkWindowImpl*>(window);
    if (impl->IsActive() || key == nullptr) key = impl;
  }
  if (key == nullptr || key->Content() == nullptr) return;
  key->Content()->ExecuteEditingCommand(action == MenuAction::Copy
                                            ? WebKit::EditingCommand::Copy
                                            : WebKit::EditingCommand::SelectAll);
}

void Application::WindowOpened(IWindow* window) { windows_.push_back(window); }

void Application::WindowGone(IWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

void Application::WindowClosed(IWindow* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  windows_.erase(it);
  if (windows_.empty() && delegate_ != nullptr &&
      delegate_->ApplicationShouldTerminateAfterLastWindowClosed()) {
    Terminate();
  }
}

Workspace& Workspace::Shared() {
  static Workspace* workspace = new Workspace();
  return *workspace;
}

// Records the URL and logs it; nothing is launched, and the result is true for every input. The
// braces end the lock before logging, so the mutex covers just the list.
bool Workspace::OpenURL(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    urls_.push_back(url);
  }
  GW_LOG_INFO(WorkspaceLog(), "open url: %{public}s", url.c_str());
  return true;
}

bool Workspace::OpenFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(path);
  }
  GW_LOG_INFO(WorkspaceLog(), "open file: %{public}s", path.c_str());
  return true;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on adding.
std::vector<std::string> Workspace::OpenedURLs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return urls_;
}

std::vector<std::string> Workspace::OpenedFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_;
}

}  // namespace AppKitGtk
