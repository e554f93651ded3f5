/*
 * Appends time-stamped lines to the installer's log file. Start stores the path, makes the folder
 * and file when they are missing and writes a banner. Write builds the line on the calling thread,
 * then hands the disk work to the serial queue, whose task fetches the path through Url under the
 * mutex. A line whose task runs before Start has stored a path is dropped.
 */
#include "SetupLog.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace Glasswing::Installer {

LogFile::LogFile(Clock clock, std::string systemVersion)
    : clock_(std::move(clock)), systemVersion_(std::move(systemVersion)) {}

LogFile::LogFile() : LogFile([] { return std::chrono::system_clock::now(); }, SystemVersion()) {}

void LogFile::Start(const std::filesystem::path& url, const std::string& version,
                    const Options& options) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = url;
  }
  std::error_code error;
  std::filesystem::create_directories(url.parent_path(), error);
  // O_EXCL: an existing log is kept as it is; only a missing one is made.
  int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  std::string banner = "=== Tidescope setup " + version + ", macOS " + systemVersion_;
  if (options.update) banner += ", update";
  if (options.dryRun) banner += ", dry run";
  Write(banner);
}

void LogFile::Write(const std::string& text) {
  std::string line = "[" + Stamp(clock_()) + "] " + text + "\n";
  queue_.Async([this, line = std::move(line)] {
    std::optional<std::filesystem::path> url = Url();
    if (!url) return;
    // There is no O_CREAT here, so a log deleted after Start is not made again and later lines are
    // dropped. Opening per line also means no descriptor stays open between writes.
    int fd = ::open(url->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
      // write may take only part of the line, so the loop resumes at the first unwritten byte:
      // after 30 of 50 bytes, the next call passes the last 20.
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
}

std::optional<std::filesystem::path> LogFile::Url() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

std::string LogFile::Stamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::string LogFile::SystemVersion() {
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=", so PRETTY_NAME="Debian" leaves the value with its
    // quotes, which are then removed as a pair.
    std::string value = line.substr(12);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  utsname name{};
  if (uname(&name) == 0) return std::string(name.sysname) + " " + name.release;
  return "unknown";
}

namespace Log {
LogFile& Shared() {
  static LogFile log;
  return log;
}
}  // namespace Log

}  // namespace Glasswing::Installer
