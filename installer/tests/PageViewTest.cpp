// The real page in the real WebKitGTK web view on a private X server: served over "setup://",
// talking to Setup through the script-message relay, links going to the workspace, and what the
// window shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <map>
#include <thread>

#include "FakePlatform.h"
#include "MacSystem.h"
#include "Screen.h"
#include "Setup.h"
#include "TempFolder.h"
#include "XvfbDisplay.h"
#include "appkit_gtk/Shell.h"

namespace Glasswing::Installer {
namespace {

using Testing::FakeSystem;
using Testing::TempFolder;
using Testing::XvfbDisplay;
using SetupApp = Setup;

// Waits for something the web content process does, pumping the main loop. The bound only ends a
// test that would otherwise hang; nothing is measured.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

class PageViewTest : public ::testing::Test {
 protected:
  virtual Options TestOptions() { return Options{}; }
  virtual ISystem* TestSystem() { return &system_; }

  void SetUp() override {
    x_ = std::make_unique<XvfbDisplay>(temp_.path() / "home");
    ASSERT_TRUE(x_->Ok()) << "Xvfb did not start: "
                          << TempFolder::Read(temp_.path() / "home/xvfb.log");
    ASSERT_TRUE(AppKitGtk::Application::Initialize());
    std::filesystem::path ui = temp_.path() / "Resources" / "ui";
    std::filesystem::create_directories(ui);
    for (const char* file : {"index.html", "setup.css", "setup.js"}) {
      std::filesystem::copy_file(std::filesystem::path(GW_SETUP_UI_SOURCE) / file, ui / file);
    }
    // An embedded frame of the page's own origin that tries to talk to the program.
    temp_.Write("Resources/ui/frame.html",
                "<script>window.webkit.messageHandlers.setup.postMessage("
                "{type:'openLink',url:'https://glasswing.example/from-frame'});"
                "parent.postMessage({__gwScriptMessage:'setup',body:{type:'openLink',"
                "url:'https://glasswing.example/into-parent'}},'*');</script>");

    system_.hosts = {{"pr:25.0", "Adobe Premiere Pro 2025", true, true},
                     {"ae:24.6", "Adobe After Effects 2024", false, false}};
    services_.app = &AppKitGtk::Application::Shared();
    services_.mainQueue = &AppKitGtk::Application::Shared();
    services_.workspace = &AppKitGtk::Workspace::Shared();
    services_.system = TestSystem();
    services_.log = &log_;
    services_.makeWebView = &WebKit::IWebView::Create;
    services_.resources = temp_.path() / "Resources";
    services_.version = "1.4.0";
    services_.linkHost = "glasswing.example";
    services_.background = [](std::function<void()> task) {
      std::thread(std::move(task)).detach();
    };
    Options options = TestOptions();
    options.logURL = temp_.path() / "Setup.log";
    setup_ = std::make_shared<SetupApp>(options, services_);
    AppKitGtk::Application::Shared().SetDelegate(setup_.get());
    setup_->ApplicationDidFinishLaunching();
  }

  void TearDown() override {
    AppKitGtk::Application::Shared().SetDelegate(nullptr);
    setup_.reset();
    log_.Flush();
  }

  // The page's answer to an expression, as JSON text.
  std::string Eval(const std::string& expression) {
    std::optional<std::string> answer;
    bool finished = false;
    setup_->web()->View().EvaluateJavaScript(expression, [&](std::optional<std::string> json) {
      answer = std::move(json);
      finished = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return finished; }));
    return answer.value_or("<exception>");
  }

  bool Opened(const std::string& url) {
    for (const std::string& u : AppKitGtk::Workspace::Shared().OpenedURLs()) {
      if (u == url) return true;
    }
    return false;
  }

  std::string LogText() {
    log_.Flush();
    return TempFolder::Read(temp_.path() / "Setup.log");
  }

