#include "net/RefusalLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Log.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

const OsLog::Handle* TestLog() { return LogHandle("refusal-test"); }

class RefusalLogTest : public ::testing::Test {
 protected:
  RefusalLogTest() { OsLog::SetOutput(OsLog::Output::None); }

  // The lines written to the test's category since the last call.
  std::vector<std::string> NewLines() {
    std::vector<std::string> lines;
    for (const OsLog::Record& record : sink_.Records()) {
      if (record.category == "refusal-test") lines.push_back(record.message);
    }
    sink_.Clear();
    return lines;
  }

  std::chrono::steady_clock::time_point now_{};
  OsLog::CaptureSink sink_;
  RefusalLog log_{TestLog(), [this] { return now_; }, 10s};
};

TEST_F(RefusalLogTest, TheFirstLineOfAKindIsWrittenAndTheRestCountedPerInterval) {
  struct Step {
    std::chrono::milliseconds at;  // since the start
    const char* kind;              // null: Flush
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {0ms, "refused", {"refused at 0"}},
      {1ms, "refused", {}},
      {2ms, "dropped", {"dropped at 2"}},  // another kind has its own interval
      {9999ms, "refused", {}},
      {9999ms, nullptr, {}},  // the interval is not over yet
      {10000ms, nullptr, {"refused — 2 more in the last 10 s"}},
      {10002ms, nullptr, {}},    // "dropped" had nothing more: nothing to say, its interval ends
      {10003ms, "refused", {}},  // a new interval began with the count line
      {10004ms, "dropped", {"dropped at 10004"}},
      {20003ms, "refused", {"refused — 2 more in the last 10 s"}},  // over while they keep coming
      {20004ms, nullptr, {}},
      {30003ms, nullptr, {}},  // nothing since the count line: the kind goes quiet
      {30004ms, "refused", {"refused at 30004"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message()
                 << "at " << step.at.count() << " ms " << (step.kind ? step.kind : "flush"));
    now_ = std::chrono::steady_clock::time_point{} + step.at;
    if (step.kind != nullptr) {
      log_.Note(step.kind, OsLog::Level::Default, "%{public}s at %lld", step.kind,
                static_cast<long long>(step.at.count()));
    } else {
      log_.Flush();
    }
    EXPECT_EQ(NewLines(), step.lines);
  }
}

TEST_F(RefusalLogTest, CountLinesKeepTheLevelOfTheirKind) {
  log_.Note("connected", OsLog::Level::Info, "connected");
  log_.Note("connected", OsLog::Level::Info, "connected");
  now_ += 10s;
  log_.Flush();
  const auto records = sink_.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, OsLog::Level::Info);
  EXPECT_EQ(records[1].message, "connected — 1 more in the last 10 s");
}

TEST_F(RefusalLogTest, AZeroIntervalWritesEveryLine) {
  RefusalLog every(
      TestLog(), [this] { return now_; }, 0ms);
  for (int i = 0; i < 3; ++i) every.Note("refused", OsLog::Level::Default, "refused %d", i);
  every.Flush();
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"refused 0", "refused 1", "refused 2"}));
}

}  // namespace
}  // namespace Glasswing
