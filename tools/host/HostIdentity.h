// Which host the stand-in host plays, and the executable name that makes the plug-in's host
// detection (which reads the running executable's name) see that host.
#pragma once

#include <string>
#include <string_view>

namespace Glasswing {
namespace StandInHost {

enum class PlayedHost { Premiere, AfterEffects, MediaEncoder, Other };

// "premiere", "aftereffects" / "ae", "mediaencoder" / "ame", "other" (any case).
bool ParsePlayedHost(std::string_view text, PlayedHost& out);
const char* PlayedHostName(PlayedHost host);

// The file name the program runs under to play host: "Adobe Premiere Pro 2025",
// "After Effects", "Adobe Media Encoder 2025", "gw-host".
const char* ExecutableNameFor(PlayedHost host);

// True when an executable at path would be detected as host.
bool ExecutableMatches(std::string_view path, PlayedHost host);

// The path of the running executable ("" when it cannot be read).
std::string RunningExecutable();

// When the running executable's name does not play host, runs the same program with the same
// arguments as a child under the host's name (a hard link, or a copy, in a private temporary
// folder), waits for it, removes the folder and returns its exit status (128 + signal when it was
// killed). Returns -1 when the running name already fits and the caller goes on itself; -2 with
// error set when the child could not be started.
int RerunAsHost(PlayedHost host, int argc, char** argv, std::string& error);

}  // namespace StandInHost
}  // namespace Glasswing
