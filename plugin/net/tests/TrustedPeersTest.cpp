/*
 * Runs the store of paired phones against real files in a temporary home folder and checks three
 * things: what the calls return, the exact bytes left on disk and the lines logged. Tests either
 * write entries through UpsertTrustedPeer and read them back, or put a hand-made file in place
 * first and see what the store makes of it. The fixture supplies the home folder and a log capture
 * to each test anew, so no list carries over. Several tests depend on order: they clear the log or
 * block file growth between two calls, so that later checks see the second call alone.
 */
#include "net/TrustedPeers.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "net/StoreText.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using Testing::TempHome;

// Fixed, so that the file is trusted.json whatever program runs the tests; other hosts have their
// own file names.
constexpr HostInfo::HostApp kHost = HostInfo::Premiere;

// The parentheses matter: with braces the string would be the two characters 64 and 'a'. Both
// tokens have 64 hex digits, the shape GenerateSessionToken gives, and they differ so that a test
// can tell whose token was read.
const std::string kTokenA(64, 'a');
const std::string kTokenB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class TrustedPeersTest : public ::testing::Test {
 protected:
  // Keeps test lines out of the system log; sink_ still receives them.
  void SetUp() override { OsLog::SetOutput(OsLog::Output::None); }

  // Empty when there is no file, which is different from a file holding an empty list.
  std::optional<std::string> FileText() const { return home_.Get("trusted.json"); }
  // One entry as the file format spells it, with already-escaped values.
  static std::string Entry(const std::string& id, const std::string& name, const std::string& token,
                           const std::string& time) {
    // Key order and the lack of blanks are part of what is tested, since whole files are compared
    // with this text.
    return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"token\":\"" + token +
           "\",\"firstPaired\":\"" + time + "\"}";
  }

  TempHome home_;
  OsLog::CaptureSink sink_;
};

// A missing file is the normal state before the first pairing and reads as an empty list.
TEST_F(TrustedPeersTest, NoFileMeansNoPeers) {
  EXPECT_TRUE(LoadTrustedPeers(kHost).empty());
  EXPECT_FALSE(FindTrustedPeer("phone-1", kHost));
}

TEST_F(TrustedPeersTest, UpsertAddsThenUpdatesInPlace) {
  UpsertTrustedPeer({"phone-1", "Jan's iPhone", kTokenA, "2025-05-01T09:30:00Z"}, kHost);
  EXPECT_EQ(FileText(),
            "[" + Entry("phone-1", "Jan's iPhone", kTokenA, "2025-05-01T09:30:00Z") + "]\n");
  EXPECT_EQ(sink_.Count("added peer id=phone-1 name=Jan's iPhone", "trusted"), 1u);

  UpsertTrustedPeer({"phone-2", "Pad", kTokenA, "2025-05-02T10:00:00Z"}, kHost);
  // phone-1 is updated last but keeps its place in front of phone-2. The name, the token and the
  // pairing time are all replaced.
  UpsertTrustedPeer({"phone-1", "Renamed", kTokenB, "2025-06-01T08:00:00Z"}, kHost);
  EXPECT_EQ(FileText(), "[" + Entry("phone-1", "Renamed", kTokenB, "2025-06-01T08:00:00Z") + "," +
                            Entry("phone-2", "Pad", kTokenA, "2025-05-02T10:00:00Z") + "]\n");
  EXPECT_EQ(sink_.Count("updated peer id=phone-1 name=Renamed", "trusted"), 1u);

  const auto found = FindTrustedPeer("phone-1", kHost);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, kTokenB);
  EXPECT_EQ(found->firstPaired, "2025-06-01T08:00:00Z");
  EXPECT_FALSE(FindTrustedPeer("phone-", kHost));  // byte-for-byte, no prefix match
  EXPECT_FALSE(FindTrustedPeer("", kHost));
}

TEST_F(TrustedPeersTest, EntriesWithoutIdOrTokenAreNeverStored) {
  UpsertTrustedPeer({"phone-1", "No token", "", "t"}, kHost);
  UpsertTrustedPeer({"", "No id", kTokenA, "t"}, kHost);
  EXPECT_FALSE(FileText());
  // The refusal comes before any disk work: not even the folder is created, and nothing is logged.
  EXPECT_FALSE(std::filesystem::exists(home_.SupportDir()));
  EXPECT_TRUE(sink_.Records().empty());
}

