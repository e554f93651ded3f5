// The self-tests as the test phone asks for them and reads their results back from a log.
#include "phone/SelfTestResults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Glasswing::Phone {
namespace {

namespace fs = std::filesystem;

// Covers the way of a self-test from request to printed result: the marker message that asks for
// it, the parsing of a result line, the reading of a log that is still being written, and the
// matching of results to the ids asked for. The parsing and matching tests work on values in
// memory; the SelfTestLog fixture gives the reading test a real file in a temporary directory.
TEST(SelfTestResults, MarkersCarryTheirIdAfterTheSelftestWord) {
  EXPECT_EQ(BuildSelfTestMarker("P3"),
            (Bytes{0x40, 11, 'S', 'E', 'L', 'F', 'T', 'E', 'S', 'T', ' ', 'P', '3'}));
  EXPECT_FALSE(BuildSelfTestMarker(""));
  EXPECT_FALSE(BuildSelfTestMarker("P\n3"));
  EXPECT_FALSE(BuildSelfTestMarker(std::string(247, 'x')));  // 9 + 247 > 255
  EXPECT_TRUE(BuildSelfTestMarker(std::string(246, 'x')));
  EXPECT_EQ(ExpandSelfTestIds("P0.2"), std::vector<std::string>{"P0.2"});
  EXPECT_EQ(ExpandSelfTestIds("all"), KnownSelfTestIds());
  // The number of known ids is fixed here, so adding or removing one means changing this line too.
  EXPECT_EQ(KnownSelfTestIds().size(), 10u);
}

TEST(SelfTestResults, ReadsTheResultLinesOfThePluginsLog) {
  struct Case {
    const char* line;
    std::optional<SelfTestResult> want;
  };
  // One space ends the FIXTEST word and whatever follows it belongs to the id, so a doubled space
  // gives " P3". An empty report is still a result, but a word other than PASS or FAIL is not.
  const Case cases[] = {
      {"[com.glasswing.plugin:transmit] info: [FIXTEST NH.1] PASS — round-trip ok, longer body ok",
       SelfTestResult{"NH.1", true, "round-trip ok, longer body ok"}},
      {"[FIXTEST P0.2] FAIL — unknown self-test id 'P0.2'",
       SelfTestResult{"P0.2", false, "unknown self-test id 'P0.2'"}},
      {"[FIXTEST  P3] FAIL — unknown self-test id ' P3'",
       SelfTestResult{" P3", false, "unknown self-test id ' P3'"}},
      {"[FIXTEST P6.1] PASS — ", SelfTestResult{"P6.1", true, ""}},
      {"[TEST] SELFTEST P3", std::nullopt},
      {"[FIXTEST P3] maybe — x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ParseSelfTestLine(c.line);
    // Compared first, and fatally, because the lines below read both values.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->id, c.want->id) << c.line;
    EXPECT_EQ(got->passed, c.want->passed) << c.line;
    EXPECT_EQ(got->report, c.want->report) << c.line;
  }
}

class SelfTestLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gw-phone-selftest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "host.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Append(const std::string& text) {
    // The file is opened and closed on each call, so the text is in it before the test reads it
    // back.
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out << text;
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(SelfTestLog, OnlyWholeLinesAfterTheStartCount) {
  // A log that does not exist yet counts as empty, not as an error.
  EXPECT_EQ(LogSizeNow(path_), 0u);
  EXPECT_TRUE(ReadSelfTestResults(path_, 0).empty());
  Append("[FIXTEST NH.1] FAIL — an earlier run\n");
  const uint64_t start = LogSizeNow(path_);
  // The last line has no newline yet, so it must be held back: its report would be cut to "half a
  // li".
  Append("noise\n[FIXTEST NH.1] PASS — now\n[FIXTEST P3] PASS — half a li");
  auto results = ReadSelfTestResults(path_, start);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, "NH.1");
  EXPECT_TRUE(results[0].passed);
  Append("ne\n");
  // Reading again from the same start returns the earlier result as well, not just what is new.
  results = ReadSelfTestResults(path_, start);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].report, "half a line");
}

TEST(SelfTestResults, EachAskedIdTakesItsOwnResult) {
  const std::vector<SelfTestResult> results = {
      {"P3", true, "first"}, {"NH.1", false, "bad"}, {"P3", false, "second"}};
  // A result is used up once it is matched: the first two P3 requests take "first" and "second" in
  // log order, and the third gets nothing.
  const auto matched = MatchSelfTestResults({"NH.1", "P3", "P3", "P3", "TC.1"}, results);
  ASSERT_EQ(matched.size(), 5u);
  EXPECT_EQ(matched[0]->report, "bad");
  EXPECT_EQ(matched[1]->report, "first");
  EXPECT_EQ(matched[2]->report, "second");
  EXPECT_FALSE(matched[3]);
  EXPECT_FALSE(matched[4]);
  EXPECT_EQ(FormatSelfTestResult("NH.1", matched[0]), "selftest NH.1: FAIL — bad");
  EXPECT_EQ(FormatSelfTestResult("P3", matched[1]), "selftest P3: PASS — first");
  EXPECT_EQ(FormatSelfTestResult("TC.1", matched[4]),
            "selftest TC.1: no result in the computer's log");
}

}  // namespace
}  // namespace Glasswing::Phone
