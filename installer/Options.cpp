/*
 * Turns the command line into Options and finds the folders behind its defaults; ParseOptions sets
 * the default log path first, so a usable "--log" simply replaces it.
 */
#include "Options.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace Glasswing::Installer {

std::filesystem::path DefaultLogPath(const std::filesystem::path& home) {
  return home / "Library" / "Logs" / "Tidescope" / "Setup.log";
}

Options ParseOptions(const std::vector<std::string>& arguments,
                     const std::filesystem::path& currentFolder,
                     const std::filesystem::path& home) {
  Options options;
  options.logURL = DefaultLogPath(home);
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "--dev") {
      options.dev = true;
    } else if (argument == "--update") {
      options.update = true;
    } else if (argument == "--log" && i + 1 < arguments.size()) {
      // The increment consumes the value, so the loop does not read it as an option too. From
      // /tmp, "--log a.log" gives /tmp/a.log.
      std::filesystem::path path = arguments[++i];
      options.logURL = path.is_absolute() ? path : currentFolder / path;
    }
  }
  return options;
}

std::filesystem::path HomeFolder() {
  // An empty HOME counts as unset and falls through to the password entry, with "/" as the last
  // resort.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace Glasswing::Installer
