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

bool EnsureAppSupportDir() {
  const std::string dir = AppSupportDir().string();
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  const int error = errno;
  GW_LOG_ERROR(Log(), "EnsureAppSupportDir: mkdir(%{public}s) failed: %{public}s", dir.c_str(),
               std::strerror(error));
  return false;
}

std::string ShortHostName(const char* systemName) {
  if (systemName == nullptr) return "Mac";
  std::string name(systemName);
  name = name.substr(0, name.find('.'));
  return name.empty() ? "Mac" : name;
}

std::string HostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return ShortHostName(nullptr);
  return ShortHostName(buffer);
}

}  // namespace Paths
}  // namespace Glasswing