  TempFolder temp_;
  std::unique_ptr<XvfbDisplay> x_;
  FakeSystem system_;
  LogFile log_;
  SetupServices services_;
  std::shared_ptr<SetupApp> setup_;
};

TEST_F(PageViewTest, ThePageSaysReadyGetsHelloAndShowsTheHostsInTheWindow) {
  // "ready" makes Setup scan; the page then lists what the hello carried.
  ASSERT_TRUE(PumpUntil([&] { return system_.scans == 1; }));
  ASSERT_TRUE(
      PumpUntil([&] { return Eval("document.querySelectorAll('#hosts .host').length") == "2"; }));
  EXPECT_EQ(Eval("document.querySelector('#hosts .host .host-name').firstChild.textContent"),
            "\"Adobe Premiere Pro 2025\"");
  EXPECT_EQ(Eval("document.getElementById('version').textContent"), "\"Version 1.4.0\"");
  EXPECT_EQ(Eval("document.querySelector('#hosts .host .badge').textContent"), "\"On\"");
  EXPECT_EQ(Eval("getComputedStyle(document.getElementById('apps-open')).display"), "\"none\"");
  EXPECT_EQ(Eval("location.href"), "\"setup://app/index.html\"");

  // The window on the X server shows the page: its dark background over most of the window, the
  // accent of the Install button and the light host names.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(PumpUntil([&] { return Testing::FindWindow("Install Tidescope", x, y, w, h); }));
  EXPECT_EQ(w, 760);
  EXPECT_EQ(h, 540);
  Testing::Screenshot shot;
  ASSERT_TRUE(PumpUntil([&] {
    shot = Testing::GrabScreen(temp_.path() / "installer-page.png");
    return shot.CountNear(0x7c, 0x5c, 0xff, 12, x, y, w, h) > 1000;
  })) << "the Install button never showed";
  EXPECT_GT(shot.CountNear(0x0e, 0x0c, 0x14, 6, x, y, w, h), static_cast<size_t>(w * h / 2));
  EXPECT_GT(shot.CountNear(0xec, 0xe9, 0xf5, 40, x, y, w, h), 100u);
  EXPECT_TRUE(std::filesystem::exists(temp_.path() / "installer-page.png"));
}

TEST_F(PageViewTest, LinksGoToTheWorkspaceOnlyWhenAllowedAndFramesAreNotListenedTo) {
  ASSERT_TRUE(PumpUntil([&] { return system_.scans == 1; }));
  Eval("document.getElementById('help').click(), 0");
  ASSERT_TRUE(PumpUntil([&] { return Opened("https://glasswing.example/help"); }));
  EXPECT_EQ(Eval("location.href"), "\"setup://app/index.html\"");  // the page stayed

  Eval("location.href = 'http://elsewhere.example/x', 0");
  ASSERT_TRUE(PumpUntil([&] {
    return LogText().find("blocked link: http://elsewhere.example/x\n") != std::string::npos;
  }));
  Eval("window.open('https://glasswing.example/new-window'), 0");
  ASSERT_TRUE(PumpUntil([&] { return Opened("https://glasswing.example/new-window"); }));

  // An embedded frame's messages, and its messages posted into the main frame, are dropped; the
  // main frame's own message after them arrives.
  Eval(
      "(() => { const f = document.createElement('iframe'); f.src = 'frame.html';"
      " f.onload = () => window.webkit.messageHandlers.setup.postMessage("
      "{type:'openLink', url:'https://glasswing.example/from-main'});"
      " document.body.appendChild(f); return 0; })()");
  ASSERT_TRUE(PumpUntil([&] { return Opened("https://glasswing.example/from-main"); }));
  EXPECT_FALSE(Opened("https://glasswing.example/from-frame"));
  EXPECT_FALSE(Opened("https://glasswing.example/into-parent"));
  EXPECT_EQ(system_.scans, 1);
}

TEST_F(PageViewTest, ThePageSchemeRefusesRequestsOutsideItsFolder) {
  ASSERT_TRUE(PumpUntil([&] { return system_.scans == 1; }));
  temp_.Write("Resources/secret.txt", "outside");
  const char* fetch =
      "(() => { try { const r = new XMLHttpRequest(); r.open('GET', '%s', false); r.send();"
      " return r.status + ':' + r.responseText; } catch (e) { return 'refused'; } })()";
  struct Case {
    const char* url;
    const char* answer;
  };
  const Case cases[] = {
      {"setup://app/setup.css", "\"200:"},
      {"setup://app/..%2fsecret.txt", "\"refused\""},
      {"setup://app/%2e%2e/secret.txt", "\"refused\""},
      {"setup://other/index.html", "\"refused\""},
  };
  for (const Case& c : cases) {
    char script[512];
    std::snprintf(script, sizeof script, fetch, c.url);
    std::string answer = Eval(script);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.url << " -> " << answer;
  }
}

// Every file under folder with its contents, to show that a dry run changes nothing.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    files[entry.path().string()] =
        entry.is_regular_file() ? TempFolder::Read(entry.path()) : "<dir>";
  }
  return files;
}

