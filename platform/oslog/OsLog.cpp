/*
 * Carries a log line from its format to its readers. WriteV drops a line nobody would take,
 * otherwise formats and stamps it and passes the record to Deliver, which gives it to the capture
 * sinks and then to Emit for the chosen output. The two settings come from the environment at
 * first use and can be stored over later. One registry keeps the handles and the sink list under a
 * mutex, which is taken before a sink's own; an atomic sink count lets WriteV decide without
 * locking.
 */
#include "oslog/OsLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

namespace OsLog {
namespace {

// Everything below is leaked on purpose: logging must keep working while statics are destroyed.
struct Registry {
  std::mutex mutex;
  // Keyed by the text and not by the callers' pointers, so equal names from different modules or
  // literals meet in one handle.
  std::map<std::pair<std::string, std::string>, Handle*> handles;
  std::vector<CaptureSink*> sinks;
  std::atomic<size_t> sinkCount{0};  // sinks.size(), written under mutex, read without it
};

Registry& TheRegistry() {
  // Built at the first call, so a static constructor elsewhere can log whatever the order of
  // initialization; threads that arrive together wait for the one that builds it.
  static Registry* registry = new Registry;
  return *registry;
}

constexpr const char* kSyslogSocket = "/dev/log";

// The layer's own complaint about its settings: one line on standard error, in the usual form.
void ReportSettingProblem(const std::string& problem) {
  // Printed directly instead of through Write: this runs inside the initializer of a setting, and
  // Write would ask for that same setting while it is still being initialized. Capture sinks
  // therefore do not see this line.
  Record r{"oslog",
           "settings",
           Level::Error,
           problem,
           std::chrono::system_clock::now(),
           static_cast<long>(gettid())};
  std::fprintf(stderr, "%s\n", FormatLine(r).c_str());
}

std::atomic<Output>& OutputSetting() {
  // The initializer runs once, so later changes to the variable have no effect. SetOutput comes
  // through here too: a first call reads the variable, reports any problem with it and then stores
  // the new value over it.
  static std::atomic<Output> output{[] {
    std::string problem;
    const Output o = OutputFromValue(std::getenv("GW_LOG_OUTPUT"), kSyslogSocket, problem);
    if (!problem.empty()) ReportSettingProblem(problem);
    return o;
  }()};
  return output;
}

std::atomic<bool>& DebugSetting() {
  static std::atomic<bool> debug{[] {
    std::string problem;
    const bool on = DebugFromValue(std::getenv("GW_LOG_DEBUG"), problem);
    if (!problem.empty()) ReportSettingProblem(problem);
    return on;
  }()};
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
  // Reached only by a value outside the enumerators, which is treated like Default.
  return LOG_NOTICE;
}

void Emit(const Record& record) {
  // Both settings are read here first, so that a problem with either is reported at once.
  const Output output = OutputSetting().load();
  const bool debug = DebugSetting().load();
  // Debug lines get this far with debug output off when a capture sink made WriteV format them;
  // here they stop.
  if (record.level == Level::Debug && !debug) return;
  switch (output) {
    case Output::None:
      return;
    case Output::Syslog:
      // The message is passed as an argument and not as the format, since it is already formatted:
      // a "50% done" in it would otherwise be read as a conversion.
      syslog(SyslogPriority(record.level), "[tid %ld] [%s:%s] %s", record.threadId,
             record.subsystem.c_str(), record.category.c_str(), record.message.c_str());
      return;
    case Output::Stderr:
      // One fprintf per line: stdio locks the stream, so lines of two threads never interleave.
      std::fprintf(stderr, "%s\n", FormatLine(record).c_str());
      return;
  }
}

}  // namespace

Output OutputFromValue(const char* value, const char* syslogSocket, std::string& problem) {
  // Cleared first, so the caller can take a non-empty text as a problem of this call. Values are
  // compared exactly: "Syslog" is unknown and falls back to standard error.
  problem.clear();
  if (value == nullptr || *value == '\0' || std::strcmp(value, "stderr") == 0)
    return Output::Stderr;
  if (std::strcmp(value, "none") == 0) return Output::None;
  if (std::strcmp(value, "syslog") == 0) {
    // syslog() returns nothing, so without this probe the lines could vanish unnoticed when no
    // daemon is there.
    if (SyslogListening(syslogSocket)) return Output::Syslog;
    problem = std::string("GW_LOG_OUTPUT=syslog, but no system log listens on ") + syslogSocket +
              "; logging to stderr";
    return Output::Stderr;
  }
  problem =
      std::string("GW_LOG_OUTPUT='") + value + "' is not stderr, syslog or none; logging to stderr";
  return Output::Stderr;
}

bool DebugFromValue(const char* value, std::string& problem) {
  problem.clear();
  if (value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0) return false;
  if (std::strcmp(value, "1") == 0) return true;
  problem = std::string("GW_LOG_DEBUG='") + value + "' is not 0 or 1; debug lines stay off";
  return false;
}

bool SyslogListening(const char* socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating null must fit the fixed array, hence >= and not >; the strcpy
  // below relies on it.
  if (socketPath == nullptr || std::strlen(socketPath) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, socketPath);
  // The C library talks to the daemon over a datagram socket, or a stream socket where the
  // daemon offers only that.
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // The file's existence proves nothing, as it can outlive its daemon; connect succeeds only if
    // a socket of the same type is bound there. No data is sent.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (ok) return true;
  }
  return false;
}

