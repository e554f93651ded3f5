// Running applications from the process list, launching a bundle's program, asking it to quit,
// and the Trash, with real processes and folders in a private temporary folder.
#include "appkit_gtk/RunningApplications.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "appkit_gtk/Trash.h"

// Has to stand outside the namespace to name the C library's variable; posix_spawn below passes it
// on as the child's environment.
extern char** environ;

namespace AppKitGtk {
namespace {

namespace fs = std::filesystem;

// Owns one folder for its lifetime. Tests hand it on by reference, since the destructor of a copy
// would delete the folder while it is still in use.
class Temp {
 public:
  Temp() {
    std::string pattern = (fs::temp_directory_path() / "gw-appkit-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Temp() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path Write(const fs::path& relative, const std::string& text) const {
    fs::create_directories((path_ / relative).parent_path());
    // The stream is a temporary, so the file is flushed and closed before Write returns and can be
    // read or run at once.
    std::ofstream(path_ / relative, std::ios::binary) << text;
    return path_ / relative;
  }

 private:
  fs::path path_;
};

std::string Read(const fs::path& file) {
  // A file that doesn't exist reads as an empty string, which lets a test poll for it.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An application bundle whose program is a copy of sleep. Its identifier is no Adobe host's, so
// installer tests running at the same time never see it as one that blocks an install.
fs::path MakeApp(const Temp& temp, const std::string& name, const std::string& identifier) {
  const fs::path bundle = temp.path() / (name + ".app");
  temp.Write(name + ".app/Contents/Info.plist",
             "<key>CFBundleIdentifier</key><string>" + identifier +
                 "</string><key>CFBundleName</key><string>" + name +
                 "</string><key>CFBundleExecutable</key><string>" + name + "</string>");
  fs::create_directories(bundle / "Contents/MacOS");
  // The copy gives the process an executable path inside the bundle; through a symlink the system
  // would report the link's target.
  fs::copy_file("/bin/sleep", bundle / "Contents/MacOS" / name);
  return bundle;
}

// Takes a fresh process list on each call and fills found only on a match, so a found that is
// still empty means the process was not seen.
bool Listed(pid_t pid, std::optional<RunningApplicationInfo>* found = nullptr) {
  for (const RunningApplicationInfo& app : RunningApplications()) {
    if (app.pid == pid) {
      if (found != nullptr) *found = app;
      return true;
    }
  }
  return false;
}

TEST(RunningApplications, AProgramInsideABundleIsAnApplicationUntilItQuits) {
  Temp temp;
  const fs::path bundle = MakeApp(temp, "Sleeper", "com.glasswing.test.sleeper");
  const std::string program = (bundle / "Contents/MacOS/Sleeper").string();
  // 600 seconds far outlasts the 10-second wait, so sleep is still running when it is asked to
  // quit.
  const char* argv[] = {program.c_str(), "600", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(
      ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  std::optional<RunningApplicationInfo> app;
  // The new process shows its executable once exec has happened; the bound only ends a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Listed(pid, &app) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->bundle, bundle);
  EXPECT_EQ(app->bundleIdentifier, "com.glasswing.test.sleeper");
  EXPECT_EQ(app->localizedName, "Sleeper");
  EXPECT_FALSE(Listed(::getpid()));  // a program outside a bundle is not an application

  EXPECT_TRUE(RequestTerminate(pid));
  int status = 0;
  // waitpid reaps the child, so its entry has left the process list by the last Listed check.
  // sleep installs no SIGTERM handler, so dying from that signal shows what RequestTerminate sent.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(Listed(pid));
  // Process 0 must be refused: kill would take it as the caller's whole process group, the test
  // included.
  EXPECT_FALSE(RequestTerminate(0));
}

TEST(RunningApplications, LaunchStartsTheBundlesProgram) {
  Temp temp;
  const fs::path marker = temp.path() / "launched";
  temp.Write("Host.app/Contents/Info.plist", "<key>CFBundleExecutable</key><string>Host</string>");
  fs::path program = temp.Write("Host.app/Contents/MacOS/Host",
                                "#!/bin/sh\necho started > '" + marker.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
  ASSERT_EQ(LaunchApplication(temp.path() / "Host.app"), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The shell creates the marker before echo writes to it, so the loop waits for the full text and
  // not just for the file.
  while (Read(marker) != "started\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Read(marker), "started\n");

  temp.Write("NoProgram.app/Contents/Info.plist", "<plist/>");
  EXPECT_TRUE(LaunchApplication(temp.path() / "NoProgram.app").has_value());
  // From Contents/MacOS, three steps up lead to the folder that holds Escape.app, so this program
  // lies outside its bundle.
  temp.Write("Escape.app/Contents/Info.plist",
             "<key>CFBundleExecutable</key><string>../../../x</string>");
  EXPECT_TRUE(LaunchApplication(temp.path() / "Escape.app").has_value());
}

TEST(Trash, ItemsMoveToFreeNamesWithTheirInfo) {
  Temp temp;
  const fs::path data = temp.path() / "data";
  const fs::path first = temp.Write("a/Glass wing.bundle/file", "one");
  std::string error;
  std::optional<fs::path> moved = MoveToTrash(first.parent_path(), data, error);
  ASSERT_TRUE(moved.has_value()) << error;
  EXPECT_EQ(*moved, data / "Trash/files/Glass wing.bundle");
  EXPECT_EQ(Read(*moved / "file"), "one");
  EXPECT_FALSE(fs::exists(first.parent_path()));
  std::string info = Read(data / "Trash/info/Glass wing.bundle.trashinfo");
  // rfind from position 0 is a prefix test; it stops before the date, which changes from run to
  // run.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (temp.path() / "a").string() +
                           "/Glass%20wing.bundle\nDeletionDate=",
                       0),
            0u)
      << info;

  // The same name from another folder, a file this time: the number goes after the extension,
  // giving ".bundle.2".
  temp.Write("b/Glass wing.bundle", "two");
  moved = MoveToTrash(temp.path() / "b/Glass wing.bundle", data, error);
  ASSERT_TRUE(moved.has_value()) << error;
  EXPECT_EQ(*moved, data / "Trash/files/Glass wing.bundle.2");
  EXPECT_TRUE(fs::exists(data / "Trash/info/Glass wing.bundle.2.trashinfo"));

  EXPECT_FALSE(MoveToTrash(temp.path() / "missing", data, error).has_value());
  EXPECT_EQ(error, "no such item");
}

}  // namespace
}  // namespace AppKitGtk
