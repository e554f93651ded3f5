/*
 * Builds the plug-in's per-user folder paths from the home directory, creates those folders with
 * private permissions, and shortens the system host name. The path functions only join names and
 * touch no folder; EnsurePrivateDir does the file-system work, and EnsureAppSupportDir applies it
 * to one of those paths.
 */
#include "foundation/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/Log.h"

namespace Glasswing {
namespace Paths {
namespace {

const OsLog::Handle* Log() {
  static const OsLog::Handle* const handle = LogHandle("paths_mac");
  return handle;
}

std::string PasswordDatabaseHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, so a fixed size stands in.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
    return {};
  return result->pw_dir != nullptr ? std::string(result->pw_dir) : std::string();
}

}  // namespace

std::filesystem::path HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  std::string fromDatabase = PasswordDatabaseHome();
  if (!fromDatabase.empty()) return fromDatabase;
  return "/tmp";
}

std::filesystem::path AppSupportDir() {
  return HomeDir() / "Library" / "Application Support" / "Glasswing";
}

std::filesystem::path UpdatesDir() {
  return HomeDir() / "Library" / "Caches" / "Glasswing" / "updates";
}

bool EnsurePrivateDir(const std::filesystem::path& dir, size_t ownComponents, const char* what) {
  // The components from the top down, so that missing parents come first.
  std::vector<std::filesystem::path> components;
  // Collects the deepest folder first: components[0] is dir itself and the root is left out. A
  // relative path ends the loop when its parent becomes empty.
  for (std::filesystem::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    components.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (size_t i = components.size(); i-- > 0;) {
    const std::filesystem::path& component = components[i];
    struct stat info {};
    const int made = mkdir(component.c_str(), 0700);
    // Saved at once, because the stat below may overwrite errno before the message is built.
    const int error = errno;
    // mkdir also fails when the folder already exists, so only a failing stat as well counts as an
    // error.
    if (made != 0 && stat(component.c_str(), &info) != 0) {  // not there, and not made
      GW_LOG_ERROR(Log(), "%{public}s: mkdir(%{public}s) failed: %{public}s", what,
                   component.c_str(), std::strerror(error));
      return false;
    }
    if (stat(component.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      GW_LOG_ERROR(Log(), "%{public}s: %{public}s is not a folder", what, component.c_str());
      return false;
    }
    // The plug-in's own folders hold tokens and downloads: the user's alone. A link is followed
    // to find the folder, but its target's bits are not ours to change.
    if (i >= ownComponents) continue;
    struct stat own {};
    // lstat does not follow a link, so a linked folder fails S_ISDIR here although the stat above
    // accepted it.
    if (lstat(component.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != geteuid())
      continue;
    const mode_t bits = own.st_mode & 07777;
    if (bits == 0700) continue;
    if (chmod(component.c_str(), 0700) == 0) {
      GW_LOG_INFO(Log(), "%{public}s: %{public}s brought from %04o to 0700", what,
                  component.c_str(), static_cast<unsigned>(bits));
    } else {
      const int chmodError = errno;
      // A failed chmod is only logged; the folder exists, so the result can still be true.
      GW_LOG_ERROR(Log(), "%{public}s: chmod(%{public}s, 0700) failed: %{public}s", what,
                   component.c_str(), std::strerror(chmodError));
    }
  }
  return true;
}

bool EnsureAppSupportDir() { return EnsurePrivateDir(AppSupportDir(), 1, "EnsureAppSupportDir"); }

std::string ShortHostName(const char* systemName) {
  if (systemName == nullptr) return "Mac";
  std::string name(systemName);
  // Without a dot, find gives npos and substr keeps the whole name; ".local" leaves nothing and
  // falls back to "Mac".
  name = name.substr(0, name.find('.'));
  return name.empty() ? "Mac" : name;
}

std::string HostName() {
  char buffer[256] = {};
  // The last byte of the zeroed buffer is never offered to gethostname, so a cut name is still
  // terminated.
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return ShortHostName(nullptr);
  return ShortHostName(buffer);
}

}  // namespace Paths
}  // namespace Glasswing