TEST_F(TrustedPeersTest, NamesRoundTripThroughTheExactFileBytes) {
  const std::string name = "Q\"B\\ {}\b\t\n\f\r\x01\x1f\x7f Jan\xE2\x80\x99s \xF0\x9F\x93\xB1";
  UpsertTrustedPeer({"id\"1", name, kTokenA, "2025-05-01T09:30:00Z"}, kHost);
  EXPECT_EQ(
      FileText(),
      "[" +
          Entry("id\\\"1",
                "Q\\\"B\\\\ {}\\b\\t\\n\\f\\r\\u0001\\u001f\x7f Jan\xE2\x80\x99s \xF0\x9F\x93\xB1",
                kTokenA, "2025-05-01T09:30:00Z") +
          "]\n");
  const auto peers = LoadTrustedPeers(kHost);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].id, "id\"1");
  EXPECT_EQ(peers[0].name, name);
  EXPECT_EQ(peers[0].token, kTokenA);
}

TEST_F(TrustedPeersTest, DamagedFilesGiveTheEntriesThatParse) {
  const std::string one = Entry("p1", "One", kTokenA, "t1");
  const std::string two = Entry("p2", "Two", kTokenB, "t2");
  // An entry without an id or token is skipped and reading goes on after it. A string or entry
  // that is not closed ends the list, but the entries before it still count. Braces and escaped
  // quotes inside a string close nothing.
  struct Case {
    std::string file;
    std::vector<std::string> ids;
  } cases[] = {
      {"[" + one + "," + two + "," + Entry("p3", "Three", kTokenA, "t3").substr(0, 30),
       {"p1", "p2"}},
      {"[" + one + "," + two + ",{\"id\":\"p3\",\"name\":\"cut \\\"} inside", {"p1", "p2"}},
      {"[" + one + ",{\"id\":\"p2\",\"name\":\"no token\"}," + two + "]\n", {"p1", "p2"}},
      {"[" + Entry("", "empty id", kTokenA, "t") + "," + two + "]\n", {"p2"}},
      {"[{\"id\":\"p1\",\"token\":\"unterminated}," + two + "]\n", {}},  // the string runs on
      {"[" + Entry("b}1", "brace } and \\\" quote {", kTokenA, "t") + "," + two + "]\n",
       {"b}1", "p2"}},
      {"garbage", {}},
      {"[]\n", {}},
  };
  for (const auto& c : cases) {
    // The file is changed behind the store's back for each case, so the result has to come from
    // the disk and not from an earlier load.
    home_.Put("trusted.json", c.file);
    std::vector<std::string> ids;
    for (const auto& peer : LoadTrustedPeers(kHost)) ids.push_back(peer.id);
    EXPECT_EQ(ids, c.ids) << c.file;
  }
}

