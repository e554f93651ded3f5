// A log line that can come on every frame (an encoder that refuses each one, say): the first one is
// logged as it stands; identical lines after it are only counted; the count goes out in one line,
// "repeated N more times: <the line>" (or "1 more time"), when a different line comes through the
// same filter or on Flush (the caller's next success, or its end).
//
// Any thread; Flush when nothing is held back takes no lock, so it may sit on a hot path.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "oslog/OsLog.h"

namespace Glasswing {

class RepeatedLog {
 public:
  RepeatedLog() = default;
  ~RepeatedLog() { Flush(); }
  RepeatedLog(const RepeatedLog&) = delete;
  RepeatedLog& operator=(const RepeatedLog&) = delete;

  // Formats as the log does ("%{public}" markers and all).
  void Write(const OsLog::Handle* handle, OsLog::Level level, const char* format, ...);
  // Logs the count of lines held back since the last one written, if any, and forgets that line.
  void Flush();

 private:
  // Called with mutex_ held; logs the count of held-back lines.
  void FlushLocked();

  std::mutex mutex_;
  std::atomic<bool> open_{false};  // a line was written and may come again
  std::string last_;
  const OsLog::Handle* handle_ = nullptr;
  OsLog::Level level_ = OsLog::Level::Default;
  uint64_t repeats_ = 0;
};

}  // namespace Glasswing
