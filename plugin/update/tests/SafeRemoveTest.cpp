/*
 * Builds small folder trees in a temporary directory and checks that removal stays inside the
 * given folder: links are deleted as links, and names that lead elsewhere are refused.
 * RemoveEntryWithin takes a folder and one entry name, RemoveTreeAt a full path.
 */
#include "update/SafeRemove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/UpdateTestDir.h"

namespace {

namespace fs = std::filesystem;
using Glasswing::RemoveEntryWithin;
using Glasswing::RemoveTreeAt;

TEST(SafeRemove, RemovesLinksNeverWhatTheyPointAt) {
  Glasswing::Testing::UpdateTestDir dir;
  const fs::path outside = dir.Path() / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "deep" / "precious") << "keep";
  const fs::path updates = dir.Path() / "updates";
  fs::create_directories(updates / "old.app" / "Contents");
  std::ofstream(updates / "old.app" / "Contents" / "file") << "x";
  fs::create_directory_symlink(outside, updates / "old.app" / "Contents" / "escape");
  fs::create_symlink(outside / "deep" / "precious", updates / "old.app" / "link-to-file");
  fs::create_directory_symlink(outside, updates / "top-link");
  // A read-only folder inside goes too.
  fs::create_directories(updates / "old.app" / "locked" / "inner");
  // Mode 0500 takes away the owner's write permission, so an ordinary user can't remove inner
  // until the mode is changed.
  fs::permissions(updates / "old.app" / "locked", fs::perms(0500));

  EXPECT_TRUE(RemoveEntryWithin(updates, "old.app"));
  EXPECT_TRUE(RemoveEntryWithin(updates, "top-link"));
  // A missing entry counts as success.
  EXPECT_TRUE(RemoveEntryWithin(updates, "absent"));
  EXPECT_TRUE(fs::is_empty(updates));
  std::ifstream in(outside / "deep" / "precious");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST(SafeRemove, RefusesNamesAndLinkedFolders) {
  Glasswing::Testing::UpdateTestDir dir;
  const fs::path updates = dir.Path() / "updates";
  fs::create_directories(updates / "a");
  // A name must be one path component. "../updates" leads back to the same folder and is refused
  // all the same.
  for (const char* name : {"", ".", "..", "a/b", "../updates"}) {
    EXPECT_FALSE(RemoveEntryWithin(updates, name)) << name;
  }
  EXPECT_TRUE(fs::exists(updates / "a"));
  // The folder itself reached through a link is refused.
  fs::create_directory_symlink(updates, dir.Path() / "via-link");
  // Folder and entry are the same as before, so only the link makes the difference.
  EXPECT_FALSE(RemoveEntryWithin(dir.Path() / "via-link", "a"));
  EXPECT_TRUE(fs::exists(updates / "a"));
  EXPECT_TRUE(RemoveTreeAt(updates / "a"));
  EXPECT_FALSE(fs::exists(updates / "a"));
}

}  // namespace
