/*
 * Checks how the plug-in's folders are derived from the home folder, how the support folder is
 * created and given its mode, and how the host name is shortened. The tests steer the code through
 * the HOME variable and, for the last fallback, through the user id of a forked child. The folder
 * tests share a fixture that points HOME at a fresh temporary folder and records log lines, so
 * they check both what is on disk and what was reported.
 */
#include "foundation/Paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using Testing::ScopedEnv;
using Testing::TempDir;

TEST(PathsTest, FoldersHangBelowHome) {
  ScopedEnv home("HOME", "/Users/ada");
  EXPECT_EQ(Paths::HomeDir(), fs::path("/Users/ada"));
  EXPECT_EQ(Paths::AppSupportDir(), fs::path("/Users/ada/Library/Application Support/Glasswing"));
  EXPECT_EQ(Paths::UpdatesDir(), fs::path("/Users/ada/Library/Caches/Glasswing/updates"));
}

TEST(PathsTest, EmptyHomeFallsBackToThePasswordDatabase) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  ScopedEnv home("HOME", "");
  EXPECT_EQ(Paths::HomeDir(), fs::path(entry->pw_dir));
  // HOME is now absent rather than empty. The two guards unwind in reverse order: this one puts
  // back the empty value, then the outer one restores the original.
  ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(Paths::HomeDir(), fs::path(entry->pw_dir));
}

// A user with no password-database entry and no HOME lands in /tmp. Runs in a child process that
// drops to a user id nobody has.
TEST(PathsTest, NoHomeAndNoUserEntryUsesTmp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unlisted user id";
  constexpr uid_t kUnlistedUid = 54321;
  ASSERT_EQ(getpwuid(kUnlistedUid), nullptr);
  // The id change cannot be undone, so only the child makes it and the test process stays root.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("HOME");
    // Exit code 2 tells a failed id change from a wrong path (1). _exit skips the exit handlers
    // and buffered output the child inherited from the test process.
    if (setuid(kUnlistedUid) != 0) _exit(2);
    const bool ok = Paths::AppSupportDir() == "/tmp/Library/Application Support/Glasswing";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class EnsureAppSupportDirTest : public ::testing::Test {
 protected:
  // Must stay the first member: home_ and dir_ are initialised from its path, and destruction in
  // reverse order restores HOME before the folder goes.
  TempDir temp_;
  ScopedEnv home_{"HOME", temp_.Path().c_str()};
  OsLog::CaptureSink log_;
  const fs::path dir_ = temp_.Path() / "Library" / "Application Support" / "Glasswing";
};

mode_t ModeOf(const fs::path& path) {
  // lstat reports a link itself, not its target. The mask drops the file type bits, and 0 stands
  // for a path that cannot be read.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(EnsureAppSupportDirTest, CreatesTheFolderAndItsMissingParentsWithMode0700) {
  // With no mask in force, 0700 can only come from the mode the code itself sets. The mask is
  // restored before the assertion, which may leave the test early.
  const mode_t oldMask = umask(0);
  const bool created = Paths::EnsureAppSupportDir();
  umask(oldMask);
  ASSERT_TRUE(created);
  for (const fs::path& folder : {dir_, dir_.parent_path(), dir_.parent_path().parent_path()}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  EXPECT_TRUE(Paths::EnsureAppSupportDir());  // again: nothing to do, nothing to say
  // The sink has been recording since the fixture was built, so the call that created the folders
  // must have been silent too.
  EXPECT_TRUE(log_.Records().empty());
}

TEST_F(EnsureAppSupportDirTest, TheFolderItselfIsBroughtTo0700AndNothingElse) {
  fs::create_directories(dir_);
  fs::permissions(dir_.parent_path(), fs::perms(0755));
  fs::permissions(dir_, fs::perms(0755));
  ASSERT_TRUE(Paths::EnsureAppSupportDir());
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(dir_.parent_path()), 0755u) << "a parent that stood already is the user's";
  EXPECT_TRUE(log_.Contains("EnsureAppSupportDir: " + dir_.string() + " brought from 0755 to 0700",
                            "paths_mac"));

  // A link in the folder's place leads to a folder whose bits are not the plug-in's to change.
  fs::remove(dir_);
  const fs::path elsewhere = temp_.Path() / "synced";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directory_symlink(elsewhere, dir_);
  EXPECT_TRUE(Paths::EnsureAppSupportDir());
  // Changing the mode through the link would have altered this folder, as chmod follows links.
  EXPECT_EQ(ModeOf(elsewhere), 0755u);
}

TEST_F(EnsureAppSupportDirTest, SomethingElseInTheWayFailsWithOneErrorLine) {
  struct Case {
    const char* what;
    fs::path file;  // a plain file put here
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a file in the folder's place", dir_,
       "EnsureAppSupportDir: " + dir_.string() + " is not a folder"},
      {"a file in a parent's place", dir_.parent_path(),
       "EnsureAppSupportDir: " + dir_.parent_path().string() + " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp_.Path() / "Library");
    // Builds only what lies above the blocking file: Library/Application Support for the first
    // case, just Library for the second.
    fs::create_directories(c.file.parent_path());
    temp_.WriteFile(fs::relative(c.file, temp_.Path()).string(), "x");
    log_.Clear();
    EXPECT_FALSE(Paths::EnsureAppSupportDir());
    const auto records = log_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "paths_mac");
    EXPECT_EQ(records[0].level, OsLog::Level::Error);
    EXPECT_EQ(records[0].message, c.line);
  }
}

TEST(PathsTest, ShortHostNameCutsAtTheFirstDot) {
  // A name that is empty after the cut, as with ".hidden", gets the same "Mac" as a missing one.
  struct Case {
    const char* system;
    const char* expected;
  } cases[] = {
      {"studio.local", "studio"}, {"studio", "studio"}, {"a.b.c", "a"},
      {".hidden", "Mac"},         {"", "Mac"},          {nullptr, "Mac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Paths::ShortHostName(c.system), c.expected) << (c.system ? c.system : "(failed)");
  }
}

TEST(PathsTest, HostNameIsTheSystemNameCut) {
  // The zeroed last byte is never offered to gethostname, so the name is terminated even if it
  // fills the rest.
  char buffer[256] = {};
  ASSERT_EQ(gethostname(buffer, 255), 0);
  std::string expected(buffer);
  expected = expected.substr(0, expected.find('.'));
  EXPECT_EQ(Paths::HostName(), expected.empty() ? "Mac" : expected);
}

}  // namespace
}  // namespace Glasswing
