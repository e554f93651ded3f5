// Stand-in for the workspace's list of running applications. On this platform an application is
// a process whose executable lies in an application bundle ("<Name>.app/Contents/MacOS/..."); its
// bundle identifier and name come from the bundle's "Contents/Info.plist" (CFBundleIdentifier,
// CFBundleDisplayName or CFBundleName). Processes are read from a proc folder ("/proc" unless a
// test names another); only those whose executable this user may read are seen, as on a desktop.
//
// Threads: any; nothing is cached.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace AppKitGtk {

struct RunningApplicationInfo {
  pid_t pid = 0;
  std::filesystem::path bundle;  // ".../<Name>.app"
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
};

// In ascending process id order; processes that have ended (no executable) are left out.
std::vector<RunningApplicationInfo> RunningApplications(
    const std::filesystem::path& proc = "/proc");

// The bundle that holds an executable path, if any.
std::optional<std::filesystem::path> EnclosingBundle(const std::filesystem::path& executable);

// A string value of a bundle's Info dictionary.
std::optional<std::string> BundleInfoString(const std::filesystem::path& bundle,
                                            const std::string& key);

// Starts the bundle's program (Contents/MacOS/<CFBundleExecutable>) as a process of its own, in
// its own session, not waited for. None when it started, else the reason.
std::optional<std::string> LaunchApplication(const std::filesystem::path& bundle);

// The normal (not forced) request to quit: SIGTERM. True when the request was delivered.
bool RequestTerminate(pid_t pid);

}  // namespace AppKitGtk
