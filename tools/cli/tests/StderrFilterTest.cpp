#include "cli/StderrFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

namespace Glasswing::Cli {
namespace {

// Standard error pointed at a temporary file for the test's life, so that what the filter passes
// on can be read back.
class StderrFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stderr);
    file_ = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(file_, 0);
    saved_ = ::dup(STDERR_FILENO);
    ASSERT_GE(::dup2(file_, STDERR_FILENO), 0);
  }
  void TearDown() override {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  std::string Written() {
    std::fflush(stderr);
    std::string text;
    char buffer[256];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  int file_ = -1;
  int saved_ = -1;
};

TEST_F(StderrFilterTest, DropsOnlyTheNamedLinesAndKeepsTheRestInOrder) {
  std::fputs("before\n", stderr);
  {
    StderrFilter filter({"gf256_ctx::gf256_init_: initialized"});
    std::fputs("one\n", stderr);
    std::fputs("gf256_ctx::gf256_init_: initialized\n", stderr);
    // Another thread's line, and one written straight to the descriptor.
    std::thread([] { std::fputs("from a thread\n", stderr); }).join();
    const char raw[] = "gf256_ctx::gf256_init_: initialized and more\n";
    ASSERT_EQ(::write(STDERR_FILENO, raw, sizeof raw - 1), static_cast<ssize_t>(sizeof raw - 1));
    std::fputs("no newline", stderr);
    EXPECT_EQ(Written(), "before\n") << "held back while the filter lives";
  }
  std::fputs("\nafter\n", stderr);
  EXPECT_EQ(Written(),
            "before\none\nfrom a thread\ngf256_ctx::gf256_init_: initialized and more\n"
            "no newline\nafter\n");
}

}  // namespace
}  // namespace Glasswing::Cli
