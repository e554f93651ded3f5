// Stand-in for the unified system log: one handle per (subsystem, category), five levels,
// printf-like formatting that accepts the "%{public}" / "%{private}" markers, and sinks.
//
// Handles are interned and never destroyed, so a handle held in a static stays valid during static
// destruction. Every function here may be called from any thread.
//
// Output goes to standard error by default; GW_LOG_OUTPUT=stderr|syslog|none (read once, at the
// first line) or OsLog::SetOutput() chooses another. An unknown value, or syslog with no system
// log listening on /dev/log, is reported in one line on standard error and standard error is used.
// Debug lines are written only when GW_LOG_DEBUG=1 (or SetDebugOutput(true)); any value other than
// 0 or 1 is reported the same way and leaves them off. Capture sinks always see every level.
//
// A line on standard error carries the time (UTC, to the millisecond) and the writing thread's
// id before the subsystem, category and level, e.g.
//   2025-05-01T09:30:00.123Z [tid 4242] [com.glasswing.plugin:pacer] info: Pacer started
// A syslog line carries the thread id; the system log adds the time.
#pragma once

#include <chrono>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace OsLog {

enum class Level { Debug, Info, Default, Error, Fault };

const char* LevelName(Level level);

struct Handle {
  std::string subsystem;
  std::string category;
};

// Returns the interned handle for (subsystem, category); never null, never freed.
const Handle* Create(const char* subsystem, const char* category);

// No printf format attribute: the compiler does not know the "%{public}" markers.
void Write(const Handle* handle, Level level, const char* format, ...);
void WriteV(const Handle* handle, Level level, const char* format, va_list args);

// The format with every "%{...}" marker removed, ready for vsnprintf.
std::string StripMarkers(const char* format);

enum class Output { Stderr, Syslog, None };
void SetOutput(Output output);
Output CurrentOutput();
void SetDebugOutput(bool on);

// The output a GW_LOG_OUTPUT value chooses (null or empty: unset), with `problem` set to the line
// to report when it cannot be had as asked: an unknown value, or syslog with nothing listening on
// `syslogSocket`.
Output OutputFromValue(const char* value, const char* syslogSocket, std::string& problem);
// Whether a GW_LOG_DEBUG value (null or empty: unset) turns debug lines on; `problem` as above.
bool DebugFromValue(const char* value, std::string& problem);
// Whether a system log daemon takes messages on this local socket.
bool SyslogListening(const char* socketPath);

struct Record {
  std::string subsystem;
  std::string category;
  Level level;
  std::string message;
  std::chrono::system_clock::time_point time{};  // when it was written
  long threadId = 0;                             // the kernel's id of the writing thread
};

// The line written to standard error for a record, without its newline.
std::string FormatLine(const Record& record);

// Collects every record written while it lives (all levels, all handles). Tests use it to assert
// that a line was logged, or that a secret never was. Several sinks may be installed at once.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> Records() const;
  // True when any record's message contains text (optionally only in one category).
  bool Contains(const std::string& text, const std::string& category = {}) const;
  size_t Count(const std::string& text, const std::string& category = {}) const;
  void Clear();

 private:
  friend void Deliver(const Record&);
  void Add(const Record& record);
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace OsLog

#define GW_LOG(handle, level, ...) ::OsLog::Write((handle), (level), __VA_ARGS__)
#define GW_LOG_DEBUG(handle, ...) ::OsLog::Write((handle), ::OsLog::Level::Debug, __VA_ARGS__)
#define GW_LOG_INFO(handle, ...) ::OsLog::Write((handle), ::OsLog::Level::Info, __VA_ARGS__)
#define GW_LOG_DEFAULT(handle, ...) ::OsLog::Write((handle), ::OsLog::Level::Default, __VA_ARGS__)
#define GW_LOG_ERROR(handle, ...) ::OsLog::Write((handle), ::OsLog::Level::Error, __VA_ARGS__)
#define GW_LOG_FAULT(handle, ...) ::OsLog::Write((handle), ::OsLog::Level::Fault, __VA_ARGS__)
