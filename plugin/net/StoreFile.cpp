#include "net/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Glasswing {
namespace StoreFile {
namespace {

// The whole file in one attempt; false when it cannot be opened or a read fails.
bool ReadOnce(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace

std::optional<std::string> Read(const std::filesystem::path& file, const Sleeper& sleep) {
  const std::string path = file.string();
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::string text;
    if (!ReadOnce(path, text)) return std::nullopt;
    if (!text.empty()) return text;
    if (sleep) {
      sleep(kEmptyRetryDelay);
    } else {
      std::this_thread::sleep_for(kEmptyRetryDelay);
    }
  }
  return std::nullopt;
}

std::filesystem::path TempPath(const std::filesystem::path& file) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  return temp;
}

bool Write(const std::filesystem::path& file, std::string_view text, mode_t mode,
           const OsLog::Handle* log, const char* logPrefix) {
  const std::string finalPath = file.string();
  const std::string tempPath = TempPath(file).string();

  const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  // open's mode applies only to a file it creates: a ".tmp" left behind by a failed write keeps
  // its old bits unless they are set again here, and the rename carries them over to the file.
  if (fd < 0 || fchmod(fd, mode) != 0) {
    if (fd >= 0) close(fd);
    GW_LOG_ERROR(log, "%{public}sopen(%{public}s) failed", logPrefix, tempPath.c_str());
    return false;
  }
  const ssize_t written = write(fd, text.data(), text.size());
  const bool closed = close(fd) == 0;
  if (written < 0 || static_cast<size_t>(written) != text.size() || !closed) {
    GW_LOG_ERROR(log, "%{public}swrite failed", logPrefix);
    return false;
  }
  if (std::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
    const int error = errno;
    GW_LOG_ERROR(log, "%{public}srename(%{public}s -> %{public}s) failed: %{public}s", logPrefix,
                 tempPath.c_str(), finalPath.c_str(), std::strerror(error));
    unlink(tempPath.c_str());
    return false;
  }
  return true;
}

}  // namespace StoreFile
}  // namespace Glasswing
