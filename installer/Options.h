// The installer's command line: "--dry-run", "--dev", "--update" and "--log <path>".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Glasswing::Installer {

struct Options {
  bool dryRun = false;
  bool dev = false;
  bool update = false;
  std::filesystem::path logURL;  // a file path
};

// home + "Library/Logs/Tidescope/Setup.log".
std::filesystem::path DefaultLogPath(const std::filesystem::path& home);

// arguments[0] is the program path. Unknown arguments are ignored; a "--log" that is the last
// argument leaves the default; a relative log path resolves against currentFolder.
Options ParseOptions(const std::vector<std::string>& arguments,
                     const std::filesystem::path& currentFolder, const std::filesystem::path& home);

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path HomeFolder();

}  // namespace Glasswing::Installer
