// Reading and replacing the plug-in's small store files ("install.json", the trusted-peers files).
//
// Several host processes may run the plug-in at once and share these files, so a write goes to a
// temporary sibling of its own that then replaces the file by rename (FileReplace): a reader sees
// the old or the new complete file. A reader that meets an empty file (a writer of another kind
// caught mid-way) retries briefly. No state; callers serialise their own read-modify-write cycles.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "oslog/OsLog.h"

namespace Glasswing {
namespace StoreFile {

// An empty file is read again up to this many times in all, kEmptyRetryDelay apart (about 25 ms).
inline constexpr int kReadAttempts = 5;
inline constexpr std::chrono::milliseconds kEmptyRetryDelay{5};

// Waits between read attempts; a seam for tests. Empty means std::this_thread::sleep_for.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

enum class ReadStatus : uint8_t {
  Ok,          // text holds the whole, non-empty content
  Missing,     // no file there
  Unreadable,  // something is there but could not be read (permissions, a folder, an I/O error)
  Empty,       // still empty after the last attempt and its wait
};
struct ReadResult {
  ReadStatus status = ReadStatus::Missing;
  std::string text;
  int error = 0;  // errno, for Unreadable
};

// The whole content of file, telling a file that is not there from one that is there but could
// not be read; neither is retried.
ReadResult ReadFile(const std::filesystem::path& file, const Sleeper& sleep = {});

// The content when ReadFile says Ok; nullopt otherwise.
std::optional<std::string> Read(const std::filesystem::path& file, const Sleeper& sleep = {});

// Writes text to a new temporary sibling of file ("<name>.tmp-" and random letters) with
// permission bits mode, then renames it over file. On failure logs one error line to log, each
// beginning with logPrefix ("<prefix>open(<tmp>) failed", "<prefix>write failed",
// "<prefix>rename(<tmp> -> <file>) failed: <error>"), removes the temporary and returns false;
// file keeps its old content.
bool Write(const std::filesystem::path& file, std::string_view text, mode_t mode,
           const OsLog::Handle* log, const char* logPrefix);

}  // namespace StoreFile
}  // namespace Glasswing
