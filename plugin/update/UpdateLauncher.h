// UpdateLauncher: the platform side of updating. After the update checker has downloaded an
// installer image and checked its size and SHA-256, Prepare checks the image's code signature
// and notarisation, attaches it read-only, copies the installer application out of it into the
// updates folder and checks the copy. Launch checks the prepared installer again and starts it
// with "--update"; InstallerRunning and BringInstallerToFront follow the running installer.
//
// On this platform:
// - the image is a squashfs image carrying a signature record at its end (platform/codesign);
//   attaching unpacks it with unsquashfs into the mount point "mnt-<pid>" inside the updates
//   folder, detaching removes that folder again, so nothing is written outside the updates
//   folder;
// - the copy is "cp -a" (modes and links kept, nothing followed);
// - the installer is started as "Contents/MacOS/Setup" of its bundle, through "setsid --fork" so
//   that it runs in a session of its own and outlives the host;
// - the running installer is found by its bundle identifier through the running-application
//   lookup (platform/runningapp), where the installer registers itself.
// Every tool runs with a time-out, after which it is killed (SIGKILL, its whole process group).
// The trust anchors and the team identifier are build settings, empty by default: a build
// without them prepares and launches nothing.
//
// Threads: Prepare runs on the update worker; Launch on the caller's thread (a window's main
// thread in practice); InstallerRunning and BringInstallerToFront on any thread. All synchronous.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codesign/CodeSignature.h"

namespace Glasswing {
namespace UpdateLauncher {

inline constexpr const char* kInstallerBundle = "Install Tidescope.app";
inline constexpr const char* kInstallerBundleId = "com.glasswing.setup";
inline constexpr const char* kInstallerExecutable = "Contents/MacOS/Setup";

// The expected size and SHA-256 of the ready download. Launch does not read it: its re-check is
// the code-signature check of the prepared copy.
struct Expected {
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256{};
};

// What the launcher uses from the system. Tests give their own anchors, team, tools, time-outs
// and installer identifier.
struct Environment {
  CodeSign::TrustAnchors anchors;
  std::string teamId;
  std::string installerBundleId = kInstallerBundleId;
  std::string unsquashfs = "/usr/bin/unsquashfs";
  std::string copy = "/bin/cp";
  std::string setsid = "/usr/bin/setsid";
  std::chrono::seconds attachTimeout{120};
  std::chrono::seconds copyTimeout{120};
  std::chrono::seconds launchTimeout{20};
  // When set and true, a running tool is killed at once and its step fails: the update checker's
  // Stop ends a Prepare this way.
  const std::atomic<bool>* cancel = nullptr;
};

// The build's environment: BuiltInAnchors() and GW_TEAM_ID.
const Environment& DefaultEnvironment();

// "mac": selects the manifest path and, through the manifest's platform, the ".dmg" suffix.
const char* Platform();

// The full path of the verified installer copy in the updates folder, or empty on any failure
// (then the mount point and any partial copy are removed).
std::string Prepare(const std::filesystem::path& diskImage,
                    const std::filesystem::path& updatesFolder,
                    const Environment& environment = DefaultEnvironment());

// Checks the prepared installer again and starts it; true when it was started.
bool Launch(const std::filesystem::path& installerApp, const Expected& expected,
            const Environment& environment = DefaultEnvironment());

// True when an installer registered under the installer's identifier runs.
bool InstallerRunning(const Environment& environment = DefaultEnvironment());

// Asks the running installer to come to the front; true when it did.
bool BringInstallerToFront(const Environment& environment = DefaultEnvironment());

// The code-signing requirement for the team, with " and notarized" when asked for.
std::string Requirement(const std::string& teamId, bool notarized);

// Runs a program with standard input, output and error on /dev/null and waits for it; false
// (with a log line) when it cannot start, fails, runs past the time-out or is cancelled (it is
// then killed with its process group).
bool Run(const std::string& program, const std::vector<std::string>& arguments,
         std::chrono::seconds timeout, const std::atomic<bool>* cancel = nullptr);

}  // namespace UpdateLauncher
}  // namespace Glasswing
