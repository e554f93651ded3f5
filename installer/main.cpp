// Setup, the installer program: options, the application, the application object, the run loop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Bundle.h"
#include "MacSystem.h"
#include "Options.h"
#include "Setup.h"
#include "SetupLog.h"
#include "appkit_gtk/Shell.h"
#include "appkit_gtk/Trash.h"
#include "runningapp/RunningApp.h"
#include "webkit/WebView.h"

#ifndef GW_SETUP_LINK_HOST
// A build may define its own value; the text here applies only when the macro is not already set.
// The same holds for the two macros below.
#define GW_SETUP_LINK_HOST "glasswing.example"
#endif
#ifndef GW_SETUP_TEAM_ID
#define GW_SETUP_TEAM_ID "GLASSWING0"
#endif
#ifndef GW_SETUP_CODESIGN_TOOL
#define GW_SETUP_CODESIGN_TOOL "/usr/local/bin/glasswing-codesign"
#endif

using namespace Glasswing::Installer;

namespace {

// A variable that is set but empty counts as set and gives "", not the fallback.
std::string Setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const Options options = ParseOptions(arguments, std::filesystem::current_path(), HomeFolder());
  std::optional<Bundle> bundle = Bundle::Main();
  // Checked before the display is opened, so a misplaced program is reported even where there is
  // no display.
  if (!bundle) {
    std::fprintf(stderr, "Setup: the program is not inside its bundle's Contents/MacOS folder\n");
    return 70;
  }
  if (!AppKitGtk::Application::Initialize()) {
    std::fprintf(stderr, "Setup: cannot open the display\n");
    return 1;
  }
  AppKitGtk::Application& app = AppKitGtk::Application::Shared();

  // Where things are: settings, with the hosts' own layout as defaults.
  MacPaths paths;
  paths.home = HomeFolder();
  paths.root = Setting("GW_SETUP_ROOT", "/");
  paths.applications = paths.root / "Applications";
  // The leading slash has to go: joining a path with an absolute one discards the left side, which
  // would lose a root set through GW_SETUP_ROOT.
  paths.bundlePath = (paths.root / std::string(MacPaths::kBundlePath).substr(1)).string();
  paths.enableScript = bundle->resources / "enable-in-premiere.sh";
  paths.installer = bundle->path;
  paths.adminRunner = Setting("GW_SETUP_ADMIN", "/usr/bin/pkexec");
  paths.codesignTool = Setting("GW_SETUP_CODESIGN", GW_SETUP_CODESIGN_TOOL);
  paths.anchors = Setting("GW_SETUP_ANCHORS", "");
  paths.team = GW_SETUP_TEAM_ID;
  paths.dataHome = AppKitGtk::DataHome(paths.home);
  MacSystem system(paths, Log::Shared(), app);

  SetupServices services;
  services.app = &app;
  services.mainQueue = &app;
  services.workspace = &AppKitGtk::Workspace::Shared();
  services.system = &system;
  services.log = &Log::Shared();
  services.makeWebView = &WebKit::IWebView::Create;
  services.resources = bundle->resources;
  services.version = BundleVersion(*bundle);
  services.linkHost = GW_SETUP_LINK_HOST;
  // Nothing joins the thread, so the caller, on the main thread, goes on at once while the task
  // runs.
  services.background = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };

  auto setup = std::make_shared<Setup>(options, services);
  app.SetDelegate(setup.get());
  // Found by the streaming plug-in's update launcher, which may ask the window to the front.
  std::weak_ptr<Setup> weak = setup;
  // The callback holds only a weak pointer, so the registration does not keep Setup alive. Going
  // through app.Async brings ComeToFront onto the main thread, where window calls belong.
  auto registration = RunningApp::Register("com.glasswing.setup", [&app, weak] {
    app.Async([weak] {
      if (auto alive = weak.lock()) alive->ComeToFront();
    });
  });
  app.Run();
  // The application object outlives this function's locals, so its raw delegate pointer is cleared
  // before setup is released.
  app.SetDelegate(nullptr);
  // Log lines are written on the queue, so the last ones could be lost at exit without this wait.
  Log::Shared().Flush();
  return 0;
}
