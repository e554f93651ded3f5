/*
 * Checks the guard around thread bodies: an exception is caught, logged as one fault line that
 * names the body, and goes no further. RunGuarded is tried on the calling thread first, then
 * StartGuardedThread on a real one.
 */
#include "foundation/ThreadBoundary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/Log.h"

namespace Glasswing {
namespace {

const OsLog::Handle* TestLog() { return LogHandle("boundary-test"); }

TEST(ThreadBoundaryTest, RunGuardedCatchesEveryThrowWithOneFaultLine) {
  struct Case {
    const char* what;
    void (*body)();
    bool returned;
    const char* line;  // null: none
  };
  const Case cases[] = {
      {"returns", [] {}, true, nullptr},
      {"std::exception", [] { throw std::runtime_error("boom"); }, false,
       "worker ended by an exception: boom"},
      {"anything else", [] { throw 42; }, false, "worker ended by an exception of unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OsLog::CaptureSink log;
    EXPECT_EQ(RunGuarded(TestLog(), "worker", c.body), c.returned);
    const auto records = log.Records();
    if (c.line == nullptr) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.line);
    EXPECT_EQ(records[0].level, OsLog::Level::Fault);
  }
}

TEST(ThreadBoundaryTest, AThreadWhoseBodyThrowsEndsAndJoins) {
  OsLog::CaptureSink log;
  std::thread thread;
  // Without the guard, an exception leaving a thread's function would call std::terminate and end
  // the whole test process.
  ASSERT_TRUE(StartGuardedThread(thread, TestLog(), "worker",
                                 [] { throw std::logic_error("not in this state"); }));
  ASSERT_TRUE(thread.joinable());
  // The line is written on the other thread, so the log is read only after the join.
  thread.join();
  EXPECT_TRUE(log.Contains("worker ended by an exception: not in this state", "boundary-test"));
}

}  // namespace
}  // namespace Glasswing
