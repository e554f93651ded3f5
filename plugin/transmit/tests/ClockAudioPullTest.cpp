/*
 * Drives the audio pull with lambdas in place of the host's fetch and the sender. A pull asks
 * fetch to fill two channel buffers and passes them to send, and a failed fetch ends it before
 * send. The tests follow the buffers, the counters and the log lines across repeated pulls on one
 * object.
 */
#include "transmit/ClockAudioPull.h"

#include <gtest/gtest.h>

#include <vector>

#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

struct Sent {
  std::vector<float> left, right;
  uint32_t frames = 0, channels = 0;
};

TEST(ClockAudioPull, PullsIntoKeptBuffersAndSendsStereo) {
  ClockAudioPull pull;
  std::vector<Sent> sent;
  const auto send = [&](const float* const* ch, uint32_t frames, uint32_t count) {
    // Copies the samples out, as the next pull may reuse the same buffers.
    sent.push_back({{ch[0], ch[0] + frames}, {ch[1], ch[1] + frames}, frames, count});
  };
  std::vector<uint32_t> asked;
  const auto fetch = [&](int32_t playId, float** buffers, uint32_t n) -> int32_t {
    EXPECT_EQ(playId, 7);
    asked.push_back(n);
    // The host writes only the first sample; the rest must come as the kept zero-filled buffers.
    buffers[0][0] = 0.5f;
    buffers[1][0] = -0.5f;
    return 0;
  };
  // The larger request comes first, so the 1600 frames of the second pull fit in what 1601 needed.
  ASSERT_TRUE(pull.Pull(fetch, 7, 1601, 48000, send));
  const size_t capacity = pull.BufferCapacity();
  ASSERT_TRUE(pull.Pull(fetch, 7, 1600, 48000, send));
  EXPECT_EQ(pull.BufferCapacity(), capacity);  // no new allocation for a smaller tick
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(asked, (std::vector<uint32_t>{1601, 1600}));
  EXPECT_EQ(sent[0].frames, 1601u);
  EXPECT_EQ(sent[0].channels, 2u);
  EXPECT_EQ(sent[0].left[0], 0.5f);
  EXPECT_EQ(sent[0].right[0], -0.5f);
  // The last of the 1601 samples, which fetch never wrote.
  EXPECT_EQ(sent[0].left[1600], 0.0f);
  EXPECT_EQ(pull.Pulls(), 2u);
}

TEST(ClockAudioPull, HostErrorsSendNothingAndLogSparsely) {
  OsLog::CaptureSink sink;
  ClockAudioPull pull;
  int sends = 0;
  const auto send = [&](const float* const*, uint32_t, uint32_t) { ++sends; };
  // As an unsigned 32-bit number, -4 prints as the 0xfffffffc expected in the log line.
  const auto fail = [](int32_t, float**, uint32_t) -> int32_t { return -4; };
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(pull.Pull(fail, 3, 800, 48000, send));
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(pull.Failures(), 200u);
  // Failures 1, 100 and 200.
  EXPECT_EQ(sink.Count("[dx] GetNextAudioBuffer err=0xfffffffc (want=800 playID=3)", "transmit"),
            3u);
  // No samples wanted: the host is not asked.
  EXPECT_FALSE(pull.Pull(fail, 3, 0, 48000, send));
  // The pull for zero samples also returns false, but does not count as a failure.
  EXPECT_EQ(pull.Failures(), 200u);
}

}  // namespace
}  // namespace Glasswing
