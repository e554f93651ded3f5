/*
 * Checks the debug log from outside: most tests run a probe program in a child process with its
 * own HOME and topics variable, then compare the digits it prints and the files it leaves behind.
 * ParseLine and SecondsFromNow check the form and time of the lines, and Leaves compares the whole
 * folder so that a stray file shows. The last test calls DebugLog directly, because it needs only
 * path building and two topic values.
 */
#include "foundation/DebugLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using Testing::RunChild;
using Testing::ScopedEnv;
using Testing::TempDir;

// The order matters: entry i pairs with kLabels[i] and with digit i of the probe's output.
const char* const kNames[] = {"transitions", "controller", "encoder", "telemetry",
                              "fps",         "owd",        "ui_sync"};
const char* const kLabels[] = {"TRANSITIONS", "CONTROLLER", "ENCODER", "TELEMETRY",
                               "FPS",         "OWD",        "UI_SYNC"};

// One log line split into its four fields; all stay empty when the line is malformed.
struct Line {
  std::string stamp;
  std::string thread;
  std::string label;
  std::string text;
};

// A missing file gives an empty list, so callers check the size or use at(0), which throws on an
// empty list.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Seconds between a UTC stamp "YYYY-MM-DD?HH?MM?SS..." (any separators) and now.
long SecondsFromNow(const std::string& stamp) {
  std::tm utc{};
  utc.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
  utc.tm_mon = std::stoi(stamp.substr(5, 2)) - 1;
  utc.tm_mday = std::stoi(stamp.substr(8, 2));
  utc.tm_hour = std::stoi(stamp.substr(11, 2));
  utc.tm_min = std::stoi(stamp.substr(14, 2));
  utc.tm_sec = std::stoi(stamp.substr(17, 2));
  // timegm reads the fields as UTC, whatever the local zone. The result is positive for a stamp in
  // the future, and fractions of a second are ignored.
  return static_cast<long>(timegm(&utc) - std::time(nullptr));
}

// "stamp | thread | LABEL | text", checked field by field.
Line ParseLine(const std::string& line) {
  Line parsed;
  // Only the first three separators split the line, so the text may itself contain one. A search
  // that fails passes npos on to the next, which lets the single test of c cover all three.
  const size_t a = line.find(" | ");
  const size_t b = a == std::string::npos ? a : line.find(" | ", a + 3);
  const size_t c = b == std::string::npos ? b : line.find(" | ", b + 3);
  if (c == std::string::npos) {
    ADD_FAILURE() << "malformed line: " << line.substr(0, 80);
    return parsed;
  }
  parsed.stamp = line.substr(0, a);
  parsed.thread = line.substr(a + 3, b - a - 3);
  parsed.label = line.substr(b + 3, c - b - 3);
  parsed.text = line.substr(c + 3);
  // Static, so the patterns are built once although one test parses over a thousand lines.
  static const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  static const std::regex kThread("[0-9]+");
  EXPECT_TRUE(std::regex_match(parsed.stamp, kStamp)) << parsed.stamp;
  // The probe's zone XYZ-5 is five hours ahead of UTC, so a local stamp would be 18000 seconds
  // off, far beyond the 300 allowed for a slow run.
  EXPECT_LE(std::labs(SecondsFromNow(parsed.stamp)), 300) << "not UTC now: " << parsed.stamp;
  EXPECT_TRUE(std::regex_match(parsed.thread, kThread)) << parsed.thread;
  return parsed;
}

// Subfolders are listed too, and the set makes the order of iteration irrelevant.
std::set<std::string> Leaves(const fs::path& dir) {
  std::set<std::string> leaves;
  for (const auto& entry : fs::directory_iterator(dir)) leaves.insert(entry.path().filename());
  return leaves;
}

// Each case runs the probe in a fresh process: the variable and the set-up are read once.
class DebugLogTest : public ::testing::Test {
 protected:
  // Null topics removes the variable in the child, while "" sets it to an empty value.
  Testing::ChildResult RunProbe(const char* topics) {
    // A zone far from UTC, so that a stamp in local time would show.
    return RunChild(
        GW_FOUNDATION_PROBE, {"debuglog"},
        {{"HOME", temp_.Path().c_str()}, {"GLASSWING_DEBUG_TOPICS", topics}, {"TZ", "XYZ-5"}});
  }

  // Must stay above dir_, which is initialised from it: members are initialised in order of
  // declaration.
  TempDir temp_;
  const fs::path dir_ = temp_.Path() / "Library" / "Logs" / "Glasswing";
};

