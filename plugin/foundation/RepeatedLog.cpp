/*
 * Formats each line in full, compares it with the last one written, and either counts it or logs
 * it. Formatting happens before the lock; the comparison, the count and the output share mutex_.
 */
#include "foundation/RepeatedLog.h"

#include <cstdarg>
#include <cstdio>

namespace Glasswing {

void RepeatedLog::Write(const OsLog::Handle* handle, OsLog::Level level, const char* format, ...) {
  const std::string cleaned = OsLog::StripMarkers(format);
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up an argument list, so it gets a copy and args stays fresh for the
  // second pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, cleaned.c_str(), copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    // One extra byte for the terminator vsnprintf writes, trimmed again below.
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), cleaned.c_str(), args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);

  std::lock_guard<std::mutex> lock(mutex_);
  // The same text under another handle or level counts as a different line.
  if (open_.load() && handle == handle_ && level == level_ && text == last_) {
    ++repeats_;
    return;
  }
  // Must run before last_, handle_ and level_ are replaced, since the count is logged with the old
  // ones.
  FlushLocked();
  // Logged while the lock is held, so that the count of a line never goes out before the line.
  OsLog::Write(handle, level, "%{public}s", text.c_str());
  last_ = std::move(text);
  handle_ = handle;
  level_ = level;
  open_.store(true);
}

void RepeatedLog::Flush() {
  if (!open_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
}

void RepeatedLog::FlushLocked() {
  if (open_.load() && repeats_ > 0) {
    OsLog::Write(handle_, level_, "repeated %llu more time%{public}s: %{public}s",
                 static_cast<unsigned long long>(repeats_), repeats_ == 1 ? "" : "s",
                 last_.c_str());
  }
  repeats_ = 0;
  last_.clear();
  open_.store(false);
}

}  // namespace Glasswing
