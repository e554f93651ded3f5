// Per-user folders of the plug-in and the computer's short host name.
//
// Every function computes its answer afresh (no cached state) and may run on any thread.
#pragma once

#include <filesystem>
#include <string>

namespace Glasswing {
namespace Paths {

// "HOME" when set and not empty; else the current user's home directory from the password
// database; else "/tmp".
std::filesystem::path HomeDir();

// home/Library/Application Support/Glasswing: install identity, trusted phones, output latency and
// update state live here. Computes the path only.
std::filesystem::path AppSupportDir();

// home/Library/Caches/Glasswing/updates: downloaded updates. Computes the path only.
std::filesystem::path UpdatesDir();

// Creates the application-support folder (its last component only, mode 0700). True when it was
// created or something already stands at that path; false (and one error line) otherwise.
// Stores call it before every write.
bool EnsureAppSupportDir();

// The system host name cut before its first '.'; "Mac" when it cannot be read or nothing is left.
std::string HostName();

// The rule of HostName() over a name the system returned; null stands for a failed call.
std::string ShortHostName(const char* systemName);

}  // namespace Paths
}  // namespace Glasswing