TEST_F(DebugLogTest, WithoutTheVariableEveryTopicGetsAFreshFile) {
  for (const char* topics : {static_cast<const char*>(nullptr), ""}) {
    // Without this the second round would find the first round's files and archive them, and the
    // folder would hold more than the seven expected names.
    fs::remove_all(temp_.Path() / "Library");
    const auto result = RunProbe(topics);
    ASSERT_EQ(result.exitCode, 0);
    // The first seven digits follow kNames; the last two are 0 in every output these tests expect.
    EXPECT_EQ(result.output, "111111100\n");
    std::set<std::string> expected;
    for (int i = 0; i < 7; ++i) {
      const std::string leaf = std::string("debug_") + kNames[i] + ".log";
      expected.insert(leaf);
      const auto lines = ReadLines(dir_ / leaf);
      ASSERT_FALSE(lines.empty()) << leaf;
      const Line first = ParseLine(lines[0]);
      EXPECT_EQ(first.label, kLabels[i]);
      EXPECT_EQ(first.text, std::string("hello ") + kNames[i]);
    }
    EXPECT_EQ(Leaves(dir_), expected);
  }
}

TEST_F(DebugLogTest, TheVariablePicksTopicsByNameIgnoringCaseAndSpace) {
  // Encoder is entry 2 and FPS entry 4, hence 001010000. The unknown name and the empty entries
  // are ignored.
  const auto result = RunProbe(" Encoder , FPS,bogus,,");
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "001010000\n");
  EXPECT_EQ(Leaves(dir_), (std::set<std::string>{"debug_encoder.log", "debug_fps.log"}));
  EXPECT_EQ(ParseLine(ReadLines(dir_ / "debug_fps.log").at(0)).label, "FPS");

  EXPECT_EQ(RunProbe("ui_sync").output, "000000100\n");
  // A list that names no known topic turns everything off, unlike an empty variable, which turns
  // all seven on.
  EXPECT_EQ(RunProbe("bogus, none").output, "000000000\n");
}

TEST_F(DebugLogTest, LinesAreWholeCutAndSerialisedPerTopic) {
  ASSERT_EQ(RunProbe("encoder,fps").exitCode, 0);
  const auto lines = ReadLines(dir_ / "debug_encoder.log");
  // Five fixed lines come first, then four writers with 250 lines each.
  ASSERT_EQ(lines.size(), 5u + 1000u);
  std::vector<Line> parsed;
  for (const auto& line : lines) parsed.push_back(ParseLine(line));
  for (const auto& line : parsed) EXPECT_EQ(line.label, "ENCODER");
  EXPECT_EQ(parsed[0].text, "hello encoder");
  EXPECT_EQ(parsed[1].text, std::string(2000, 'x'));  // Write does not cut
  EXPECT_EQ(parsed[2].text, std::string(1023, 'y'));  // WriteFmt cuts at 1023
  EXPECT_EQ(parsed[3].text, "");                      // null text
  EXPECT_EQ(parsed[4].text, "");                      // null format
  // Each writer's lines arrive whole and in its own order, under its own thread number.
  std::map<int, int> nextLine;
  std::map<int, std::string> threadOf;
  for (size_t i = 5; i < parsed.size(); ++i) {
    int writer = -1, number = -1;
    ASSERT_EQ(std::sscanf(parsed[i].text.c_str(), "writer %d line %d", &writer, &number), 2)
        << parsed[i].text;
    // A writer's counter starts at 0 when it is first seen, so its lines must count 0, 1, 2 and so
    // on, however the writers interleave.
    EXPECT_EQ(number, nextLine[writer]++) << "writer " << writer;
    // emplace keeps the thread number first seen for a writer, and later lines are compared with
    // it.
    auto [it, inserted] = threadOf.emplace(writer, parsed[i].thread);
    if (!inserted) {
      EXPECT_EQ(it->second, parsed[i].thread);
    }
  }
  // Catches what the loop cannot: lines missing from the end of a writer's run, or an extra
  // writer.
  EXPECT_EQ(nextLine, (std::map<int, int>{{0, 250}, {1, 250}, {2, 250}, {3, 250}}));
  std::set<std::string> threads;
  for (const auto& [writer, thread] : threadOf) threads.insert(thread);
  threads.insert(parsed[0].thread);
  // Four writers plus the thread that wrote the hello line, all with different numbers.
  EXPECT_EQ(threads.size(), 5u);
  EXPECT_EQ(ReadLines(dir_ / "debug_fps.log").size(), 251u);
}

