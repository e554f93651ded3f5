/*
 * Exercises loading, renaming and switching the install identity against an install.json in a
 * temporary home folder. A test typically seeds the file with Put, calls the functions under test,
 * then compares the whole file text with Line and counts the records that reached the capture
 * sink. The fixture gives each test its own home and sink, while calls within a test build on what
 * earlier ones stored.
 */
#include "net/InstallIdentity.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/Paths.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using Testing::TempHome;

class InstallIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { OsLog::SetOutput(OsLog::Output::None); }

  std::optional<std::string> FileText() const { return home_.Get("install.json"); }
  // Gives the exact file text: fixed key order, discoverable as a quoted string, a newline at the
  // end. It does no escaping, so a name with special characters must be passed in already escaped.
  static std::string Line(const std::string& id, const std::string& name,
                          const char* discoverable) {
    return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"discoverable\":\"" + discoverable +
           "\"}\n";
  }

  TempHome home_;
  OsLog::CaptureSink sink_;
};

TEST_F(InstallIdentityTest, FirstLoadCreatesOneIdentityAndLaterLoadsKeepIt) {
  const InstallIdentity created = LoadOrCreateInstallIdentity();
  EXPECT_TRUE(std::regex_match(
      created.id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << created.id;
  EXPECT_EQ(created.name, Paths::HostName());
  EXPECT_EQ(FileText(), Line(created.id, created.name, "true"));
  EXPECT_EQ(sink_.Count("install identity created id=" + created.id + " name=" + created.name,
                        "installid"),
            1u);
  EXPECT_EQ(TempHome::Mode(home_.SupportDir()), 0700u);

  // Saving by renaming a new file into place would give a new inode even with identical text, so
  // the inode catches a rewrite that comparing text would miss.
  const ino_t inode = TempHome::Inode(home_.File("install.json"));
  const InstallIdentity again = LoadOrCreateInstallIdentity();
  EXPECT_EQ(again.id, created.id);
  EXPECT_EQ(again.name, created.name);
  EXPECT_EQ(TempHome::Inode(home_.File("install.json")), inode);  // not rewritten
  EXPECT_EQ(sink_.Count("install identity created"), 1u);
}

TEST_F(InstallIdentityTest, EmptyIdIsReplacedAndFalseSurvives) {
  // An empty id makes the load start a new identity: the stored name Old gives way to the host
  // name, but the discoverable choice carries over.
  home_.Put("install.json", Line("", "Old", "false"));
  const InstallIdentity identity = LoadOrCreateInstallIdentity();
  EXPECT_EQ(identity.id.size(), 36u);
  EXPECT_EQ(identity.name, Paths::HostName());
  EXPECT_EQ(FileText(), Line(identity.id, Paths::HostName(), "false"));
  EXPECT_FALSE(LoadDiscoverable());
  EXPECT_EQ(sink_.Count("install identity created"), 1u);
}

TEST_F(InstallIdentityTest, EmptyNameIsFilledWithTheHostName) {
  // 1234 is no UUID, yet it is kept: the load fills in the empty name without replacing an id that
  // is already there.
  home_.Put("install.json", Line("1234", "", "false"));
  const InstallIdentity identity = LoadOrCreateInstallIdentity();
  EXPECT_EQ(identity.id, "1234");
  EXPECT_EQ(identity.name, Paths::HostName());
  EXPECT_EQ(FileText(), Line("1234", Paths::HostName(), "false"));
  EXPECT_FALSE(sink_.Contains("install identity created"));
}

TEST_F(InstallIdentityTest, EmptyFileActsAsNoFile) {
  home_.Put("install.json", "");
  EXPECT_TRUE(LoadDiscoverable());
  // Renaming needs an existing identity, so the empty file stays empty; the load below then fills
  // it with discoverable true.
  UpdateInstallName("ignored");
  EXPECT_EQ(FileText(), "");
  const InstallIdentity identity = LoadOrCreateInstallIdentity();
  EXPECT_EQ(FileText(), Line(identity.id, identity.name, "true"));
}

TEST_F(InstallIdentityTest, NamesWithSpecialCharactersAreEscapedAndReadBack) {
  home_.Put("install.json", Line("abc", "x", "false"));
  const std::string name = "Q\"B\\N\nT\t\x01 Jan\xE2\x80\x99s Mac";
  UpdateInstallName(name);
  EXPECT_EQ(FileText(), Line("abc", "Q\\\"B\\\\N\\nT\\t\\u0001 Jan\xE2\x80\x99s Mac", "false"));
  EXPECT_EQ(LoadOrCreateInstallIdentity().name, name);
  EXPECT_FALSE(LoadDiscoverable());

  UpdateInstallName("");  // an empty name is stored too, and filled in on the next load
  EXPECT_EQ(FileText(), Line("abc", "", "false"));
}

TEST_F(InstallIdentityTest, UpdateNameWithoutIdentityWritesNothing) {
  UpdateInstallName("Studio");
  EXPECT_FALSE(FileText());
  EXPECT_FALSE(std::filesystem::exists(home_.SupportDir()));
}

TEST_F(InstallIdentityTest, DiscoverableIsFalseOnlyForExactlyFalse) {
  struct Case {
    std::optional<std::string> file;
    // Expected to be true for a missing file, a missing key, other spellings and even the bare
    // JSON value false; the quoted string is what switches it off.
    bool discoverable;
  } cases[] = {
      {std::nullopt, true},
      {Line("a", "n", "false"), false},
      {Line("a", "n", "true"), true},
      {Line("a", "n", "False"), true},
      {Line("a", "n", "0"), true},
      {std::string("{\"id\":\"a\",\"name\":\"n\"}\n"), true},
      {std::string("{\"id\":\"a\",\"discoverable\":false}\n"), true},
      {std::string("{\"discoverable\":\"false\"}\n"), false},  // read even without an id
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home_.File("install.json"));
    if (c.file) home_.Put("install.json", *c.file);
    EXPECT_EQ(LoadDiscoverable(), c.discoverable) << c.file.value_or("(no file)");
  }
}

TEST_F(InstallIdentityTest, SaveDiscoverableCreatesQuietlyAndKeepsTheName) {
  // With no file yet, the switch has to create an id to store alongside it; the load after it must
  // find that same id and so logs no creation.
  SaveDiscoverable(false);
  const std::optional<std::string> text = FileText();
  ASSERT_TRUE(text);
  const InstallIdentity identity = LoadOrCreateInstallIdentity();
  EXPECT_EQ(*text, Line(identity.id, Paths::HostName(), "false"));
  EXPECT_FALSE(sink_.Contains("install identity created"));
  EXPECT_EQ(sink_.Count("discoverable=false", "installid"), 1u);

  UpdateInstallName("Edit Bay 2");
  SaveDiscoverable(true);
  EXPECT_EQ(FileText(), Line(identity.id, "Edit Bay 2", "true"));
  EXPECT_EQ(sink_.Count("discoverable=true", "installid"), 1u);
}

TEST_F(InstallIdentityTest, FailedWriteKeepsTheOldFileAndStillLogsTheSwitch) {
  home_.Put("install.json", Line("abc", "Studio", "true"));
  {
    Testing::ScopedNoFileGrowth full;
    SaveDiscoverable(false);
  }
  EXPECT_EQ(FileText(), Line("abc", "Studio", "true"));
  std::vector<OsLog::Record> records;
  for (const auto& record : sink_.Records()) {
    if (record.category == "installid") records.push_back(record);
  }
  // Stops here on a wrong count, as the lines below index both records. Their order matters: the
  // write error comes first, then the switch.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "write identity: write failed");
  EXPECT_EQ(records[0].level, OsLog::Level::Error);
  EXPECT_EQ(records[1].message, "discoverable=false");
  EXPECT_TRUE(LoadDiscoverable());
}

TEST_F(InstallIdentityTest, MissingParentFoldersAreCreated) {
  // This second home takes over from home_: the new identity is read back from bare.
  TempHome bare(/*withSupportParent=*/false);
  const InstallIdentity identity = LoadOrCreateInstallIdentity();
  EXPECT_EQ(identity.id.size(), 36u);
  EXPECT_EQ(bare.Get("install.json"), Line(identity.id, Paths::HostName(), "true"));
  EXPECT_EQ(TempHome::Mode(bare.SupportDir()), 0700u);
  EXPECT_FALSE(sink_.Contains("failed"));
}

TEST_F(InstallIdentityTest, ConcurrentFirstLoadsAgreeOnOneId) {
  // Sized before the threads start, so each can write its own element through a reference without
  // a lock; the reads wait for the joins.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (auto& id : ids) threads.emplace_back([&id] { id = LoadOrCreateInstallIdentity().id; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(sink_.Count("install identity created"), 1u);
}

}  // namespace
}  // namespace Glasswing
