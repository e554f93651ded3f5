/*
 * Tests the file that keeps a phone's id and token between runs. The tests save and load through
 * TokenStore, and look at the file itself with Read, Write and stat to check its exact text, its
 * permissions and what is left after a failure. Each test works in its own temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "phone/TokenStore.h"

namespace Glasswing::Phone {
namespace {

namespace fs = std::filesystem;

class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gw-phone-token-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path dir_;
  // A valid token as the tests below define it: 64 characters, lower-case hex.
  const std::string token_ = std::string(32, 'a') + std::string(32, '7');
};

TEST_F(TokenStoreTest, SavesPrivatelyAndLoadsBack) {
  // The directory "sub" does not exist yet; Save has to create it, open to its owner only.
  const fs::path path = dir_ / "sub" / "token";
  TokenStore store(path);
  EXPECT_FALSE(store.Load());
  ASSERT_TRUE(store.Save({"PHONE-1", token_}));
  EXPECT_EQ(Read(path), "glasswing-phone 1\nid PHONE-1\ntoken " + token_ + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

  const auto loaded = store.Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, "PHONE-1");
  EXPECT_EQ(loaded->token, token_);
  EXPECT_TRUE(store.Forget());
  EXPECT_FALSE(store.Load());
}

TEST_F(TokenStoreTest, RejectsDamagedFilesAndInvalidValues) {
  const fs::path path = dir_ / "token";
  TokenStore store(path);
  const std::string good = "glasswing-phone 1\nid P\ntoken " + token_ + "\n";
  // Each entry breaks one rule: empty file, other format number, token of 63 characters,
  // upper-case hex, empty id, swapped lines, and text after the token line.
  const std::string damaged[] = {
      "",
      "glasswing-phone 2\nid P\ntoken " + token_ + "\n",
      "glasswing-phone 1\nid P\ntoken " + token_.substr(1) + "\n",
      "glasswing-phone 1\nid P\ntoken " + std::string(64, 'A') + "\n",
      "glasswing-phone 1\nid \ntoken " + token_ + "\n",
      "glasswing-phone 1\ntoken " + token_ + "\nid P\n",
      good + "extra\n",
  };
  for (const auto& text : damaged) {
    Write(path, text);
    EXPECT_FALSE(store.Load()) << text;
  }
  Write(path, good);
  // The undamaged text must load, which shows that the cases above failed for their damage and not
  // for something they share.
  EXPECT_TRUE(store.Load());

  EXPECT_FALSE(store.Save({"", token_}));
  EXPECT_FALSE(store.Save({"has space", token_}));
  EXPECT_FALSE(store.Save({"P", "short"}));
  // A refused Save must not have touched the file that was there.
  EXPECT_EQ(Read(path), good);
}

TEST_F(TokenStoreTest, FailedWriteLeavesTheOldFile) {
  const fs::path path = dir_ / "token";
  TokenStore store(path);
  // The old file is made by a real Save, so the failure below can only come from the directory in
  // the way of the temporary file.
  ASSERT_TRUE(store.Save({"OLD", token_}));
  const std::string before = Read(path);
  fs::create_directory(path.string() +
                       ".tmp");  // root can write anywhere; a directory still stops it
  EXPECT_FALSE(store.Save({"NEW", std::string(64, 'b')}));
  EXPECT_EQ(Read(path), before);
}

}  // namespace
}  // namespace Glasswing::Phone