TEST_F(DebugLogTest, EachRunArchivesThePreviousFileAndKeepsFiveArchives) {
  fs::create_directories(dir_);
  const auto now = fs::file_time_type::clock::now();
  std::set<std::string> oldArchives;
  for (int day = 1; day <= 7; ++day) {
    const std::string leaf = "debug_encoder_2020-01-0" + std::to_string(day) + "T00-00-00.000Z.log";
    temp_.WriteFile("Library/Logs/Glasswing/" + leaf, "old\n");
    // Day 1 becomes 9 days old and day 7 becomes 3, so file times and names agree on which
    // archives are oldest.
    fs::last_write_time(dir_ / leaf, now - std::chrono::hours(24 * (10 - day)));
    oldArchives.insert(leaf);
  }
  // Not archives of the encoder topic: left alone whatever their age.
  const std::vector<std::string> others = {"debug_encoder_notes.txt", "debug_encoder.log.bak",
                                           "debug_fps_2019-01-01T00-00-00.000Z.log",
                                           "transitions.csv"};
  // Older than the real archives, so a clean-up that matched these names too widely would delete
  // them first.
  for (const auto& leaf : others) {
    temp_.WriteFile("Library/Logs/Glasswing/" + leaf, "other\n");
    fs::last_write_time(dir_ / leaf, now - std::chrono::hours(24 * 400));
  }
  // The name has an archive's prefix and ending, but a folder must be neither deleted nor counted
  // among the five.
  fs::create_directory(dir_ / "debug_encoder_folder.log");
  fs::last_write_time(dir_ / "debug_encoder_folder.log", now - std::chrono::hours(24 * 400));
  temp_.WriteFile("Library/Logs/Glasswing/debug_encoder.log", "previous run\n");

  ASSERT_EQ(RunProbe("encoder").exitCode, 0);

  // Seven old archives and the one made by this run are eight; keeping five removes days 1 to 3.
  std::set<std::string> expected = {"debug_encoder.log",
                                    "debug_encoder_folder.log",
                                    "debug_encoder_2020-01-04T00-00-00.000Z.log",
                                    "debug_encoder_2020-01-05T00-00-00.000Z.log",
                                    "debug_encoder_2020-01-06T00-00-00.000Z.log",
                                    "debug_encoder_2020-01-07T00-00-00.000Z.log"};
  expected.insert(others.begin(), others.end());
  std::set<std::string> leaves = Leaves(dir_);
  std::string archived;
  // The new archive's name holds the time of the run and cannot be known beforehand, so it is
  // found as the one leaf not expected.
  for (const auto& leaf : leaves) {
    if (!expected.count(leaf)) {
      EXPECT_TRUE(archived.empty()) << "second new file " << leaf;
      archived = leaf;
    }
  }
  EXPECT_EQ(leaves.size(), expected.size() + 1);
  for (const auto& leaf : expected) EXPECT_TRUE(leaves.count(leaf)) << leaf;
  // Archive names use hyphens where log lines have colons; SecondsFromNow reads by position and
  // takes both.
  const std::regex archiveName(R"(debug_encoder_(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z)\.log)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(archived, match, archiveName)) << archived;
  EXPECT_LE(std::labs(SecondsFromNow(match[1])), 300) << "not stamped with UTC now: " << archived;
  EXPECT_EQ(ReadLines(dir_ / archived), std::vector<std::string>{"previous run"});
  EXPECT_EQ(ParseLine(ReadLines(dir_ / "debug_encoder.log").at(0)).text, "hello encoder");
}

TEST_F(DebugLogTest, AnUnusableFolderDropsLinesQuietly) {
  fs::create_directories(dir_.parent_path());
  // A regular file at the folder's path keeps the folder from being created.
  temp_.WriteFile("Library/Logs/Glasswing", "a file where the folder should be");
  const auto result = RunProbe(nullptr);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "111111100\n");  // topics stay on, their lines go nowhere
  EXPECT_TRUE(fs::is_regular_file(dir_));
}

TEST(DebugLogPathTest, LogDirFilePathJoinsNamesToTheFolder) {
  {
    ScopedEnv home("HOME", "/Users/ada");
    EXPECT_EQ(DebugLog::LogDirFilePath("transitions.csv"),
              "/Users/ada/Library/Logs/Glasswing/transitions.csv");
    // A null or empty name gives the folder itself, without a trailing slash, and an absolute path
    // comes back unchanged.
    EXPECT_EQ(DebugLog::LogDirFilePath(nullptr), "/Users/ada/Library/Logs/Glasswing");
    EXPECT_EQ(DebugLog::LogDirFilePath(""), "/Users/ada/Library/Logs/Glasswing");
    EXPECT_EQ(DebugLog::LogDirFilePath("/var/tmp/x.csv"), "/var/tmp/x.csv");
  }
  // An unset and an empty HOME both fall back to a folder directly under /tmp, without
  // Library/Logs.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("HOME", home);
    EXPECT_EQ(DebugLog::LogDirFilePath(nullptr), "/tmp/Glasswing");
    EXPECT_EQ(DebugLog::LogDirFilePath("a.csv"), "/tmp/Glasswing/a.csv");
  }
  EXPECT_FALSE(DebugLog::IsEnabled(DebugTopic::None));
  EXPECT_FALSE(DebugLog::IsEnabled(static_cast<DebugTopic>(12)));
}

}  // namespace
}  // namespace Glasswing
