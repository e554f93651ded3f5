// Plain-text diagnostic files, one per topic, beside the unified log. GLASSWING_DEBUG_TOPICS
// (read once per process) picks the topics; each process starts a fresh file per topic and keeps
// the five previous ones as dated archives.
//
// Files, in the log folder (HOME/Library/Logs/Glasswing, or /tmp/Glasswing without HOME):
//   debug_<name>.log                          the current run
//   debug_<name>_2025-05-01T09-30-00.123Z.log an earlier run, stamped with its archiving time (UTC)
// Line: "2025-05-01T09:30:00.123Z | <thread number> | ENCODER | <text>".
//
// Any thread may write. Lines of one topic are serialised by that topic's mutex and never
// interleave; different topics never block each other. Nothing here reports errors: a topic whose
// file did not open drops its lines.
#pragma once

#include <string>

namespace Glasswing {

enum class DebugTopic : int {
  Transitions = 0,
  Controller = 1,
  Encoder = 2,
  Telemetry = 3,
  Fps = 4,
  Owd = 5,
  UiSync = 6,
  None = 7,  // no topic: every operation ignores it (as any value outside 0-6)
};

namespace DebugLog {

// Reads the variable, archives and prunes old files and opens the current ones, once per process;
// later calls return at once. Write calls it too.
void Init();

// False for DebugTopic::None; otherwise whether the topic is on (every topic is until Init has
// read the variable).
bool IsEnabled(DebugTopic topic);

// One line into the topic's file, flushed; null text counts as empty.
void Write(DebugTopic topic, const char* text);

// printf-style; results longer than 1023 characters are cut there; a null format writes an empty
// line, a formatting error writes nothing.
void WriteFmt(DebugTopic topic, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The log folder for a null or empty name, name itself when it begins with '/', else the folder
// joined with name. Creates nothing.
std::string LogDirFilePath(const char* name);

}  // namespace DebugLog
}  // namespace Glasswing
