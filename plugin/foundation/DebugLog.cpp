#include "foundation/DebugLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Paths.h"

namespace Glasswing {
namespace DebugLog {
namespace {

namespace fs = std::filesystem;

constexpr int kTopicCount = 7;
constexpr size_t kKeptArchives = 5;
constexpr size_t kFormatBuffer = 1024;

constexpr const char* kNames[kTopicCount] = {"transitions", "controller", "encoder", "telemetry",
                                             "fps",         "owd",        "ui_sync"};
constexpr const char* kLabels[kTopicCount] = {"TRANSITIONS", "CONTROLLER", "ENCODER", "TELEMETRY",
                                              "FPS",         "OWD",        "UI_SYNC"};

struct TopicState {
  std::mutex mutex;
  std::ofstream file;  // guarded by mutex
  // Written once by Init, read by IsEnabled on any thread, possibly before Init.
  std::atomic<bool> enabled{true};
  const char* name = nullptr;
  const char* label = nullptr;
};

// Never destroyed, so a line written during static destruction still finds its topic.
TopicState* Topics() {
  static TopicState* const topics = new TopicState[kTopicCount];
  return topics;
}

TopicState* TopicFor(DebugTopic topic) {
  const int index = static_cast<int>(topic);
  return index >= 0 && index < kTopicCount ? &Topics()[index] : nullptr;
}

fs::path LogDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / "Library" / "Logs" / "Glasswing";
  return fs::path("/tmp") / "Glasswing";
}

// "2025-05-01T09:30:00.123Z".
std::string UtcStamp(std::chrono::system_clock::time_point when) {
  const auto sinceEpoch = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Keeps the kKeptArchives newest archives of one topic (by last-write time).
void PruneArchives(const fs::path& dir, const std::string& name) {
  const std::string prefix = "debug_" + name + "_";
  std::vector<std::pair<fs::file_time_type, fs::path>> archives;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string leaf = it->path().filename().string();
    if (!StartsWith(leaf, prefix) || !EndsWith(leaf, ".log")) continue;
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const fs::file_time_type time = it->last_write_time(entryError);
    if (entryError) continue;
    archives.emplace_back(time, it->path());
  }
  std::sort(archives.begin(), archives.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kKeptArchives; i < archives.size(); ++i) fs::remove(archives[i].second, error);
}

// A comma-separated list of topic names, case-insensitive, white space around names ignored.
void ApplyTopicList(const std::string& list) {
  for (int i = 0; i < kTopicCount; ++i) Topics()[i].enabled.store(false);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string piece = list.substr(start, end - start);
    for (char& c : piece) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const char* space = " \t\n\r\f\v";
    const size_t first = piece.find_first_not_of(space);
    piece = first == std::string::npos
                ? std::string()
                : piece.substr(first, piece.find_last_not_of(space) - first + 1);
    for (int i = 0; i < kTopicCount; ++i) {
      if (piece == kNames[i]) Topics()[i].enabled.store(true);
    }
    start = end + 1;
  }
}

void InitOnce() {
  const char* list = std::getenv("GLASSWING_DEBUG_TOPICS");
  if (list != nullptr && list[0] != '\0') ApplyTopicList(list);

  const fs::path dir = LogDir();
  // Missing parents too; the folder itself (which may hold phones' names) is the user's alone.
  Paths::EnsurePrivateDir(dir, 1, "debug log");
  std::error_code error;

  for (int i = 0; i < kTopicCount; ++i) {
    TopicState& topic = Topics()[i];
    topic.name = kNames[i];
    topic.label = kLabels[i];
    if (!topic.enabled.load()) continue;
    const std::string name = topic.name;
    const fs::path current = dir / ("debug_" + name + ".log");
    if (fs::exists(current, error)) {
      std::string stamp = UtcStamp(std::chrono::system_clock::now());
      for (char& c : stamp) {
        if (c == ':') c = '-';
      }
      fs::rename(current, dir / ("debug_" + name + "_" + stamp + ".log"), error);
    }
    PruneArchives(dir, name);
    std::lock_guard<std::mutex> lock(topic.mutex);
    topic.file.open(current, std::ios::out | std::ios::trunc);
  }
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, InitOnce);
}

bool IsEnabled(DebugTopic topic) {
  const TopicState* state = TopicFor(topic);
  return state != nullptr && state->enabled.load();
}

void Write(DebugTopic topic, const char* text) {
  TopicState* state = TopicFor(topic);
  if (state == nullptr || !state->enabled.load()) return;
  Init();
  if (!state->enabled.load()) return;
  // Taken before the mutex: lines of different threads may land slightly out of time order.
  const std::string stamp = UtcStamp(std::chrono::system_clock::now());
  const size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->file.is_open()) return;
  state->file << stamp << " | " << thread << " | " << (state->label ? state->label : "?") << " | "
              << (text ? text : "") << '\n';
  state->file.flush();
}

void WriteFmt(DebugTopic topic, const char* format, ...) {
  if (!IsEnabled(topic)) return;
  if (format == nullptr) {
    Write(topic, "");
    return;
  }
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) return;
  Write(topic, buffer);
}

std::string LogDirFilePath(const char* name) {
  const std::string dir = LogDir().string();
  if (name == nullptr || name[0] == '\0') return dir;
  if (name[0] == '/') return name;
  return EndsWith(dir, "/") ? dir + name : dir + "/" + name;
}

}  // namespace DebugLog
}  // namespace Glasswing
