/*
 * Turns a downloaded installer image into a verified installer folder on disk, and later starts
 * that installer. Prepare checks the image, unpacks it, checks the bundle inside, copies it to a
 * fixed name and checks the copy; Launch checks that copy once more before starting it. Signature
 * checks go through CheckCode and external tools through Run, so a false from either ends the
 * step. Settings arrive in the Environment argument, and the two calls are linked only by the
 * bundle on disk.
 */
#include "update/UpdateLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "runningapp/RunningApp.h"
#include "update/SafeRemove.h"

extern char** environ;

namespace Glasswing {
namespace UpdateLauncher {
namespace {

namespace fs = std::filesystem;

// A tool's exit, a cancel or a passed deadline is noticed up to about this much late.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Flags of the installer application's check: all architectures, nested code, strict.
constexpr unsigned kAppFlags =
    CodeSign::kCheckAllArchitectures | CodeSign::kCheckNestedCode | CodeSign::kStrictValidate;

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("update");
  return handle;
}

bool CheckCode(const fs::path& path, bool notarized, unsigned flags, const Environment& env) {
  // An empty team identifier never matches (the build was not given one).
  const int status = CodeSign::Check(path, Requirement(env.teamId, notarized), flags, env.anchors);
  if (status == CodeSign::kOk) return true;
  GW_LOG_INFO(Log(), "update: code signature check failed for %{public}s (OSStatus %d)",
              path.filename().c_str(), status);
  return false;
}

void RemoveTree(const fs::path& path) { RemoveTreeAt(path); }

// Unpacks the image into the mount point (empty and ours).
bool Attach(const fs::path& image, const fs::path& mountPoint, const Environment& env) {
  return Run(env.unsquashfs,
             {"-no-progress", "-no-xattrs", "-force", "-dest", mountPoint.string(), image.string()},
             env.attachTimeout, env.cancel);
}

// Uses lstat so that a symbolic link is refused even when it points to a directory; a missing path
// also gives false.
bool IsDirectoryNoFollow(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Built once on first use and then shared as const. Its cancel stays null, so a caller that wants
// cancellable tools needs its own copy.
const Environment& DefaultEnvironment() {
  static const Environment env = [] {
    Environment e;
    e.anchors = CodeSign::BuiltInAnchors();
    e.teamId = GW_TEAM_ID;
    return e;
  }();
  return env;
}

const char* Platform() { return "mac"; }

// For example, team "T1" with notarized set gives: anchor apple generic and certificate
// leaf[subject.OU] = "T1" and notarized.
std::string Requirement(const std::string& teamId, bool notarized) {
  std::string text = "anchor apple generic and certificate leaf[subject.OU] = \"" + teamId + "\"";
  if (notarized) text += " and notarized";
  return text;
}

bool Run(const std::string& program, const std::vector<std::string>& arguments,
         std::chrono::seconds timeout, const std::atomic<bool>* cancel) {
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into args, so args must be complete before this loop; a later push_back
  // could move the strings.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attributes);
  // A process group of its own, so that a time-out kills whatever the tool started too; default
  // signal handling and an empty signal mask, whatever the host set.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 makes the child's own pid its group id, which is what lets kill(-pid) below reach its
  // descendants.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    GW_LOG_INFO(Log(), "update: could not run %{public}s (%d)", program.c_str(), error);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the tool still runs. Asking before the deadline test means a tool
    // that has just finished counts by its exit status, even if cancel is set.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      GW_LOG_INFO(Log(), "update: %{public}s failed (status %d)", program.c_str(), status);
      return false;
    }
    // For example ECHILD, when the host ignores SIGCHLD or has already reaped the child: the exit
    // status is lost, so the run counts as failed.
    if (done < 0 && errno != EINTR) return false;
    const bool cancelled = cancel != nullptr && cancel->load();
    if (cancelled || std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      // The blocking wait reaps the killed child, so no zombie stays behind in the host process.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      GW_LOG_INFO(Log(),
                  cancelled ? "update: %{public}s cancelled, stopped"
                            : "update: %{public}s took too long, stopped",
                  program.c_str());
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string Prepare(const fs::path& diskImage, const fs::path& updatesFolder,
                    const Environment& env) {
  // Comes before unpacking, so unsquashfs never reads an image that failed the check. Only the
  // image must be notarized; the bundle checks below pass false.
  if (!CheckCode(diskImage, true, 0, env)) return {};

  std::error_code error;
  const fs::path mountPoint = updatesFolder / ("mnt-" + std::to_string(getpid()));
  fs::remove(mountPoint, error);  // an empty leftover only; a non-empty one stays and fails below
  Paths::EnsurePrivateDir(updatesFolder, 2, "update");
  // mkdir fails if the name still exists, so unpacking starts in a new, empty folder that only
  // this user can enter.
  if (mkdir(mountPoint.c_str(), 0700) != 0) {
    GW_LOG_INFO(Log(), "update: could not create the mount point (errno=%d)", errno);
    return {};
  }
  if (!Attach(diskImage, mountPoint, env)) {
    RemoveTree(mountPoint);
    return {};
  }

  const fs::path source = mountPoint / kInstallerBundle;
  const fs::path target = updatesFolder / kInstallerBundle;
  bool copied = false;
  if (IsDirectoryNoFollow(source) && CheckCode(source, false, kAppFlags, env)) {
    // An older prepared installer is replaced only once the new bundle has passed its check. With
    // -T, cp takes target as the final name and never nests the bundle inside an existing folder.
    RemoveTree(target);
    copied = Run(env.copy, {"-a", "-T", "--", source.string(), target.string()}, env.copyTimeout,
                 env.cancel);
  }
  RemoveTree(mountPoint);  // detach

  if (!copied || !CheckCode(target, false, kAppFlags, env)) {
    // Also reached when the unpacked bundle was rejected, so an installer prepared earlier is
    // removed then too. The earlier returns leave it in place.
    RemoveTree(target);
    return {};
  }
  return target.string();
}

bool Launch(const fs::path& installerApp, const Expected& /*expected*/, const Environment& env) {
  if (!CheckCode(installerApp, false, kAppFlags, env)) return false;
  // Nothing to yield here: a new window may take the foreground on this platform.
  const fs::path program = installerApp / kInstallerExecutable;
  struct stat info {};
  if (lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      access(program.c_str(), X_OK) != 0) {
    GW_LOG_INFO(Log(), "update: could not run %{public}s (%d)", program.c_str(), ENOENT);
    return false;
  }
  // With --fork, setsid exits without waiting for the installer, so true means it was handed over,
  // not that it ran to success.
  const bool started = Run(env.setsid, {"--fork", program.string(), "--update"}, env.launchTimeout);
  if (started) GW_LOG_INFO(Log(), "update: installer started");
  return started;
}

// Looks up by identifier because Launch never learns the installer's pid.
bool InstallerRunning(const Environment& env) {
  return RunningApp::IsRunning(env.installerBundleId);
}

bool BringInstallerToFront(const Environment& env) {
  const bool ok = RunningApp::Activate(env.installerBundleId);
  GW_LOG_INFO(Log(), "update: brought the installer to the front (%{public}s)",
              ok ? "ok" : "none running");
  return ok;
}

}  // namespace UpdateLauncher
}  // namespace Glasswing
