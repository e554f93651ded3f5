/*
 * Checks how a store file is read while it may be missing, empty or still being filled, and how it
 * is replaced without harming the old contents when a step fails. The read tests pass their own
 * wait function, so they can count the waits or change the file between attempts. The write tests
 * then inspect the contents, the mode, any leftover temporaries and the log lines, all inside a
 * private HOME.
 */
#include "net/StoreFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "net/tests/TempHome.h"

namespace Glasswing {
namespace {

using Testing::TempHome;

class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OsLog::SetOutput(OsLog::Output::None);
    // TempHome stops at the parent folder, and Write does not create a missing one, so the store's
    // own folder is made here.
    std::filesystem::create_directories(home_.SupportDir());
  }
  TempHome home_;
  const OsLog::Handle* log_ = LogHandle("storefile-test");
};

TEST_F(StoreFileTest, MissingFileGivesUpWithoutWaiting) {
  int sleeps = 0;
  EXPECT_FALSE(StoreFile::Read(home_.File("none.json"), [&](auto) { ++sleeps; }));
  EXPECT_EQ(sleeps, 0);
}

// Comparing the whole vector checks both the number of waits and their length: five of 5 ms, 25 ms
// in total.
TEST_F(StoreFileTest, EmptyFileIsReadFiveTimesFiveMillisecondsApart) {
  home_.Put("empty.json", "");
  std::vector<std::chrono::milliseconds> waits;
  EXPECT_FALSE(
      StoreFile::Read(home_.File("empty.json"), [&](auto wait) { waits.push_back(wait); }));
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(5)));
}

TEST_F(StoreFileTest, FileThatFillsDuringTheRetriesIsRead) {
  home_.Put("late.json", "");
  int sleeps = 0;
  // The text appears during the third wait; a final count of 3 shows that the next look found it
  // and no further wait followed.
  const auto text = StoreFile::Read(home_.File("late.json"), [&](auto) {
    if (++sleeps == 3) home_.Put("late.json", "{\"id\":\"x\"}\n");
  });
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"id\":\"x\"}\n");
  EXPECT_EQ(sleeps, 3);
}

// Files of the store's folder whose names begin with prefix.
size_t CountStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Searching from position 0 matches only at the very start of the name; the comparison adds 1
    // or 0.
    n += entry.path().filename().string().rfind(prefix, 0) == 0;
  }
  return n;
}

TEST_F(StoreFileTest, WriteReplacesTheFileWithTheGivenModeThroughATemporaryOfItsOwn) {
  home_.Put("f.json", "old\n");
  home_.Put("f.json.tmp", "stale");  // a leftover of the fixed name used before: left alone
  std::filesystem::permissions(home_.File("f.json.tmp"), std::filesystem::perms(0644));
  ASSERT_TRUE(StoreFile::Write(home_.File("f.json"), "new\n", 0600, log_, "write: "));
  EXPECT_EQ(home_.Get("f.json"), "new\n");
  EXPECT_EQ(TempHome::Mode(home_.File("f.json")), 0600u);
  EXPECT_EQ(home_.Get("f.json.tmp"), "stale");
  // The trailing dash keeps the stale f.json.tmp out of this count.
  EXPECT_EQ(CountStartingWith(home_.SupportDir(), "f.json.tmp-"), 0u);
}

TEST_F(StoreFileTest, FailedWritesLeaveTheOldFileAndSayWhy) {
  OsLog::CaptureSink sink;
  home_.Put("f.json", "old\n");

  // No folder for the temporary: the open fails, and its line names the temporary tried.
  const std::filesystem::path nowhere = home_.SupportDir() / "missing" / "f.json";
  EXPECT_FALSE(StoreFile::Write(nowhere, "new\n", 0600, log_, "write: "));
  EXPECT_TRUE(sink.Contains("write: open(" + (nowhere.parent_path() / "f.json.tmp-").string()));

  {
    // Creating an empty file still works under this limit, so the failure comes at the write and
    // not at the open. The scope ends before the checks, lifting the limit again.
    Testing::ScopedNoFileGrowth full;
    EXPECT_FALSE(StoreFile::Write(home_.File("f.json"), "new\n", 0600, log_, "write: "));
  }
  EXPECT_EQ(home_.Get("f.json"), "old\n");
  EXPECT_TRUE(sink.Contains("write: write failed"));

  // A non-empty directory cannot be renamed over: the rename fails and the temporary goes away.
  std::filesystem::create_directories(home_.File("d.json") / "inside");
  // A different log prefix, so the checks below cannot be met by lines from the earlier failures.
  EXPECT_FALSE(StoreFile::Write(home_.File("d.json"), "new\n", 0600, log_, "write identity: "));
  EXPECT_TRUE(sink.Contains("write identity: rename(" + home_.File("d.json.tmp-").string()));
  EXPECT_TRUE(sink.Contains(" -> " + home_.File("d.json").string() + ") failed: "));
  EXPECT_EQ(CountStartingWith(home_.SupportDir(), "d.json.tmp"), 0u);
  EXPECT_EQ(CountStartingWith(home_.SupportDir(), "f.json.tmp"), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(home_.File("d.json") / "inside"));
}

}  // namespace
}  // namespace Glasswing
