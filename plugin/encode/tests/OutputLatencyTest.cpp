/*
 * Exercises a store of encoder output latencies, keyed by short-edge bucket and whole fps. Lookup
 * answers with a recorded measurement if the key has one and otherwise with a computed model
 * value, and says which through its source field. RecordMeasurement checks the range, keeps the
 * value in memory and then tries to save it, so its result separates rejected, stored, and stored
 * and saved. SetStorePath reads an existing file into the table, and later measurements are
 * written there. Tests that touch the disk use a fixture with its own temporary directory.
 */
#include "encode/OutputLatency.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/FileReplace.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;

class OutputLatencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "gw-latency-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable buffer. A
    // failed ASSERT here skips the test body, which would otherwise work with an empty dir_.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // teardown.
    fs::remove_all(dir_, ec);
  }
  static void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
  }
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

// An edge goes up to the nearest bucket that holds it, so 720 stays and 721 becomes 1080. Above
// 2160 the top bucket is used, and zero or negative edges fall back to 1080.
TEST(OutputLatencyBucketTest, ShortEdgeBuckets) {
  const struct {
    int edge, bucket;
  } cases[] = {{540, 540},   {1, 540},     {541, 720},   {720, 720},   {721, 1080}, {1080, 1080},
               {1081, 1440}, {1440, 1440}, {1441, 2160}, {4320, 2160}, {0, 1080},   {-5, 1080}};
  for (const auto& c : cases) EXPECT_EQ(OutputLatency::ShortEdgeBucket(c.edge), c.bucket) << c.edge;
}

// The model is half a frame interval plus a base per bucket, rounded to the nearest millisecond
// and no lower than one frame interval.
TEST(OutputLatencyLookupTest, ModelWhereNothingWasMeasured) {
  OutputLatency store;
  const struct {
    int edge;
    double fps;
    int ms, bucket;
  } cases[] = {
      {1080, 30.0, 57, 1080},   // 0.5 * 33.33 + 40 = 56.67
      {2160, 24.0, 116, 2160},  // 0.5 * 41.67 + 95 = 115.8
      {0, 0.0, 1000, 1080},     // fps clamped to 1: model 540, floor of one frame interval 1000
      {540, 60.0, 33, 540},     // 0.5 * 16.67 + 25 = 33.3
      {720, 500.0, 32, 720},    // fps clamped to 240: 0.5 * 4.17 + 30 = 32.1
      {1440, 50.0, 65, 1440},   // 0.5 * 20 + 55
  };
  for (const auto& c : cases) {
    auto e = store.Lookup(c.edge, c.fps);
    EXPECT_EQ(e.ms, c.ms) << c.edge << "@" << c.fps;
    EXPECT_EQ(e.bucket, c.bucket);
    EXPECT_EQ(e.source, OutputLatency::kSourceTable);
  }
}

// Rates are recorded in hundredths of a frame per second, so 3000 is 30 fps. Of the three values,
// 700 comes back capped at 500, 10 is raised to one frame interval, and 120 passes unchanged.
TEST(OutputLatencyLookupTest, MeasuredValuesAreClampedAndKeyedByRoundedFps) {
  OutputLatency store;  // no path: kept in memory only
  EXPECT_EQ(store.RecordMeasurement(1080, 3000, 700, 30), OutputLatency::kStoredNotSaved);
  EXPECT_EQ(store.RecordMeasurement(720, 3000, 10, 30), OutputLatency::kStoredNotSaved);
  EXPECT_EQ(store.RecordMeasurement(540, 2400, 120, 31), OutputLatency::kStoredNotSaved);

  auto capped = store.Lookup(1080, 30.0);
  EXPECT_EQ(capped.ms, 500);
  EXPECT_EQ(capped.source, OutputLatency::kSourceMeasured);
  EXPECT_EQ(store.Lookup(720, 30.0).ms, 34);  // raised to ceil(33.33)
  // 29.97 rounds to 30 and finds the measurement; 29.4 rounds to 29, where nothing was recorded,
  // and gets the model.
  EXPECT_EQ(store.Lookup(1080, 29.97).source, OutputLatency::kSourceMeasured);
  EXPECT_EQ(store.Lookup(1080, 29.4).source, OutputLatency::kSourceTable);
  auto stored = store.Lookup(400, 24.0);
  EXPECT_EQ(stored.ms, 120);
  EXPECT_EQ(stored.bucket, 540);
}

// Each row breaks one limit by a single step: at least 30 samples, 100 to 24000 for the rate, 1 to
// 1000 for the milliseconds.
TEST(OutputLatencyRecordTest, RejectsOutOfRangeInput) {
  OutputLatency store;
  const struct {
    int fpsX100, ms, samples;
  } rejected[] = {
      {3000, 120, 29}, {99, 120, 30}, {24001, 120, 30}, {3000, 0, 30}, {3000, 1001, 30}};
  for (const auto& c : rejected) {
    EXPECT_EQ(store.RecordMeasurement(1080, c.fpsX100, c.ms, c.samples), OutputLatency::kRejected)
        << c.fpsX100 << " " << c.ms << " " << c.samples;
  }
  // A rejected measurement must leave nothing behind, so the lookup still comes from the model.
  EXPECT_EQ(store.Lookup(1080, 30.0).source, OutputLatency::kSourceTable);
  // The edges themselves are accepted.
  EXPECT_NE(store.RecordMeasurement(1080, 100, 1, 30), OutputLatency::kRejected);
  EXPECT_NE(store.RecordMeasurement(1080, 24000, 1000, 30), OutputLatency::kRejected);
}