TEST_F(TrustedPeersTest, ADamagedFileIsKeptAsideOnceAndWhatParsesStays) {
  const std::string one = Entry("p1", "One", kTokenA, "t1");
  const std::string two = Entry("p2", "Two", kTokenB, "t2");
  const std::string three = Entry("p3", "Three", kTokenA, "t3");
  std::string twoWithoutToken = two;
  // The replacement has the same length and changes one letter of the key. p2 then has no token
  // and is dropped, while p3 behind it must survive.
  twoWithoutToken.replace(twoWithoutToken.find("\"token\""), 7, "\"tokfn\"");
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> ids;  // after adding "new"
  };
  // In the last two cases the entry parses, yet the file is still kept aside: text after the list
  // or blanks the store does not write are enough to count as not clean.
  const std::vector<Case> cases = {
      {"cut inside the third entry",
       "[" + one + "," + two + "," + three.substr(0, 30),
       {"p1", "p2", "new"}},
      {"a byte of a key damaged",
       "[" + one + "," + twoWithoutToken + "," + three + "]\n",
       {"p1", "p3", "new"}},
      {"garbage after the list", "[" + one + "]\nxx", {"p1", "new"}},
      {"spaced by hand", "[ " + one + " ]\n", {"p1", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    home_.Put("trusted.json", c.file);
    // Takes away the copy left by the previous case, which could otherwise be mistaken for this
    // one's. Removing a file that is not there is no error.
    std::filesystem::remove(home_.File("trusted.json.damaged"));
    sink_.Clear();
    // Adding a phone rewrites the file, and whatever did not parse would be lost with it. The old
    // bytes must therefore be set aside as part of this call.
    ASSERT_TRUE(UpsertTrustedPeer({"new", "New", kTokenB, "t"}, kHost));
    std::vector<std::string> ids;
    for (const auto& peer : LoadTrustedPeers(kHost)) ids.push_back(peer.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(home_.Get("trusted.json.damaged"), c.file) << "kept aside byte for byte";
    // The copy holds tokens just as the list does, so it needs the same mode.
    EXPECT_EQ(TempHome::Mode(home_.File("trusted.json.damaged")), 0600u);
    EXPECT_EQ(sink_.Count("did not read cleanly", "trusted"), 1u);

    // The rewritten file reads cleanly: nothing more is kept aside or said.
    ASSERT_TRUE(UpsertTrustedPeer({"newer", "Newer", kTokenA, "t"}, kHost));
    EXPECT_EQ(home_.Get("trusted.json.damaged"), c.file);
    EXPECT_EQ(sink_.Count("did not read cleanly", "trusted"), 1u);
  }
}

TEST_F(TrustedPeersTest, ACleanFileIsNotKeptAside) {
  ASSERT_TRUE(UpsertTrustedPeer({"p1", "One", kTokenA, "t"}, kHost));
  // A quote and a line break in the name are escaped on writing. The next call must recognise the
  // result as its own output and not as damage.
  ASSERT_TRUE(UpsertTrustedPeer({"p2", "Two \"2\"\n", kTokenB, "t"}, kHost));
  RemoveTrustedPeer("p1", kHost);
  EXPECT_FALSE(home_.Get("trusted.json.damaged"));
  EXPECT_FALSE(sink_.Contains("did not read cleanly"));
}

// A file that exists but that this user cannot read. Root reads every file, so as root the check
// runs in a child process that takes the unprivileged "nobody" user, with the folder handed to it
// and the file left to root; otherwise the file's mode hides it from this user.
TEST_F(TrustedPeersTest, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string three = "[" + Entry("p1", "One", kTokenA, "t1") + "," +
                            Entry("p2", "Two", kTokenB, "t2") + "," +
                            Entry("p3", "Three", kTokenA, "t3") + "]\n";
  home_.Put("trusted.json", three);
  const std::filesystem::path file = home_.File("trusted.json");
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  if (root) {
    // Hands over the support folder and its parents up to the temporary home. /tmp, with 4
    // characters, is shorter than the 17 of the prefix and ends the walk. The child can then write
    // in the folder, so a file that stays is the store's doing and not the folder's.
    for (auto path = home_.SupportDir(); path != path.root_path(); path = path.parent_path()) {
      if (path.string().size() < std::string("/tmp/gw-net-home-").size()) break;
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }
  ASSERT_EQ(chmod(file.c_str(), 0), 0);

  // The user change would stay with the whole process, so it is made in a child. Expectations
  // failing there would not reach this process; the child reports through its exit status instead.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
    OsLog::CaptureSink log;
    // One bit per check, so a status of 5 means that something was read and the file was replaced.
    int failures = 0;
    failures |= LoadTrustedPeers(kHost).empty() ? 0 : 1;
    failures |= FindTrustedPeer("p2", kHost) ? 2 : 0;
    failures |= UpsertTrustedPeer({"p4", "Four", kTokenB, "t4"}, kHost) ? 4 : 0;
    RemoveTrustedPeer("p1", kHost);  // finds nothing to remove: writes nothing
    // Four calls meet the unreadable file, but the line must appear once.
    failures |= log.Count("exists but cannot be read", "trusted") == 1 ? 0 : 8;
    failures |= log.Count("could not be read — not replaced", "trusted") == 1 ? 0 : 16;
    // Leaves without running destructors or the rest of the test, which belong to the parent.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so that is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 read something, 2 found a phone, 4 replaced the file, "
                                       "8/16 the lines were not as expected, 10 no user change";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(home_.Get("trusted.json"), three);
  EXPECT_FALSE(home_.Get("trusted.json.damaged"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home_.SupportDir()))
    ++entries;
  // The one entry is trusted.json itself.
  EXPECT_EQ(entries, 1u) << "no temporary left behind";
}

TEST_F(TrustedPeersTest, ABraceOrEscapedQuoteInANameDoesNotEndTheEntry) {
  // The name imitates the end of an entry followed by a token field. Its quotes are escaped in the
  // file, so a reader that follows the strings sees one long name, while one that looks for a
  // brace or for the key's text would find the forged token.
  UpsertTrustedPeer({"p1", "}\",\"token\":\"forged\"}", kTokenA, "t"}, kHost);
  UpsertTrustedPeer({"p2", "\\\"}{", kTokenB, "t"}, kHost);
  const auto peers = LoadTrustedPeers(kHost);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].name, "}\",\"token\":\"forged\"}");
  EXPECT_EQ(peers[0].token, kTokenA);
  EXPECT_EQ(peers[1].name, "\\\"}{");
  EXPECT_EQ(peers[1].token, kTokenB);
}

// A phone chooses its own id and name. Named like a key, it must not make another field read its
// token: the setup window shows firstPaired next to the name.
TEST_F(TrustedPeersTest, PhoneNamedLikeAKeyDoesNotMoveItsFields) {
  // The file then holds "token" first as the value of id and only later as a key, so a plain text
  // search for it would stop at the wrong place.
  UpsertTrustedPeer({"token", "firstPaired", kTokenA, "2025-05-01T09:30:00Z"}, kHost);
  const auto peer = FindTrustedPeer("token", kHost);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->name, "firstPaired");
  EXPECT_EQ(peer->token, kTokenA);
  EXPECT_EQ(peer->firstPaired, "2025-05-01T09:30:00Z");
}

