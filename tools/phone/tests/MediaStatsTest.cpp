/*
 * Checks the text of the status line: frame totals come from the current statistics alone, while
 * the bitrate comes from the difference in bytes to an earlier snapshot.
 */
#include "phone/MediaStats.h"

#include <gtest/gtest.h>

namespace Glasswing::Phone {
namespace {

MediaStats Stats(uint64_t complete, uint64_t recovered, uint64_t lost, uint64_t bytes) {
  MediaStats s;
  s.framesComplete = complete;
  s.framesRecovered = recovered;
  s.framesLost = lost;
  s.bytes = bytes;
  return s;
}

TEST(MediaStats, TheStatusLineCountsFramesAndTheBitrateSinceTheLastLine) {
  struct Case {
    MediaStats now;
    MediaStats before;
    double seconds;
    const char* line;
  };
  // The total adds up all three counts, lost frames included: 10 + 0 + 3 = 13. In the first case
  // the rate is (600000 - 73750) * 8 bits over 1 second, or 4.21 Mb/s. The last case has an
  // elapsed time of zero, which must print a rate of 0.00 rather than divide by it.
  const Case cases[] = {
      {Stats(118, 2, 0, 600'000), Stats(60, 1, 0, 73'750), 1.0,
       "video 120 frames (118 complete, 2 rebuilt by parity, 0 lost), 4.21 Mb/s"},
      {Stats(10, 0, 3, 250'000), Stats(0, 0, 0, 0), 2.0,
       "video 13 frames (10 complete, 0 rebuilt by parity, 3 lost), 1.00 Mb/s"},
      {Stats(0, 0, 0, 0), Stats(0, 0, 0, 0), 1.0,
       "video 0 frames (0 complete, 0 rebuilt by parity, 0 lost), 0.00 Mb/s"},
      // A receiver that started again counts from zero: no negative rate.
      {Stats(5, 0, 0, 100), Stats(50, 0, 0, 9'000), 1.0,
       "video 5 frames (5 complete, 0 rebuilt by parity, 0 lost), 0.00 Mb/s"},
      {Stats(5, 0, 0, 1'000), Stats(0, 0, 0, 0), 0.0,
       "video 5 frames (5 complete, 0 rebuilt by parity, 0 lost), 0.00 Mb/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStatusLine(c.now, c.before, c.seconds), c.line);
}

}  // namespace
}  // namespace Glasswing::Phone
