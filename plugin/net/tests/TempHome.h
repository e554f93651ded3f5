// A private HOME for one test: the stores write under HOME/Library/Application Support/Glasswing.
// ctest runs each test in a process of its own, so changing HOME here touches no other test.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace Glasswing::Testing {

class TempHome {
 public:
  // withSupportParent: create HOME/Library/Application Support (the stores create only the last
  // folder themselves).
  explicit TempHome(bool withSupportParent = true) {
    char pattern[] = "/tmp/gw-net-home-XXXXXX";
    const char* made = mkdtemp(pattern);
    root_ = made != nullptr ? made : "";
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    setenv("HOME", root_.c_str(), 1);
    if (withSupportParent)
      std::filesystem::create_directories(root_ / "Library" / "Application Support");
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (oldHome_) {
      setenv("HOME", oldHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path SupportDir() const {
    return root_ / "Library" / "Application Support" / "Glasswing";
  }
  std::filesystem::path File(const std::string& leaf) const { return SupportDir() / leaf; }

  void Put(const std::string& leaf, const std::string& content) const {
    std::filesystem::create_directories(SupportDir());
    std::ofstream(File(leaf), std::ios::binary) << content;
  }

  // The file's bytes; nullopt when it does not exist.
  std::optional<std::string> Get(const std::string& leaf) const {
    std::ifstream in(File(leaf), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static mode_t Mode(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  static ino_t Inode(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> oldHome_;
};

// While it lives, no file of this process may grow (a write fails with EFBIG, as on a full disk),
// while reading and creating empty files still work; root is no exception. For store writes that
// must fail without the store's folder being touched.
class ScopedNoFileGrowth {
 public:
  ScopedNoFileGrowth() {
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit none = old_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~ScopedNoFileGrowth() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  ScopedNoFileGrowth(const ScopedNoFileGrowth&) = delete;
  ScopedNoFileGrowth& operator=(const ScopedNoFileGrowth&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
};

}  // namespace Glasswing::Testing