TEST_F(TrustedPeersTest, DuplicateIdsFindTheFirstAndRemoveAll) {
  // UpsertTrustedPeer updates an id it finds, so a list with the same id twice has to be put in
  // place by hand.
  home_.Put("trusted.json", "[" + Entry("dup", "First", kTokenA, "t1") + "," +
                                Entry("keep", "K", kTokenB, "t") + "," +
                                Entry("dup", "Second", kTokenB, "t2") + "]\n");
  EXPECT_EQ(FindTrustedPeer("dup", kHost)->name, "First");
  RemoveTrustedPeer("dup", kHost);
  EXPECT_EQ(FileText(), "[" + Entry("keep", "K", kTokenB, "t") + "]\n");
  // Two entries go, but one line is logged per call.
  EXPECT_EQ(sink_.Count("removed peer id=dup", "trusted"), 1u);

  // A rewrite that puts a new file in place of the old one changes the inode number, even when the
  // bytes are the same.
  const ino_t inode = TempHome::Inode(home_.File("trusted.json"));
  RemoveTrustedPeer("absent", kHost);
  RemoveTrustedPeer("", kHost);
  EXPECT_EQ(TempHome::Inode(home_.File("trusted.json")), inode);  // nothing removed: not rewritten
  EXPECT_EQ(sink_.Count("removed peer"), 1u);

  RemoveTrustedPeer("keep", kHost);
  // Removing the last phone leaves an empty list, not a missing file.
  EXPECT_EQ(FileText(), "[]\n");
}

TEST_F(TrustedPeersTest, FailedWriteKeepsTheOldListAndLogsNoSuccess) {
  UpsertTrustedPeer({"p1", "One", kTokenA, "t"}, kHost);
  const auto before = FileText();
  // Drops the line about p1, or the check for "added" below would find that one.
  sink_.Clear();
  // From here to the end of the test files cannot grow, so both calls below fail to write and the
  // old bytes must stay.
  Testing::ScopedNoFileGrowth full;

  UpsertTrustedPeer({"p2", "Two", kTokenB, "t"}, kHost);
  EXPECT_EQ(FileText(), before);
  EXPECT_TRUE(sink_.Contains("write: write failed", "trusted"));
  EXPECT_FALSE(sink_.Contains("added"));

  RemoveTrustedPeer("p1", kHost);  // the removal is logged even though it could not be written
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(sink_.Count("removed peer id=p1"), 1u);
}