std::string FormatLine(const Record& record) {
  using namespace std::chrono;
  // For 2025-05-01T09:30:00.123Z this is 1746091800123, split into 1746091800 seconds for gmtime_r
  // and 123 milliseconds for the stamp.
  const auto sinceEpoch = duration_cast<milliseconds>(record.time.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(sinceEpoch / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(sinceEpoch % 1000));
  std::string line = stamp;
  line += " [tid " + std::to_string(record.threadId) + "] [" + record.subsystem + ":" +
          record.category + "] " + LevelName(record.level) + ": " + record.message;
  return line;
}

void Deliver(const Record& record) {
  Registry& registry = TheRegistry();
  {
    // The lock is held through the calls to Add, so a sink cannot be destroyed while it takes the
    // record; Add must not log, or it would wait for this mutex itself. Emit runs after the
    // release, so slow output does not hold up other threads, but two lines may reach the output
    // in another order than the sinks.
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
  // The map creates a null entry for a new pair, which tells it from a known one, and the
  // reference makes the assignment land in the map. Lookup and creation share one lock, so two
  // threads cannot both create the handle.
  Handle*& slot = registry.handles[{sub, cat}];
  if (slot == nullptr) slot = new Handle{sub, cat};
  return slot;
}

std::string StripMarkers(const char* format) {
  std::string out;
  if (format == nullptr) return out;
  for (const char* p = format; *p != '\0'; ++p) {
    // Tested before the marker, so that in "%%{x}" the second percent sign does not start one.
    // Both signs are kept because vsnprintf turns the pair into one.
    if (p[0] == '%' && p[1] == '%') {
      out += "%%";
      ++p;
      continue;
    }
    if (p[0] == '%' && p[1] == '{') {
      const char* close = std::strchr(p + 2, '}');
      if (close != nullptr) {
        // The percent sign stays and the loop's own step then skips the brace: "%{public}s"
        // becomes "%s". Without a closing brace the text is copied unchanged.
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
  // A line nobody takes (a debug line with debug output off, any line with output off, and no
  // capture sink) costs no formatting: hot paths log per frame at debug level.
  if (TheRegistry().sinkCount.load(std::memory_order_acquire) == 0) {
    const Output output = OutputSetting().load();
    const bool debug = DebugSetting().load();
    if (output == Output::None || (level == Level::Debug && !debug)) return;
  }
  const std::string cleaned = StripMarkers(format);
  va_list copy;
  // A va_list can be walked only once, so the first attempt uses a copy and leaves args for the
  // second.
  va_copy(copy, args);
  char small[512];
  int needed = std::vsnprintf(small, sizeof small, cleaned.c_str(), copy);
  va_end(copy);
  std::string message;
  if (needed < 0) {
    // When formatting fails, the unformatted text is logged rather than nothing.
    message = cleaned;
  } else if (static_cast<size_t>(needed) < sizeof small) {
    message.assign(small, static_cast<size_t>(needed));
  } else {
    // The needed length leaves out the terminating null: 511 characters fit the small buffer,
    // while 512 need a string of 513, cut back to 512 after the null is written.
    message.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(message.data(), message.size(), cleaned.c_str(), args);
    message.resize(static_cast<size_t>(needed));
  }
  Deliver(Record{handle->subsystem, handle->category, level, std::move(message),
                 std::chrono::system_clock::now(), static_cast<long>(gettid())});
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
  // Records can arrive as soon as the lock is released; both members are already built by then.
  registry.sinks.push_back(this);
  registry.sinkCount.store(registry.sinks.size(), std::memory_order_release);
}

CaptureSink::~CaptureSink() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto& sinks = registry.sinks;
  // Once this lock is held no Deliver is inside Add for this sink, and later ones no longer find
  // it, so its members can go.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), this), sinks.end());
  registry.sinkCount.store(sinks.size(), std::memory_order_release);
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
    // An empty category matches every record, and an empty text is found in every message.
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
