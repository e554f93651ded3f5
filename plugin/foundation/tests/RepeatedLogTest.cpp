/*
 * Checks a log wrapper that writes a line once, holds back identical repeats and later reports how
 * many there were. A held count comes out when a different line arrives, on Flush, or when the
 * object is destroyed. One test fixes the exact sequence of lines; the other has four threads
 * share one object and checks that no repeat is lost.
 */
#include "foundation/RepeatedLog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"

namespace Glasswing {
namespace {

std::vector<std::string> Messages(const OsLog::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& r : sink.Records()) out.push_back(r.category + ": " + r.message);
  return out;
}

TEST(RepeatedLog, AnIdenticalLineIsLoggedOnceAndCountedUntilAnotherComes) {
  OsLog::SetOutput(OsLog::Output::None);
  const OsLog::Handle* encoder = LogHandle("encoder");
  const OsLog::Handle* transmit = LogHandle("transmit");
  OsLog::CaptureSink sink;
  {
    RepeatedLog log;
    // The first of the 117 writes is logged and 116 are held back; their count appears only when
    // the text changes below.
    for (int i = 0; i < 117; ++i)
      log.Write(encoder, OsLog::Level::Error, "create failed: %d", -12902);
    // The comparison is on the finished text: the format is the same as before and only the
    // argument differs.
    log.Write(encoder, OsLog::Level::Error, "create failed: %d", -12908);  // another text
    log.Write(encoder, OsLog::Level::Error, "create failed: %d", -12908);
    log.Write(transmit, OsLog::Level::Error, "create failed: %d", -12908);  // another category
    log.Flush();                                                            // one, no count
    log.Flush();
    log.Write(encoder, OsLog::Level::Error, "at %{public}s", "end");
    log.Write(encoder, OsLog::Level::Error, "at %{public}s", "end");
  }  // the end counts what was held back
  EXPECT_EQ(Messages(sink), (std::vector<std::string>{
                                "encoder: create failed: -12902",
                                "encoder: repeated 116 more times: create failed: -12902",
                                "encoder: create failed: -12908",
                                "encoder: repeated 1 more time: create failed: -12908",
                                "transmit: create failed: -12908",
                                "encoder: at end",
                                "encoder: repeated 1 more time: at end",
                            }));
  // The count line keeps the level of the line it stands for.
  EXPECT_EQ(sink.Records()[1].level, OsLog::Level::Error);
}

TEST(RepeatedLog, ThreadsCountEveryRepeatAndTheCountFollowsItsLine) {
  OsLog::SetOutput(OsLog::Output::None);
  OsLog::CaptureSink sink;
  RepeatedLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log] {
      for (int i = 0; i < 250; ++i) {
        log.Write(LogHandle("encoder"), OsLog::Level::Error, "refused");
        // Runs at i = 0, 50, 100, 150 and 200 in each thread, so counts are written out while
        // other threads are still adding repeats.
        if (i % 50 == 0) log.Flush();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Repeats still held back would otherwise be missing from the total.
  log.Flush();
  // Every line is either the line itself or a count of its repeats; together they make 1000.
  uint64_t total = 0;
  bool lineSeen = false;
  for (const auto& r : sink.Records()) {
    if (r.message == "refused") {
      ++total;
      lineSeen = true;
      continue;
    }
    unsigned long long n = 0;
    // Fits both "1 more time" and "2 more times". The result is 1 as soon as the number is read,
    // so the text after it is checked separately.
    ASSERT_EQ(std::sscanf(r.message.c_str(), "repeated %llu more time", &n), 1) << r.message;
    EXPECT_NE(r.message.find(": refused"), std::string::npos) << r.message;
    EXPECT_TRUE(lineSeen) << "a count before its line";
    // After a count, the line must appear in full again before another count may follow.
    lineSeen = false;
    total += n;
  }
  EXPECT_EQ(total, 1000u);
}

}  // namespace
}  // namespace Glasswing