TEST_F(TrustedPeersTest, FileAndFolderAreTheUsersAlone) {
  UpsertTrustedPeer({"p1", "One", kTokenA, "t"}, kHost);
  EXPECT_EQ(TempHome::Mode(home_.File("trusted.json")), 0600u);
  EXPECT_EQ(TempHome::Mode(home_.SupportDir()), 0700u);
}

TEST_F(TrustedPeersTest, EachHostKeepsItsOwnFile) {
  UpsertTrustedPeer({"p1", "One", kTokenA, "t"}, HostInfo::Premiere);
  EXPECT_TRUE(FindTrustedPeer("p1", HostInfo::Premiere));
  // The same phone has to pair with each host separately; its token for one says nothing about the
  // other.
  EXPECT_FALSE(FindTrustedPeer("p1", HostInfo::AfterEffects));
  UpsertTrustedPeer({"p1", "One", kTokenB, "t"}, HostInfo::AfterEffects);
  EXPECT_EQ(FindTrustedPeer("p1", HostInfo::Premiere)->token, kTokenA);
  EXPECT_EQ(FindTrustedPeer("p1", HostInfo::AfterEffects)->token, kTokenB);
  EXPECT_TRUE(home_.Get("trusted.json"));
  EXPECT_TRUE(home_.Get("trusted-ae.json"));
  EXPECT_EQ(TrustedPeersPath(HostInfo::MediaEncoder), home_.File("trusted-ame.json"));
  // Without an argument the path follows the host the code is running in.
  EXPECT_EQ(TrustedPeersPath(), home_.File(HostInfo::TrustedFileLeaf(HostInfo::DetectedHost())));
}

TEST_F(TrustedPeersTest, ConcurrentUpsertsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each call reads the list, changes it and writes it back. Unless that whole sequence is
      // held together, two threads start from the same list and the later write drops the other's
      // phone. The ids differ, so 8 times 6 calls must leave 48 entries.
      for (int i = 0; i < kEach; ++i)
        UpsertTrustedPeer({"p" + std::to_string(t) + "-" + std::to_string(i), "n", kTokenA, "t"},
                          kHost);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> ids;
  for (const auto& peer : LoadTrustedPeers(kHost)) ids.insert(peer.id);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(TrustedPeersTest, TokensAndCodesAreFreshAndWellFormed) {
  std::set<std::string> tokens;
  for (int i = 0; i < 4; ++i) {
    const std::string token = GenerateSessionToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 4u);
  const std::string code = GeneratePairingCode();
  // Always six characters, so a code with leading zeros has to keep them.
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
}

TEST_F(TrustedPeersTest, NoLogLineCarriesAToken) {
  const std::string token = GenerateSessionToken();
  ASSERT_FALSE(token.empty());
  UpsertTrustedPeer({"p1", "One", token, "t"}, kHost);
  UpsertTrustedPeer({"p1", "One", token, "t2"}, kHost);
  FindTrustedPeer("p1", kHost);
  {
    // Blocks file growth for this scope, so the failed write and the removal that cannot be saved
    // are searched for tokens as well as the added and updated lines.
    Testing::ScopedNoFileGrowth full;
    UpsertTrustedPeer({"p2", "Two", token, "t"}, kHost);
    RemoveTrustedPeer("p1", kHost);
  }
  // With no records the loop below would check nothing and pass.
  ASSERT_FALSE(sink_.Records().empty());
  for (const auto& record : sink_.Records()) {
    EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
    // A shortened token would slip past the search for the whole one, so the first 16 digits are
    // looked for too.
    EXPECT_EQ(record.message.find(token.substr(0, 16)), std::string::npos) << record.message;
  }
}

}  // namespace
}  // namespace Glasswing
