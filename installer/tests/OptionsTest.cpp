/*
 * Feeds a table of command lines to ParseOptions and compares the three switches and the log path
 * with what the row expects. The working and home folders are fixed paths passed in, so the result
 * does not depend on the machine. A mismatch does not stop the loop, so the later rows still run.
 */
#include "Options.h"

#include <gtest/gtest.h>

namespace Glasswing::Installer {
namespace {

struct OptionsCase {
  const char* name;
  std::vector<std::string> arguments;
  bool dryRun, dev, update;
  std::filesystem::path log;
};

TEST(Options, ParsesTheCommandLine) {
  const std::filesystem::path cwd = "/work/here";
  const std::filesystem::path home = "/home/editor";
  // Expected when no "--log" value is given. It lies under home and not under cwd.
  const std::filesystem::path standard = "/home/editor/Library/Logs/Tidescope/Setup.log";
  // The first argument is the program path and is skipped, even when it reads "--dry-run". "--log"
  // takes the next argument whatever it looks like: after "--log", "--dev" the path is
  // "/work/here/--dev" and dev stays false.
  const OptionsCase cases[] = {
      {"no arguments", {"Setup"}, false, false, false, standard},
      {"each flag", {"Setup", "--dry-run", "--dev", "--update"}, true, true, true, standard},
      {"log last is ignored", {"Setup", "--update", "--log"}, false, false, true, standard},
      {"relative log then update",
       {"Setup", "--log", "my.log", "--update"},
       false,
       false,
       true,
       "/work/here/my.log"},
      {"absolute log",
       {"Setup", "--log", "/tmp/x/Setup.log"},
       false,
       false,
       false,
       "/tmp/x/Setup.log"},
      {"log value is not a flag",
       {"Setup", "--log", "--dev"},
       false,
       false,
       false,
       "/work/here/--dev"},
      {"unknown and system arguments",
       {"Setup", "-psn_0_12345", "--verbose", "dry-run"},
       false,
       false,
       false,
       standard},
      {"case matters",
       {"Setup", "--DRY-RUN", "--Update", "--LOG", "x"},
       false,
       false,
       false,
       standard},
      {"the program path is not an option", {"--dry-run"}, false, false, false, standard},
      {"the later log wins",
       {"Setup", "--log", "a.log", "--log", "b.log"},
       false,
       false,
       false,
       "/work/here/b.log"},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = ParseOptions(c.arguments, cwd, home);
    EXPECT_EQ(options.dryRun, c.dryRun);
    EXPECT_EQ(options.dev, c.dev);
    EXPECT_EQ(options.update, c.update);
    EXPECT_EQ(options.logURL, c.log);
  }
}

}  // namespace
}  // namespace Glasswing::Installer
