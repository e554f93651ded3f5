// Lines about connections that the control server turns away or that fail their handshake, kept
// to a few per interval. A host on the network can open thousands of connections a minute, and one
// line for each (or five) would flood the log and bury the lines that matter. Each kind of line is
// written as it stands the first time in an interval; the rest of that interval are only counted,
// and when the interval is over one line gives their number:
//
//   pair: client disconnected before Hello — 5321 more in the last 10 s
//
// A kind that stays quiet for a whole interval is written in full again the next time. Lines of
// success are never summarised; a phone that gets in is logged as always.
//
// Threads: any; one mutex, taken alone and never while a line is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "oslog/OsLog.h"

namespace Glasswing {

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kInterval{10};

  // Lines go to log; an empty clock is the steady clock.
  explicit RefusalLog(const OsLog::Handle* log, Clock clock = {},
                      std::chrono::milliseconds interval = kInterval);
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // One line of this kind (the fixed start of its text, which also names it in the count line),
  // with format and arguments as for GW_LOG.
  void Note(const char* kind, OsLog::Level level, const char* format, ...);

  // Writes the count line of every kind whose interval is over with lines counted in it. The
  // control server's heartbeat thread calls it once a period; Note does the same for its kind.
  void Flush();

 private:
  struct Window {
    std::chrono::steady_clock::time_point start{};
    bool open = false;
    size_t counted = 0;
    OsLog::Level level = OsLog::Level::Default;
  };
  struct Summary {
    std::string kind;
    size_t count;
    OsLog::Level level;
  };

  std::chrono::steady_clock::time_point Now() const;
  void WriteSummary(const Summary& summary) const;

  const OsLog::Handle* const log_;
  const Clock clock_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::map<std::string, Window> windows_;  // by kind
};

}  // namespace Glasswing
