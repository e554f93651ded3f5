/*
 * Each kind of refusal line has its own window in windows_, and from it Note decides whether a
 * line is written, counted or turned into a count line. Flush reports or closes the windows whose
 * interval has run out, so a count still comes out when no further line of that kind arrives. Both
 * decide under mutex_ and write after releasing it.
 */
#include "net/RefusalLog.h"

#include <cstdarg>
#include <optional>
#include <utility>
#include <vector>

namespace Glasswing {

RefusalLog::RefusalLog(const OsLog::Handle* log, Clock clock, std::chrono::milliseconds interval)
    : log_(log), clock_(std::move(clock)), interval_(interval) {}

std::chrono::steady_clock::time_point RefusalLog::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void RefusalLog::WriteSummary(const Summary& summary) const {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(interval_).count();
  OsLog::Write(log_, summary.level, "%{public}s — %zu more in the last %lld s",
               summary.kind.c_str(), summary.count, seconds);
}

void RefusalLog::Note(const char* kind, OsLog::Level level, const char* format, ...) {
  const auto now = Now();
  std::optional<Summary> summary;
  bool writeLine = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Window& window = windows_[kind];
    window.level = level;
    // With a 10 s interval, lines at 0, 3 and 5 s give one written line and a count of 2; a line
    // at 12 s then reports 3 and starts the next window at 12 s.
    if (window.open && now - window.start < interval_) {
      ++window.counted;
    } else if (window.open && window.counted > 0) {
      // The interval is over while the lines keep coming: this one is counted with the others.
      summary = Summary{kind, window.counted + 1, level};
      window.start = now;
      window.counted = 0;
    } else {
      writeLine = true;
      window.open = true;
      window.start = now;
      window.counted = 0;
    }
  }
  if (summary) WriteSummary(*summary);
  if (!writeLine) return;
  va_list args;
  va_start(args, format);
  OsLog::WriteV(log_, level, format, args);
  va_end(args);
}

void RefusalLog::Flush() {
  const auto now = Now();
  std::vector<Summary> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [kind, window] : windows_) {
      if (!window.open || now - window.start < interval_) continue;
      // Nothing was counted for a whole interval, so closing the window lets the next line be
      // written in full.
      if (window.counted == 0) {
        window.open = false;
        continue;
      }
      due.push_back(Summary{kind, window.counted, window.level});
      window.start = now;
      window.counted = 0;
    }
  }
  for (const Summary& summary : due) WriteSummary(summary);
}

}  // namespace Glasswing
