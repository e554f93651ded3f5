/*
 * Checks that FileReplace::Write swaps a file's content in one step: readers see a whole old or
 * new version, the mode is the one asked for, and a failure leaves what stood there. Two forked
 * writers race on one file while the parent reads it; the other tests plant links, vary the umask
 * and force the open and rename steps to fail. Content and Whole form a pair, since Whole
 * recognises just what Content makes.
 */
#include "foundation/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempDir.h"

namespace Glasswing {
namespace {

using Testing::TempDir;

// A file that cannot be opened reads as empty, which Whole rejects, so a moment without the file
// counts as a splice.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat reports a link itself rather than its target. A failure gives 0, which is none of the
// modes tested.
mode_t ModeOf(const std::filesystem::path& file) {
  struct stat info {};
  return lstat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Files in folder whose names begin with prefix.
size_t CountStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind with position 0 can match only at the start of the name; each match adds 1.
    n += entry.path().filename().string().rfind(prefix, 0) == 0;
  }
  return n;
}

// One writer's content for its n-th write: one letter (lower-case for writer 0, upper-case for
// writer 1) repeated, then a newline. Large enough that a write takes many system calls.
std::string Content(int writer, int n) {
  constexpr size_t kSize = 64 * 1024;
  // Writer 1 at n = 27 gives 'B', as 27 % 26 = 1, so consecutive writes always differ.
  std::string text(kSize, static_cast<char>((writer == 0 ? 'a' : 'A') + n % 26));
  text.back() = '\n';
  return text;
}

// True when text is one whole content of one writer.
bool Whole(const std::string& text) {
  // The empty test must come first, or size() - 1 would wrap around. Mixed letters fail the
  // comparison, and a shortened text fails the size test.
  return !text.empty() && text == std::string(text.size() - 1, text[0]) + "\n" &&
         text.size() == Content(0, 0).size();
}

TEST(FileReplaceTest, TwoProcessesRewritingOneFileNeitherSpliceNorLoseAWrite) {
  TempDir dir;
  const std::filesystem::path file = dir.Path() / "install.json";
  // Written before the forks so that the first read already finds a whole content.
  ASSERT_TRUE(FileReplace::Write(file, Content(0, 0), 0644));

  constexpr int kWrites = 300;
  std::vector<pid_t> writers;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int n = 0; n < kWrites; ++n)
        failed += !FileReplace::Write(file, Content(writer, n), 0644);
      // _exit skips the destructors and exit handlers of the copied test process, which are the
      // parent's to run.
      _exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }

  // Read while they write: every read must be one writer's whole content.
  std::vector<int> statuses(writers.size(), -1);
  auto running = [&] {
    bool any = false;
    for (size_t i = 0; i < writers.size(); ++i) {
      // With WNOHANG, waitpid gives 0 while the child still runs, and -1 is put back to mean not
      // yet collected. Once a real status is stored, that child is not waited for again.
      if (statuses[i] == -1 && waitpid(writers[i], &statuses[i], WNOHANG) == 0) {
        statuses[i] = -1;
        any = true;
      }
    }
    return any;
  };
  int reads = 0;
  int spliced = 0;
  // running() comes first so that it collects the writers on every pass; the second condition
  // secures ten reads even if they finish early.
  while (running() || reads < 10) {
    ++reads;
    spliced += !Whole(ReadAll(file));
  }
  for (int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer lost some of its writes";
  }
  EXPECT_EQ(spliced, 0) << "of " << reads << " reads";
  EXPECT_TRUE(Whole(ReadAll(file)));
  EXPECT_EQ(CountStartingWith(dir.Path(), FileReplace::TempPrefix(file)), 0u);
}

TEST(FileReplaceTest, ALinkPlantedAtATemporaryNameIsNeverFollowed) {
  TempDir dir;
  TempDir elsewhere;
  const std::filesystem::path target = elsewhere.WriteFile("target", "keep\n");
  const std::filesystem::path file = dir.Path() / "trusted.json";
  // Where the fixed temporary used to be, and a dangling one.
  std::filesystem::create_symlink(target, dir.Path() / "trusted.json.tmp");
  std::filesystem::create_symlink(elsewhere.Path() / "new", dir.Path() / "trusted.json.tmp-x");

  ASSERT_TRUE(FileReplace::Write(file, "[token]\n", 0600));
  EXPECT_EQ(ReadAll(file), "[token]\n");
  // symlink_status does not follow links, so a link left in place of the file would fail here.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_EQ(ReadAll(target), "keep\n");
  // Opening the dangling link for creation would have made this file.
  EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "new"));
}

TEST(FileReplaceTest, TheModeIsTheOneAskedWhateverTheUmaskAndWhatStoodThere) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // Umask 077 would cut 0644 down to 0600, and the old file's 0666 would show if its mode were
  // carried over.
  for (const Case& c : {Case{0, 0600}, Case{077, 0644}, Case{022, 0600}, Case{0, 0644}}) {
    SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.umask << " mode " << c.mode);
    TempDir dir;
    const std::filesystem::path file = dir.WriteFile("f", "old\n");
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    const mode_t old = umask(c.umask);
    const bool ok = static_cast<bool>(FileReplace::Write(file, "new\n", c.mode));
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ModeOf(file), c.mode);
    EXPECT_EQ(ReadAll(file), "new\n");
  }
}

TEST(FileReplaceTest, AFailedStepLeavesTheFileAndNoTemporary) {
  TempDir dir;
  {
    SCOPED_TRACE("no folder");
    const std::filesystem::path file = dir.Path() / "missing" / "f";
    const FileReplace::Result result = FileReplace::Write(file, "new\n", 0600);
    EXPECT_EQ(result.failed, FileReplace::Step::Open);
    EXPECT_EQ(result.error, ENOENT);
    // Even when the open fails, the result names the temporary that was tried, beside the target.
    EXPECT_EQ(result.temp.parent_path(), file.parent_path());
    EXPECT_EQ(result.temp.filename().string().rfind("f.tmp-", 0), 0u);
  }
  {
    SCOPED_TRACE("a non-empty folder where the file goes");
    const std::filesystem::path file = dir.Path() / "d";
    std::filesystem::create_directories(file / "inside");
    const FileReplace::Result result = FileReplace::Write(file, "new\n", 0600);
    // A file cannot be renamed over a folder, so this fails at the rename, and the temporary must
    // then be removed.
    EXPECT_EQ(result.failed, FileReplace::Step::Rename);
    EXPECT_NE(result.error, 0);
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
    EXPECT_EQ(CountStartingWith(dir.Path(), "d.tmp-"), 0u);
  }
}

}  // namespace
}  // namespace Glasswing
