// The installer's operations on the machine: running a script from the bundle, the host scan, the
// preference checks that tell whether the plug-ins are on in a host, and turning them on.
//
// Where things are is a setting (MacPaths): the applications folder, the user's home (whose
// "Library/Preferences/Adobe" holds the hosts' preferences) and the system-wide plug-in path.
// Defaults follow the hosts' own layout: "/Applications", $HOME and MacPaths::kBundlePath.
//
// Threads: Run, FindHosts and IsOn run on the main thread (the scan blocks it); Enable runs on a
// background thread. None keeps state; the log is the only thing they share.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AdobeHost.h"
#include "InstallResult.h"
#include "SetupLog.h"

namespace Glasswing::Installer {

struct MacPaths {
  static constexpr const char* kBundlePath =
      "/Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/Glasswing.bundle";
  static constexpr const char* kControlSurfaceId = "com.glasswing.controlsurface";

  std::filesystem::path applications = "/Applications";
  std::filesystem::path home;            // the user's home folder
  std::filesystem::path enableScript;    // resources / "enable-in-premiere.sh"
  std::string bundlePath = kBundlePath;  // where the streaming plug-in is installed

  // The administrator step.
  std::filesystem::path root = "/";  // the system root the plug-ins are installed under
  std::filesystem::path installer;   // this program's bundle ("Install Tidescope.app")
  // Runs the root script with administrator rights (pkexec; its 126 is a dismissed prompt).
  // Empty: the root script runs as this user (a private prefix needs no rights).
  std::string adminRunner = "/usr/bin/pkexec";
  std::string codesignTool;        // the signature checker ("glasswing-codesign")
  std::string anchors;             // its trust anchors; empty: the checker's built-in ones
  std::string team;                // the vendor's developer team identifier
  std::filesystem::path dataHome;  // holds the user's Trash
};

struct RunResult {
  int status = 0;      // the exit status; -1 when bash could not start or the script was stopped
  std::string output;  // standard output and standard error as written, UTF-8 (bad bytes replaced)
};

namespace Mac {

// A script that has not ended by then is killed with its process group and reported as failed.
inline constexpr std::chrono::seconds kScriptTimeout{300};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs "/bin/bash script arguments..." with the environment (plus extra) and folder of this
// process.
RunResult Run(const std::filesystem::path& script, const std::vector<std::string>& arguments,
              std::chrono::milliseconds timeout = kScriptTimeout, const Environment& extra = {});

// Runs argv[0] (a path) with the arguments likewise: one pipe for both streams, a time-out that
// stops the process group.
RunResult RunProgram(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                     const Environment& extra = {});

// What the enable script is told of where things are: the system root and the user's home.
Environment ScriptEnvironment(const MacPaths& paths);

// The lines of the scan's output that are "id|name|state", in order.
std::vector<AdobeHost> ParseHostList(const std::string& output);
std::vector<AdobeHost> FindHosts(const MacPaths& paths, LogFile& log);

bool IsOn(const MacPaths& paths, const std::string& id);
// Letters, digits and "." are kept; every other code point becomes "_<decimal>_".
std::string PrefsKey(const std::string& text);
// The file's bytes as ISO Latin-1, re-encoded as UTF-8; none when it cannot be read.
std::optional<std::string> ReadPrefs(const std::filesystem::path& file);
// The list of ActivePluginIDs in a control-surface settings text: none when the key is absent or
// its list is the empty form, else the text between the list's tags.
std::optional<std::string> ActivePluginList(const std::string& text);

// The requirement the copied installer must meet: its identifier, a Developer ID signature and
// the vendor's team.
std::string SignatureRequirement(const std::string& team);

// The script that runs as root: arguments bundle, requirement, root, checker, anchors.
extern const char* const kRootScript;

// A prompt may wait for the user for a while; the root script itself takes seconds.
inline constexpr std::chrono::seconds kInstallTimeout{900};

// The administrator step (see ISystem::InstallPlugins), without the per-user copies.
InstallResult InstallPlugins(const MacPaths& paths, LogFile& log);

// The per-user copies, relative to home + "Library/Application Support/Adobe/Common/Plug-ins".
inline constexpr const char* kUserCopies[] = {"7.0/MediaCore/Glasswing.bundle",
                                              "7.0/MediaCore/GlasswingAE.plugin",
                                              "ControlSurface/GlasswingCtrl.bundle"};
void TrashUserCopies(const MacPaths& paths, LogFile& log);

EnableResult Enable(const MacPaths& paths, const std::vector<std::string>& ids, LogFile& log);

// "<applications>/<name>/<name>.app".
std::filesystem::path AppPath(const MacPaths& paths, const AdobeHost& host);

}  // namespace Mac
}  // namespace Glasswing::Installer
