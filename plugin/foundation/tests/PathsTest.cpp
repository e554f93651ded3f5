#include "foundation/Paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
  ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(Paths::HomeDir(), fs::path(entry->pw_dir));
}

// A user with no password-database entry and no HOME lands in /tmp. Runs in a child process that
// drops to a user id nobody has.
TEST(PathsTest, NoHomeAndNoUserEntryUsesTmp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unlisted user id";
  constexpr uid_t kUnlistedUid = 54321;
  ASSERT_EQ(getpwuid(kUnlistedUid), nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("HOME");
    if (setuid(kUnlistedUid) != 0) _exit(2);
    const bool ok = Paths::AppSupportDir() == "/tmp/Library/Application Support/Glasswing";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class EnsureAppSupportDirTest : public ::testing::Test {
 protected:
  TempDir temp_;
  ScopedEnv home_{"HOME", temp_.Path().c_str()};
  OsLog::CaptureSink log_;
  const fs::path dir_ = temp_.Path() / "Library" / "Application Support" / "Glasswing";
};

TEST_F(EnsureAppSupportDirTest, CreatesOnlyTheLastComponentWithMode0700) {
  fs::create_directories(dir_.parent_path());
  const mode_t oldMask = umask(0);
  const bool created = Paths::EnsureAppSupportDir();
  umask(oldMask);
  ASSERT_TRUE(created);
  struct stat info {};
  ASSERT_EQ(stat(dir_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Again, and with a plain file standing in its place: both count as existing, silently.
  EXPECT_TRUE(Paths::EnsureAppSupportDir());
  fs::remove(dir_);
  temp_.WriteFile("Library/Application Support/Glasswing", "x");
  EXPECT_TRUE(Paths::EnsureAppSupportDir());
  EXPECT_TRUE(log_.Records().empty());
}

TEST_F(EnsureAppSupportDirTest, MissingParentsFailWithOneErrorLine) {
  EXPECT_FALSE(Paths::EnsureAppSupportDir());
  EXPECT_FALSE(fs::exists(dir_.parent_path()));
  const auto records = log_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "paths_mac");
  EXPECT_EQ(records[0].level, OsLog::Level::Error);
  EXPECT_EQ(records[0].message,
            "EnsureAppSupportDir: mkdir(" + dir_.string() + ") failed: No such file or directory");
}

TEST(PathsTest, ShortHostNameCutsAtTheFirstDot) {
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
  char buffer[256] = {};
  ASSERT_EQ(gethostname(buffer, 255), 0);
  std::string expected(buffer);
  expected = expected.substr(0, expected.find('.'));
  EXPECT_EQ(Paths::HostName(), expected.empty() ? "Mac" : expected);
}

}  // namespace
}  // namespace Glasswing