// The dry run's whole conversation with the real page, over a real host scan of a fake tree.
class DryRunPageTest : public PageViewTest {
 protected:
  Options TestOptions() override {
    Options options;
    options.dryRun = true;
    return options;
  }
  ISystem* TestSystem() override {
    temp_.Write(
        "machine/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro "
        "2025.app/Contents/Info.plist",
        "<key>CFBundleIdentifier</key><string>com.adobe.PremierePro.25</string>"
        "<key>CFBundleShortVersionString</key><string>25.0</string>");
    std::filesystem::create_directories(temp_.path() /
                                        "machine/home/Library/Preferences/Adobe/Premiere Pro/25.0");
    paths_.root = temp_.path() / "machine";
    paths_.applications = paths_.root / "Applications";
    paths_.home = temp_.path() / "machine/home";
    paths_.bundlePath = (paths_.root / std::string(MacPaths::kBundlePath).substr(1)).string();
    paths_.enableScript = std::filesystem::path(GW_SETUP_SCRIPTS) / "enable-in-premiere.sh";
    paths_.adminRunner = "/bin/false";
    paths_.dataHome = paths_.home / ".local/share";
    before_ = Snapshot(paths_.root);
    mac_ = std::make_unique<MacSystem>(paths_, log_, AppKitGtk::Application::Shared());
    return mac_.get();
  }
  bool Shows(const std::string& screen) {
    return Eval("document.getElementById('screen-" + screen + "').hidden") == "false";
  }
  void Click(const std::string& id) { Eval("document.getElementById('" + id + "').click(), 0"); }

  MacPaths paths_;
  std::map<std::string, std::string> before_;
  std::unique_ptr<MacSystem> mac_;
};

TEST_F(DryRunPageTest, TheWholeConversationRunsAndNothingOnDiskChanges) {
  ASSERT_TRUE(
      PumpUntil([&] { return Eval("document.querySelectorAll('#hosts .host').length") == "1"; }));
  EXPECT_EQ(Eval("document.querySelector('#hosts .host .badge').textContent"), "\"Ready\"");
  // The simulated Premiere Pro blocks the first install until it quits.
  Click("install");
  ASSERT_TRUE(PumpUntil([&] {
    return Eval("getComputedStyle(document.getElementById('apps-open')).display") == "\"flex\"";
  }));
  EXPECT_EQ(Eval("document.getElementById('apps-open-list').textContent"),
            "\"Adobe Premiere Pro\"");
  EXPECT_TRUE(Shows("choose"));
  Click("quit-apps");
  ASSERT_TRUE(PumpUntil([&] {
    return Eval("getComputedStyle(document.getElementById('apps-open')).display") == "\"none\"";
  }));
  // The first install fails at tick 24 of 40, with the progress bar at 24/40 of 0.9.
  Click("install");
  ASSERT_TRUE(PumpUntil([&] { return Shows("working"); }));
  ASSERT_TRUE(PumpUntil([&] { return Shows("error"); }));
  EXPECT_EQ(Eval("document.getElementById('error-text').textContent"),
            "\"The plug-ins couldn't be copied (dry run).\"");
  EXPECT_EQ(Eval("document.getElementById('progress-bar').style.width"), "\"54%\"");
  EXPECT_EQ(Eval("document.getElementById('step-controlSurface').classList.contains('done')"),
            "true");
  // The next one runs to the end and turns the host on, in words only.
  Click("retry");
  Click("install");
  ASSERT_TRUE(PumpUntil([&] { return Shows("done"); }));
  EXPECT_EQ(Eval("document.getElementById('done-text').textContent"),
            "\"Tidescope is turned on in: Adobe Premiere Pro 2025.\"");
  EXPECT_EQ(Eval("document.getElementById('step-enable').classList.contains('done')"), "true");
  EXPECT_EQ(Eval("document.getElementById('progress-bar').style.width"), "\"100%\"");
  // The done screen's "Done" button (the only solid accent area of that screen) is on the X
  // server before the picture is kept.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(Testing::FindWindow("Install Tidescope", x, y, w, h));
  ASSERT_TRUE(PumpUntil([&] {
    Testing::Screenshot shot = Testing::GrabScreen(temp_.path() / "installer-dry-run-done.png");
    return Eval("document.getElementById('screen-done').hidden") == "false" &&
           shot.CountNear(0x7c, 0x5c, 0xff, 12, x, y, w, h) > 2000;
  }));
  Eval("document.querySelector('#launch button').click(), 0");
  ASSERT_TRUE(PumpUntil(
      [&] { return LogText().find("] launch Adobe Premiere Pro 2025\n") != std::string::npos; }));

  EXPECT_EQ(Snapshot(paths_.root), before_);
  const std::string log = LogText();
  EXPECT_NE(log.find(", dry run\n"), std::string::npos);
  EXPECT_NE(log.find("] install: failed\n"), std::string::npos);
  EXPECT_NE(log.find("] install: done, enable exit 0\n"), std::string::npos);
  EXPECT_EQ(log.find("asking "), std::string::npos);
  EXPECT_EQ(log.find("install-plugins.sh"), std::string::npos);
}

}  // namespace
}  // namespace Glasswing::Installer
