// The installer's own log file, appended to across runs and never truncated. Each line is
// "[yyyy-MM-dd HH:mm:ss] text" in local time, stamped on the caller's thread and appended in call
// order on the serial queue "setup.log", so no caller waits for the disk. Every failure (a folder
// or file that cannot be made, a line that cannot be written) drops the line silently.
//
// Threads: Start from the main thread; Write and Url from any thread (the URL is behind a mutex,
// since the background enable step writes while the main thread may start the log).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Options.h"
#include "SerialQueue.h"

namespace Glasswing::Installer {

class LogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // systemVersion is the operating system's display text for the banner.
  LogFile(Clock clock, std::string systemVersion);
  LogFile();

  void Start(const std::filesystem::path& url, const std::string& version, const Options& options);
  void Write(const std::string& text);
  std::optional<std::filesystem::path> Url() const;
  // Waits until every line written so far is on disk (or dropped).
  void Flush() { queue_.Drain(); }

  // "yyyy-MM-dd HH:mm:ss" in local time.
  static std::string Stamp(std::chrono::system_clock::time_point when);
  // The running system's name and version for display ("Debian GNU/Linux 12 (bookworm)").
  static std::string SystemVersion();

 private:
  const Clock clock_;
  const std::string systemVersion_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> url_;
  SerialQueue queue_{"setup.log"};
};

// The process-wide log the installer writes to.
namespace Log {
LogFile& Shared();
inline void Write(const std::string& text) { Shared().Write(text); }
}  // namespace Log

}  // namespace Glasswing::Installer
