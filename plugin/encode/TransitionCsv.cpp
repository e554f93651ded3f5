/*
 * Records encoder reconfigures as CSV lines. AppendTransitionCsvRow adds the clock reading and the
 * file path, AppendTransitionCsvRowTo opens the file anew for each row under the mutex, and
 * FormatTransitionCsvRow builds the text without touching shared state. The field order there must
 * match kTransitionCsvHeader.
 */
#include "encode/TransitionCsv.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/DebugLog.h"

namespace Glasswing {

namespace {

std::mutex& CsvMutex() {
  static std::mutex mutex;
  return mutex;
}

// Measured durations only; a negative value means "not measured" and leaves the field empty.
void AppendOptional(std::ostringstream& out, double value) {
  // Zero is a measurement and is written; NaN fails the comparison and leaves the field empty too.
  if (value >= 0) {
    out << value;
  }
}

}  // namespace

std::string FormatTransitionCsvRow(int64_t steadyMs, const TransitionRow& row) {
  std::ostringstream out;  // default stream format: up to six significant digits
  // With only totalMs measured, at 42.5, a row may read
  // 5000,Seamless,1280,720,1920,1080,,,,42.5,0, where the last comma precedes an empty error.
  out << steadyMs << ',' << (row.mode ? row.mode : "") << ',' << row.fromW << ',' << row.fromH
      << ',' << row.toW << ',' << row.toH << ',';
  AppendOptional(out, row.cloneMs);
  out << ',';
  AppendOptional(out, row.firstKeyMs);
  out << ',';
  AppendOptional(out, row.swapMs);
  out << ',' << row.totalMs << ',' << row.framesDropped << ',' << row.error;
  return out.str();
}

void AppendTransitionCsvRowTo(const std::string& path, int64_t steadyMs, const TransitionRow& row) {
  std::lock_guard lock(CsvMutex());
  const std::filesystem::path file(path);
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  // Must come before the open, which creates the file and would make the header look already
  // written.
  const bool existed = std::filesystem::exists(file, ec);
  std::ofstream out(file, std::ios::app);
  if (!out) {
    return;
  }
  if (!existed) {
    out << kTransitionCsvHeader << '\n';
  }
  out << FormatTransitionCsvRow(steadyMs, row) << '\n';
  out.flush();
}

void AppendTransitionCsvRow(const TransitionRow& row) {
  const int64_t steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  AppendTransitionCsvRowTo(DebugLog::LogDirFilePath(kTransitionCsvName), steadyMs, row);
}

}  // namespace Glasswing
