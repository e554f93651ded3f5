// Per-user folders of the plug-in and the computer's short host name.
//
// Every function computes its answer afresh (no cached state) and may run on any thread.
#pragma once

#include <cstddef>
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

// Makes sure dir is a folder: every missing component is created with mode 0700, and the last
// `ownComponents` of them (the plug-in's own folders, e.g. 1 for ".../Glasswing", 2 for
// ".../Glasswing/updates") are brought to 0700 when they stand with other bits. A folder that is a
// link, or that belongs to another user, is left as it is. True when dir is a folder at the end;
// false, with one error line under `what`, when a component could not be made or is no folder.
bool EnsurePrivateDir(const std::filesystem::path& dir, size_t ownComponents, const char* what);

// EnsurePrivateDir of the application-support folder, whose last component is the plug-in's own.
// Stores call it before every write.
bool EnsureAppSupportDir();

// The system host name cut before its first '.'; "Mac" when it cannot be read or nothing is left.
std::string HostName();

// The rule of HostName() over a name the system returned; null stands for a failed call.
std::string ShortHostName(const char* systemName);

}  // namespace Paths
}  // namespace Glasswing
