// The announcement-state self-test passes with its locking as the instance does it, and catches a
// frame writer that leaves a byte behind.
#include "transmit/DedupSelfTest.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transmit/TransmitInstance.h"

namespace Glasswing {
namespace {

using ::testing::MatchesRegex;

TEST(DedupSelfTest, PassesWithWholeFrameWrites) {
  std::string out;
  EXPECT_TRUE(TransmitInstance::RunDedupSelfTest(out)) << out;
  EXPECT_THAT(out, MatchesRegex("concurrent dedup\\+frame stress: [1-9][0-9]* ops, tornCopies=0 "
                                "\\(want 0\\)"));
}

TEST(DedupSelfTest, ReportsTornCopiesOfAFrameWrittenShortByOneByte) {
  DedupSelfTest::Functions f;
  f.writeFrame = [](std::vector<uint8_t>& frame, uint8_t fill) {
    frame.resize(fill % 2 == 1 ? 4096 : 12288);
    std::fill(frame.begin(), frame.end() - 1, fill);
  };
  // Runs until the reader has met a bad frame (every frame after the first write is one), with a
  // bound far beyond any scheduling delay.
  f.letRun = [](const DedupSelfTest::Progress& progress) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (progress.tornCopies.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::string out;
  EXPECT_FALSE(DedupSelfTest(f).Run(out));
  EXPECT_THAT(out, MatchesRegex("concurrent dedup\\+frame stress: [1-9][0-9]* ops, "
                                "tornCopies=[1-9][0-9]* \\(want 0\\)"));
}

}  // namespace
}  // namespace Glasswing
