/*
 * Reads a store file whole into a string, trying again while it is found empty, and writes one
 * through FileReplace, turning the step that failed into a log line. ReadFile tells how the read
 * went; Read reduces that to the text or nothing.
 */
#include "net/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "foundation/FileReplace.h"

namespace Glasswing {
namespace StoreFile {
namespace {

// The whole file in one attempt.
ReadStatus ReadOnce(const std::string& path, std::string& out, int& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    // ENOTDIR means that a part of the path is not a directory, so the file cannot exist there and
    // counts as missing, like ENOENT.
    return error == ENOENT || error == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
  }
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved before close, which may change errno. By now out may hold part of the file, so its
      // text counts only with Ok.
      error = errno;
      close(fd);
      return ReadStatus::Unreadable;
    }
  }
  close(fd);
  return out.empty() ? ReadStatus::Empty : ReadStatus::Ok;
}

}  // namespace

ReadResult ReadFile(const std::filesystem::path& file, const Sleeper& sleep) {
  const std::string path = file.string();
  ReadResult result;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    result.status = ReadOnce(path, result.text, result.error);
    // Only Empty leads to another attempt; Missing and Unreadable return at once, as Ok does. A
    // file found empty on every attempt is reported as Empty.
    if (result.status != ReadStatus::Empty) return result;
    if (sleep) {
      sleep(kEmptyRetryDelay);
    } else {
      std::this_thread::sleep_for(kEmptyRetryDelay);
    }
  }
  return result;
}

std::optional<std::string> Read(const std::filesystem::path& file, const Sleeper& sleep) {
  ReadResult result = ReadFile(file, sleep);
  if (result.status != ReadStatus::Ok) return std::nullopt;
  return std::move(result.text);
}

bool Write(const std::filesystem::path& file, std::string_view text, mode_t mode,
           const OsLog::Handle* log, const char* logPrefix) {
  const FileReplace::Result result = FileReplace::Write(file, text, mode);
  switch (result.failed) {
    case FileReplace::Step::None:
      return true;
    case FileReplace::Step::Open:
      GW_LOG_ERROR(log, "%{public}sopen(%{public}s) failed", logPrefix, result.temp.c_str());
      return false;
    case FileReplace::Step::Write:
      GW_LOG_ERROR(log, "%{public}swrite failed", logPrefix);
      return false;
    case FileReplace::Step::Rename:
      GW_LOG_ERROR(log, "%{public}srename(%{public}s -> %{public}s) failed: %{public}s", logPrefix,
                   result.temp.c_str(), file.c_str(), std::strerror(result.error));
      return false;
  }
  // Reached only if failed holds a value outside the cases above.
  return false;
}

}  // namespace StoreFile
}  // namespace Glasswing
