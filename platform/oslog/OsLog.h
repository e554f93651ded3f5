// Stand-in for the unified system log: one handle per (subsystem, category), five levels,
// printf-like formatting that accepts the "%{public}" / "%{private}" markers, and sinks.
//
// Handles are interned and never destroyed, so a handle held in a static stays valid during static
// destruction. Every function here may be called from any thread.
//
// Output goes to standard error by default; GW_LOG_OUTPUT=stderr|syslog|none (read once) or
// OsLog::SetOutput() chooses another. Debug lines are written only when GW_LOG_DEBUG=1 (or
// SetDebugOutput(true)); capture sinks always see every level.
#pragma once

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

struct Record {
  std::string subsystem;
  std::string category;
  Level level;
  std::string message;
};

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
