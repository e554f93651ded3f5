/*
 * Checks the log file that Setup writes: its banner, what happens to lines without a usable file,
 * and writing from several threads at once. A LogFile gets its clock and system name from the
 * test, so the stamps are predictable. Lines go through Write to the file named by Start, and a
 * test calls Flush before it reads the file back, because queued text may not be on disk earlier.
 */
#include "SetupLog.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "TempFolder.h"

namespace Glasswing::Installer {
namespace {

using Testing::TempFolder;

// 2026-03-04 05:06:07 UTC; the tests run with TZ=UTC.
std::chrono::system_clock::time_point FixedTime() {
  return std::chrono::system_clock::from_time_t(1772600767);
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::istringstream in(TempFolder::Read(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SetupLog, StartMakesTheFolderAndWritesTheBanner) {
  TempFolder temp;
  const std::filesystem::path file = temp.path() / "Library/Logs/Tidescope/Setup.log";
  struct Case {
    bool update, dryRun;
    const char* banner;
  };
  const Case cases[] = {
      {false, false, "[2026-03-04 05:06:07] === Tidescope setup 1.4.0, macOS TestOS 9"},
      {true, false, "[2026-03-04 05:06:07] === Tidescope setup 1.4.0, macOS TestOS 9, update"},
      {false, true, "[2026-03-04 05:06:07] === Tidescope setup 1.4.0, macOS TestOS 9, dry run"},
      {true, true,
       "[2026-03-04 05:06:07] === Tidescope setup 1.4.0, macOS TestOS 9, update, dry run"},
  };
  // Each run appends its banner to the same file; nothing is truncated.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A new LogFile per pass acts as a new run of the program; pass i must find the i earlier
    // banners still there and add its own, for i + 1 lines.
    LogFile log(FixedTime, "TestOS 9");
    Options options;
    options.update = cases[i].update;
    options.dryRun = cases[i].dryRun;
    log.Start(file, "1.4.0", options);
    log.Flush();
    std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), i + 1);
    EXPECT_EQ(lines[i], cases[i].banner);
  }
}

TEST(SetupLog, LinesBeforeStartAndAfterAFailedStartAreDropped) {
  TempFolder temp;
  LogFile log(FixedTime, "TestOS 9");
  log.Write("before start");
  log.Flush();
  EXPECT_FALSE(log.Url().has_value());
  // A parent that is a file: neither folder nor log can be made, and nothing fails visibly.
  temp.Write("blocker", "x");
  log.Start(temp.path() / "blocker" / "Setup.log", "1.0", Options{});
  log.Write("after a failed start");
  log.Flush();
  EXPECT_EQ(TempFolder::Read(temp.path() / "blocker"), "x");
  // Url() names the file given to Start even though it couldn't be made; before Start it has no
  // value.
  EXPECT_EQ(log.Url(), temp.path() / "blocker" / "Setup.log");
}

TEST(SetupLog, WritesFromManyThreadsKeepEveryLineWholeAndEachThreadsOrder) {
  TempFolder temp;
  const std::filesystem::path file = temp.path() / "Setup.log";
  LogFile log(FixedTime, "TestOS 9");
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  // One thread starts the log while the others already write: no line is torn, each thread's lines
  // keep their order, and those queued before the start may be dropped (never half-written).
  threads.emplace_back([&] { log.Start(file, "1.0", Options{}); });
  for (int t = 0; t < kThreads; ++t) {
    // t is copied, as the loop variable changes while the thread runs; log can be a reference,
    // since the threads are joined before it ends.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        log.Write("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Start has returned by now, so these lines can't be dropped: each thread number ends at 200,
  // which the last check relies on.
  for (int t = 0; t < kThreads; ++t)
    log.Write("thread " + std::to_string(t) + " line " + std::to_string(kLines));
  log.Write("last");
  log.Flush();
  std::vector<std::string> lines = Lines(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[2026-03-04 05:06:07] last");
  std::vector<int> next(kThreads, -1);
  int banners = 0;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("[2026-03-04 05:06:07] ", 0), 0u) << line;
    std::string text = line.substr(22);
    if (text.rfind("=== Tidescope setup 1.0", 0) == 0) {
      ++banners;
      continue;
    }
    if (text == "last") continue;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_GT(i, next[t]) << "thread " << t << " out of order";
    next[t] = i;
  }
  EXPECT_EQ(banners, 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

}  // namespace
}  // namespace Glasswing::Installer
