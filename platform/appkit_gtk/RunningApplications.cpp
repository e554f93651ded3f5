/*
 * Finds, describes, starts and stops applications that live in bundles. RunningApplications
 * follows the exe link of a process folder, EnclosingBundle decides whether that path belongs to a
 * bundle, and BundleInfoString reads the identifier and name from its Info.plist.
 * LaunchApplication uses the same reader to find the program to spawn. No state is kept between
 * calls, so a list is a snapshot and a process in it may have ended by the time it is used.
 */
#include "appkit_gtk/RunningApplications.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace AppKitGtk {

// Goes by the path's shape and touches no disk. For /opt/Foo.app/Contents/MacOS/foo the three
// parents are MacOS, Contents and Foo.app; a program in a folder below MacOS is not matched.
std::optional<std::filesystem::path> EnclosingBundle(const std::filesystem::path& executable) {
  std::filesystem::path macos = executable.parent_path();
  std::filesystem::path contents = macos.parent_path();
  std::filesystem::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

std::optional<std::string> BundleInfoString(const std::filesystem::path& bundle,
                                            const std::string& key) {
  std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const std::string keyElement = "<key>" + key + "</key>";
  size_t at = text.find(keyElement);
  if (at == std::string::npos) return std::nullopt;
  // The value must follow its key with nothing but whitespace between them and be a string
  // element; an integer or boolean there gives none.
  at = text.find_first_not_of(" \t\r\n", at + keyElement.size());
  const std::string open = "<string>";
  if (at == std::string::npos || text.compare(at, open.size(), open) != 0) return std::nullopt;
  size_t start = at + open.size();
  size_t end = text.find("</string>", start);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

std::vector<RunningApplicationInfo> RunningApplications(const std::filesystem::path& proc) {
  std::vector<RunningApplicationInfo> apps;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
    const std::string name = entry.path().filename().string();
    // Process folders have all-digit names; other entries, such as self or meminfo, are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code linkError;
    std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
    if (linkError) continue;
    std::optional<std::filesystem::path> bundle = EnclosingBundle(exe);
    if (!bundle) continue;
    RunningApplicationInfo app;
    app.pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    app.bundle = *bundle;
    app.bundleIdentifier = BundleInfoString(*bundle, "CFBundleIdentifier");
    app.localizedName = BundleInfoString(*bundle, "CFBundleDisplayName");
    if (!app.localizedName) app.localizedName = BundleInfoString(*bundle, "CFBundleName");
    apps.push_back(std::move(app));
  }
  std::sort(apps.begin(), apps.end(),
            [](const RunningApplicationInfo& a, const RunningApplicationInfo& b) {
              return a.pid < b.pid;
            });
  return apps;
}

std::optional<std::string> LaunchApplication(const std::filesystem::path& bundle) {
  std::optional<std::string> executable = BundleInfoString(bundle, "CFBundleExecutable");
  // A slash in the name could lead out of Contents/MacOS, so it is refused like a missing name.
  if (!executable || executable->empty() || executable->find('/') != std::string::npos) {
    return "the application has no program";
  }
  const std::string program = (bundle / "Contents" / "MacOS" / *executable).string();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (error != 0) return std::string(std::strerror(error));
  // Reaped by a thread of its own, so the launched program never lingers as a zombie of ours.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

// kill gives 0 and negative numbers a wider meaning, such as whole process groups, so they are
// refused.
bool RequestTerminate(pid_t pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

}  // namespace AppKitGtk