TEST_F(OutputLatencyTest, SavesInKeyOrderAndReadsBack) {
  // The directory "sub" does not exist yet; saving has to create it.
  const fs::path path = dir_ / "sub" / "output-latency.txt";
  {
    OutputLatency store;
    store.SetStorePath(path);
    EXPECT_EQ(store.RecordMeasurement(2160, 6000, 150, 40), OutputLatency::kStoredAndSaved);
    // 29.97 fps is filed under 30, which is why the file below says "1080 30 120".
    EXPECT_EQ(store.RecordMeasurement(1080, 2997, 120, 30), OutputLatency::kStoredAndSaved);
    EXPECT_EQ(store.RecordMeasurement(1080, 2400, 95, 30), OutputLatency::kStoredAndSaved);
    EXPECT_EQ(store.RecordMeasurement(1080, 2400, 90, 30), OutputLatency::kStoredAndSaved);
  }
  // Lines are sorted by bucket and then fps, not by time of recording, and the second value for
  // 1080 at 24 replaced the 95.
  EXPECT_EQ(ReadFile(path), "1080 24 90\n1080 30 120\n2160 60 150\n");
  size_t temporaries = 0;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    // rfind with position 0 matches at the start only, making this a prefix test; the bool adds 0
    // or 1.
    temporaries += entry.path().filename().string().rfind(FileReplace::TempPrefix(path), 0) == 0;
  }
  EXPECT_EQ(temporaries, 0u);

  OutputLatency reader;
  reader.SetStorePath(path);
  auto e = reader.Lookup(1080, 30.0);
  EXPECT_EQ(e.ms, 120);
  EXPECT_EQ(e.source, OutputLatency::kSourceMeasured);
  EXPECT_EQ(reader.Lookup(2160, 60.0).ms, 150);
}

// A line of three numbers with one out of range is skipped and reading goes on, whereas text that
// is not a number ends the reading. What was read before that point is kept.
TEST_F(OutputLatencyTest, LoadKeepsOnlyValidTriplesAndStopsAtGarbage) {
  const fs::path path = dir_ / "output-latency.txt";
  WriteFile(path,
            "1000 30 80\n"   // no bucket value
            "1080 0 80\n"    // fps out of range
            "1080 30 0\n"    // ms out of range
            "720 241 80\n"   // fps out of range
            "540 30 1001\n"  // ms out of range
            "720 30 60\n"
            "720 30 70\n"  // a later line wins
            "1440 60 90\n"
            "x 1 2\n"
            "2160 30 200\n");  // after the garbage: not read
  OutputLatency store;
  store.SetStorePath(path);
  EXPECT_EQ(store.Lookup(720, 30.0).ms, 70);
  EXPECT_EQ(store.Lookup(1440, 60.0).ms, 90);
  EXPECT_EQ(store.Lookup(2160, 30.0).source, OutputLatency::kSourceTable);
  EXPECT_EQ(store.Lookup(1080, 30.0).source, OutputLatency::kSourceTable);
  EXPECT_EQ(store.Lookup(540, 30.0).source, OutputLatency::kSourceTable);
}

TEST_F(OutputLatencyTest, NewPathIsReadOverTheTableAndFailedSaveKeepsTheValue) {
  OutputLatency store;
  // Without a path the value lives in memory, ready to be checked after a file is loaded.
  EXPECT_EQ(store.RecordMeasurement(1080, 3000, 120, 30), OutputLatency::kStoredNotSaved);

  const fs::path path = dir_ / "output-latency.txt";
  WriteFile(path, "720 60 45\n");
  // Loading merges: keys from the file are added, and keys the file lacks keep their value.
  store.SetStorePath(path);
  EXPECT_EQ(store.Lookup(720, 60.0).ms, 45);
  EXPECT_EQ(store.Lookup(1080, 30.0).ms, 120);  // kept from memory

  // A path below a regular file cannot be written.
  const fs::path blocked = path / "output-latency.txt";
  store.SetStorePath(blocked);
  EXPECT_EQ(store.RecordMeasurement(1440, 3000, 80, 30), OutputLatency::kStoredNotSaved);
  EXPECT_EQ(store.Lookup(1440, 30.0).ms, 80);
  // The failed save belonged to the new path, so the file that was loaded earlier is unchanged.
  EXPECT_EQ(ReadFile(path), "720 60 45\n");
}

TEST_F(OutputLatencyTest, SavingNeverFollowsALinkAtTheOldTemporaryNameAndLeavesNoTemporary) {
  const fs::path path = dir_ / "output-latency.txt";
  const fs::path outside = dir_ / "outside.txt";
  WriteFile(outside, "keep\n");
  // A save that opened this fixed name for writing would go through the link and overwrite
  // outside.txt.
  fs::create_symlink(outside, dir_ / "output-latency.txt.tmp");
  OutputLatency store;
  store.SetStorePath(path);
  EXPECT_EQ(store.RecordMeasurement(1080, 3000, 120, 30), OutputLatency::kStoredAndSaved);
  EXPECT_EQ(ReadFile(path), "1080 30 120\n");
  // symlink_status looks at the entry itself, so a link left at the final path would fail here
  // even if its target were a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  // The whole mode is compared: a file left readable by its owner alone would fail, as would one
  // with extra bits.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  EXPECT_EQ(ReadFile(outside), "keep\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 3u) << "the file, the link and its target; no temporary";
}

// Comparing addresses shows that both calls return the same object, so a measurement recorded
// through one is seen through the other.
TEST(OutputLatencySharedTest, SharedIsOneInstance) {
  EXPECT_EQ(&OutputLatency::Shared(), &OutputLatency::Shared());
}

}  // namespace
}  // namespace Glasswing
