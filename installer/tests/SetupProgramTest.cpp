// The Setup program itself, started from its bundle on a private X server: it logs, registers
// as running, shows its page in its window, comes to the front when asked, and ends when its
// window is closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "Screen.h"
#include "TempFolder.h"
#include "XvfbDisplay.h"
#include "runningapp/RunningApp.h"

extern char** environ;

namespace Glasswing::Installer {
namespace {

using Testing::TempFolder;

// Waits for the program; the bound only ends a test that would otherwise hang.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ends the program if the test leaves early.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(SetupProgram, StartsShowsItsPageComesToTheFrontAndEndsWhenClosed) {
  TempFolder temp;
  Testing::XvfbDisplay x(temp.path() / "home");
  ASSERT_TRUE(x.Ok());
  const std::filesystem::path log = temp.path() / "Setup.log";
  // One Premiere Pro under a private system root, with the plug-ins already on in its preferences.
  temp.Write(
      "root/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app/Contents/Info.plist",
      "<key>CFBundleIdentifier</key><string>com.adobe.PremierePro.25</string>"
      "<key>CFBundleShortVersionString</key><string>25.0</string>");
  temp.Write(
      "home/Library/Preferences/Adobe/Premiere Pro/25.0/ControlSurface/ControlSurfaceSettings.xml",
      "<key>ActivePluginIDs</key><prop.list><ustring>com.glasswing.controlsurface</ustring>"
      "</prop.list>");
  ::setenv("GW_SETUP_ROOT", (temp.path() / "root").c_str(), 1);
  std::string logArgument = log.string();
  const char* argv[] = {GW_SETUP_PROGRAM, "--log", logArgument.c_str(), "--update", nullptr};
  Child child;
  pid_t& pid = child.pid;
  ASSERT_EQ(
      ::posix_spawn(&pid, GW_SETUP_PROGRAM, nullptr, nullptr, const_cast<char**>(argv), environ),
      0);

  const std::string title = "Updating Tidescope to " GW_SETUP_VERSION;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  unsigned long window = 0;
  bool shown = WaitFor([&] { return Testing::FindWindow(title, wx, wy, ww, wh, &window); });
  bool registered = WaitFor([] { return RunningApp::IsRunning("com.glasswing.setup"); });
  // The page is drawn once the Install button's accent colour is on the screen.
  Testing::Screenshot shot;
  bool painted = shown && WaitFor([&] {
                   shot = Testing::GrabScreen(temp.path() / "setup-program.png");
                   return shot.CountNear(0x7c, 0x5c, 0xff, 12, wx, wy, ww, wh) > 1000;
                 });
  bool activated = RunningApp::Activate("com.glasswing.setup");
  bool closeSent = shown && Testing::CloseWindow(window);
  int status = -1;
  bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (ended) pid = -1;

  EXPECT_TRUE(shown) << "no window titled " << title;
  EXPECT_EQ(ww, 760);
  EXPECT_EQ(wh, 540);
  EXPECT_TRUE(registered);
  EXPECT_TRUE(painted);
  EXPECT_GT(shot.CountNear(0x0e, 0x0c, 0x14, 6, wx, wy, ww, wh), static_cast<size_t>(ww * wh / 2));
  EXPECT_TRUE(activated);
  EXPECT_TRUE(closeSent);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(RunningApp::IsRunning("com.glasswing.setup"));

  const std::string text = TempFolder::Read(log);
  EXPECT_NE(text.find("=== Tidescope setup " GW_SETUP_VERSION ", macOS "), std::string::npos);
  EXPECT_NE(text.find(", update\n"), std::string::npos);
  // The page's ready ran the bundle's own host scan.
  EXPECT_EQ(text.find("host scan exited"), std::string::npos) << text;
  EXPECT_NE(text.find("] update: Tidescope is on in: pr:25.0\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace Glasswing::Installer
