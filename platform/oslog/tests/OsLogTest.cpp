#include "oslog/OsLog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class OsLogTest : public ::testing::Test {
 protected:
  void SetUp() override { OsLog::SetOutput(OsLog::Output::None); }
  void TearDown() override { OsLog::SetOutput(OsLog::Output::Stderr); }
};

TEST_F(OsLogTest, HandlesAreInternedPerSubsystemAndCategory) {
  const OsLog::Handle* a = OsLog::Create("com.glasswing.plugin", "pacer");
  const OsLog::Handle* b = OsLog::Create("com.glasswing.plugin", "pacer");
  const OsLog::Handle* c = OsLog::Create("com.glasswing.plugin", "network");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(c->category, "network");
}

TEST_F(OsLogTest, MarkersAreStripped) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"%{public}s=%d", "%s=%d"},
      {"%{private}s and %{public}llu", "%s and %llu"},
      {"100%% done %{public}s", "100%% done %s"},
      {"unclosed %{public", "unclosed %{public"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OsLog::StripMarkers(c.in), c.out) << c.in;
}

TEST_F(OsLogTest, CaptureSeesEveryLevelWithFormattedText) {
  OsLog::CaptureSink sink;
  const OsLog::Handle* log = OsLog::Create("com.glasswing.plugin", "test");
  GW_LOG_DEBUG(log, "debug %d", 1);
  GW_LOG_INFO(log, "peer id=%{public}s", "abc");
  GW_LOG_ERROR(log, "failed: %{public}s (%u)", "EPIPE", 32u);
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, OsLog::Level::Debug);
  EXPECT_EQ(records[1].message, "peer id=abc");
  EXPECT_EQ(records[2].message, "failed: EPIPE (32)");
  EXPECT_EQ(records[2].category, "test");
  EXPECT_TRUE(sink.Contains("EPIPE", "test"));
  EXPECT_FALSE(sink.Contains("EPIPE", "other"));
}

TEST_F(OsLogTest, LongMessagesAreNotCut) {
  OsLog::CaptureSink sink;
  const std::string big(5000, 'x');
  GW_LOG_INFO(OsLog::Create("s", "c"), "%{public}s!", big.c_str());
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].message, big + "!");
}

TEST_F(OsLogTest, SinkStopsCollectingWhenDestroyed) {
  OsLog::CaptureSink outer;
  {
    OsLog::CaptureSink inner;
    GW_LOG_INFO(OsLog::Create("s", "c"), "both");
    EXPECT_EQ(inner.Count("both"), 1u);
  }
  GW_LOG_INFO(OsLog::Create("s", "c"), "outer only");
  EXPECT_EQ(outer.Count("both"), 1u);
  EXPECT_EQ(outer.Count("outer only"), 1u);
}

TEST_F(OsLogTest, ConcurrentWritersLoseNothing) {
  OsLog::CaptureSink sink;
  const OsLog::Handle* log = OsLog::Create("s", "threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i) GW_LOG_INFO(log, "t%d i%d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(sink.Records().size(), 8u * 200u);
}

}  // namespace
