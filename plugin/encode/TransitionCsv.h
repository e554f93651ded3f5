// "transitions.csv" in the debug-log folder: one row per encoder reconfigure, written whether or
// not any debug topic is on.
//
// Threads: any thread; one process-wide mutex serialises whole rows (header check included), so
// rows never interleave and the header is written once per file.
#pragma once

#include <cstdint>
#include <string>

namespace Glasswing {

struct TransitionRow {
  const char* mode = "";  // "Seamless" or "Conservative"
  int fromW = 0;
  int fromH = 0;
  int toW = 0;
  int toH = 0;
  double cloneMs = -1;     // below 0: not measured, written as an empty field
  double firstKeyMs = -1;  // below 0: not measured
  double swapMs = -1;      // below 0: not measured
  double totalMs = 0;
  int framesDropped = 0;
  std::string error;  // empty when none
};

inline constexpr const char* kTransitionCsvName = "transitions.csv";
inline constexpr const char* kTransitionCsvHeader =
    "ts,mode,fromW,fromH,toW,toH,cloneMs,firstKeyMs,swapMs,totalMs,framesDropped,error";

// Appends the row, stamped with the steady clock in whole milliseconds, to "transitions.csv" in the
// debug-log folder (created when missing). Failures are silent: the file is a diagnostic.
void AppendTransitionCsvRow(const TransitionRow& row);

// The same for an explicit file and time stamp; creates the file's parent folders.
void AppendTransitionCsvRowTo(const std::string& path, int64_t steadyMs, const TransitionRow& row);

// One line without its line feed: twelve comma-separated fields.
std::string FormatTransitionCsvRow(int64_t steadyMs, const TransitionRow& row);

}  // namespace Glasswing
