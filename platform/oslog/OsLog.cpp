#include "oslog/OsLog.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace OsLog {
namespace {

// Everything below is leaked on purpose: logging must keep working while statics are destroyed.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handle*> handles;
  std::vector<CaptureSink*> sinks;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

Output OutputFromEnvironment() {
  const char* value = std::getenv("GW_LOG_OUTPUT");
  if (value == nullptr) return Output::Stderr;
  if (std::strcmp(value, "syslog") == 0) return Output::Syslog;
  if (std::strcmp(value, "none") == 0) return Output::None;
  return Output::Stderr;
}

bool DebugFromEnvironment() {
  const char* value = std::getenv("GW_LOG_DEBUG");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::atomic<Output>& OutputSetting() {
  static std::atomic<Output> output{OutputFromEnvironment()};
  return output;
}

std::atomic<bool>& DebugSetting() {
  static std::atomic<bool> debug{DebugFromEnvironment()};
  return debug;
}

int SyslogPriority(Level level) {
  switch (level) {
    case Level::Debug:
      return LOG_DEBUG;
    case Level::Info:
      return LOG_INFO;
    case Level::Default:
      return LOG_NOTICE;
    case Level::Error:
      return LOG_ERR;
    case Level::Fault:
      return LOG_CRIT;
  }
  return LOG_NOTICE;
}

void Emit(const Record& record) {
  if (record.level == Level::Debug && !DebugSetting().load()) return;
  switch (OutputSetting().load()) {
    case Output::None:
      return;
    case Output::Syslog:
      syslog(SyslogPriority(record.level), "[%s:%s] %s", record.subsystem.c_str(),
             record.category.c_str(), record.message.c_str());
      return;
    case Output::Stderr:
      // One fprintf per line: stdio locks the stream, so lines of two threads never interleave.
      std::fprintf(stderr, "[%s:%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(),
                   LevelName(record.level), record.message.c_str());
      return;
  }
}

}  // namespace

void Deliver(const Record& record) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (CaptureSink* sink : registry.sinks) sink->Add(record);
  }
  Emit(record);
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Default:
      return "default";
    case Level::Error:
      return "error";
    case Level::Fault:
      return "fault";
  }
  return "default";
}

const Handle* Create(const char* subsystem, const char* category) {
  Registry& registry = TheRegistry();
  std::string sub = subsystem ? subsystem : "";
  std::string cat = category ? category : "";
  std::lock_guard<std::mutex> lock(registry.mutex);
  Handle*& slot = registry.handles[{sub, cat}];
  if (slot == nullptr) slot = new Handle{sub, cat};
  return slot;
}

std::string StripMarkers(const char* format) {
  std::string out;
  if (format == nullptr) return out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += "%%";
      ++p;
      continue;
    }
    if (p[0] == '%' && p[1] == '{') {
      const char* close = std::strchr(p + 2, '}');
      if (close != nullptr) {
        out += '%';
        p = close;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

void WriteV(const Handle* handle, Level level, const char* format, va_list args) {
  if (handle == nullptr) return;
  const std::string cleaned = StripMarkers(format);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int needed = std::vsnprintf(small, sizeof small, cleaned.c_str(), copy);
  va_end(copy);
  std::string message;
  if (needed < 0) {
    message = cleaned;
  } else if (static_cast<size_t>(needed) < sizeof small) {
    message.assign(small, static_cast<size_t>(needed));
  } else {
    message.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(message.data(), message.size(), cleaned.c_str(), args);
    message.resize(static_cast<size_t>(needed));
  }
  Deliver(Record{handle->subsystem, handle->category, level, std::move(message)});
}

void Write(const Handle* handle, Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(handle, level, format, args);
  va_end(args);
}

void SetOutput(Output output) { OutputSetting().store(output); }
Output CurrentOutput() { return OutputSetting().load(); }
void SetDebugOutput(bool on) { DebugSetting().store(on); }

CaptureSink::CaptureSink() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.sinks.push_back(this);
}

CaptureSink::~CaptureSink() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto& sinks = registry.sinks;
  sinks.erase(std::remove(sinks.begin(), sinks.end(), this), sinks.end());
}

void CaptureSink::Add(const Record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
}

std::vector<Record> CaptureSink::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

size_t CaptureSink::Count(const std::string& text, const std::string& category) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(records_.begin(), records_.end(), [&](const Record& r) {
    return (category.empty() || r.category == category) &&
           r.message.find(text) != std::string::npos;
  }));
}

bool CaptureSink::Contains(const std::string& text, const std::string& category) const {
  return Count(text, category) > 0;
}

void CaptureSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace OsLog
