// The media receiver on real loopback sockets, fed by handcrafted datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

#include "CollectingSink.h"
#include "FakeMediaSender.h"
#include "phone/MediaReceiver.h"

namespace Glasswing::Phone {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

// Parity the way the computer chooses it: one parity fragment per started ten data fragments.
uint8_t ParityFor(size_t length) {
  // Both divisions round up. A frame of 500 bytes is 1 data fragment and gets (100 + 999) / 1000 =
  // 1 parity fragment; 20500 bytes are 15 fragments and get 2499 / 1000 = 2. A length of zero
  // gives no parity at all.
  const size_t d = (length + 1439) / 1440;
  return static_cast<uint8_t>((d * 100 + 999) / 1000);
}

// Port 0 lets the system pick free ports, so a test does not depend on the fixed ones. The real
// numbers are known only after Start(), through VideoPort() and AudioPort().
MediaReceiverConfig Ephemeral() {
  MediaReceiverConfig c;
  c.videoPort = 0;
  c.audioPort = 0;
  return c;
}

TEST(MediaReceiver, RebuildsVideoAndAudioWithLossUpToParity) {
  CollectingSink sink;
  MediaReceiver rx(Ephemeral(), &sink);
  ASSERT_TRUE(rx.Start());
  ASSERT_NE(rx.VideoPort(), 0);
  ASSERT_NE(rx.VideoPort(), rx.AudioPort());

  UdpSender tx;
  // Keyed by frame number, so that a delivered frame can be compared with its own bytes whatever
  // order the frames arrive in.
  std::map<uint16_t, Bytes> sent;
  // Sequence numbers run on across frames: each frame starts where the datagrams of the one before
  // ended, counting those that are then withheld.
  uint32_t sequence = 0;
  size_t expectRecovered = 0;
  for (uint16_t n = 0; n < 12; ++n) {
    const size_t length = 500 + n * 4000u;  // 1 to 34 data fragments
    FrameSpec spec;
    spec.keyframe = n == 0;
    spec.parity = ParityFor(length);
    spec.frameNumber = n;
    spec.firstSequence = sequence;
    spec.pts = 1000u * n;
    sent[n] = PatternBytes(length, n);
    const auto dg = MakeFrameDatagrams(spec, sent[n]);
    sequence += static_cast<uint32_t>(dg.size());
    // Odd frames lose as many data fragments as they have parity; frame 11 loses one more.
    std::set<size_t> lost;
    if (n % 2 == 1) {
      // Losses fall on every second index from 0. Frame 7 has 20 data fragments and 2 parity, so
      // it loses 0 and 2; frame 11 has 31 and 4, so it loses 0, 2, 4, 6 and 8, one more than
      // parity can restore.
      for (size_t k = 0; k < spec.parity + (n == 11 ? 1u : 0u); ++k) lost.insert(k * 2);
      if (n != 11) ++expectRecovered;
    }
    for (size_t i = 0; i < dg.size(); ++i) {
      if (!lost.count(i)) {
        ASSERT_TRUE(tx.SendTo(rx.VideoPort(), dg[i]));
      }
    }
  }
  Bytes block{0x44, 0xac, 0, 0, 1, 32, 0, 0};
  // Eight header bytes and then zeros. The sink is expected to get the whole block, header
  // included.
  block.resize(8 + 4 * 441, 0);
  FrameSpec audio;
  audio.type = 2;
  for (const auto& d : MakeFrameDatagrams(audio, block)) ASSERT_TRUE(tx.SendTo(rx.AudioPort(), d));

  // Frame 11 can never be delivered, so the wait counts the other eleven video frames and the
  // audio block. Flush() comes next, before the lost count is read.
  ASSERT_TRUE(rx.WaitUntil(
      [](const MediaStats& v, const MediaStats& a) {
        return v.FramesDelivered() == 11 && a.FramesDelivered() == 1;
      },
      5s));
  rx.Flush();
  const MediaStats v = rx.VideoStats();
  // Frames 1, 3, 5, 7 and 9 are rebuilt, which leaves the six even ones as complete. Delivered
  // means complete plus recovered.
  EXPECT_EQ(v.framesComplete, 11u - expectRecovered);
  EXPECT_EQ(v.framesRecovered, expectRecovered);
  EXPECT_EQ(v.framesLost, 1u);
  EXPECT_EQ(v.keyframes, 1u);
  EXPECT_EQ(v.malformed, 0u);
  EXPECT_GT(v.assemblySamples, 0u);

  size_t videoFrames = 0;
  for (const auto& f : sink.Frames()) {
    if (f.type == MediaType::Audio) {
      EXPECT_EQ(f.data, block);
      continue;
    }
    ++videoFrames;
    EXPECT_EQ(f.data, sent[f.frameNumber]) << f.frameNumber;
    EXPECT_EQ(f.recovered, f.frameNumber % 2 == 1) << f.frameNumber;
  }
  EXPECT_EQ(videoFrames, 11u);
  ASSERT_EQ(sink.Lost().size(), 1u);
  EXPECT_EQ(sink.Lost()[0], std::make_pair(MediaType::Video, uint16_t{11}));
  rx.Stop();
}

// Runs the same stream at total loss and at light loss. The fixed seed makes the choice of dropped
// datagrams repeatable, so the bounds below do not depend on chance from run to run.
TEST(MediaReceiver, SimulatedLossThrowsDatagramsAwayBeforeAssembly) {
  struct Case {
    double rate;
    bool allLost;
  };
  for (const Case c : {Case{1.0, true}, Case{0.05, false}}) {
    CollectingSink sink;
    MediaReceiverConfig config = Ephemeral();
    config.lossRate = c.rate;
    config.lossSeed = 42;
    MediaReceiver rx(config, &sink);
    ASSERT_TRUE(rx.Start());
    UdpSender tx;
    uint64_t datagrams = 0;
    std::map<uint16_t, Bytes> sent;
    uint32_t sequence = 0;
    for (uint16_t n = 0; n < 40; ++n) {
      FrameSpec spec;
      spec.parity = 2;
      spec.frameNumber = n;
      spec.pts = n;
      spec.firstSequence = sequence;
      // Twenty full fragments and two parity make 22 datagrams a frame, 880 in all. At a rate of
      // 0.05 about 44 of them should go, far below the limit of 880 / 5 = 176.
      sent[n] = PatternBytes(20 * 1440, 1000 + n);
      for (const auto& d : MakeFrameDatagrams(spec, sent[n])) {
        ASSERT_TRUE(tx.SendTo(rx.VideoPort(), d));
        ++datagrams;
        ++sequence;
      }
    }
    // The datagram counter includes the simulated drops, so this wait also ends when everything is
    // thrown away.
    ASSERT_TRUE(rx.WaitUntil(
        [&](const MediaStats& v, const MediaStats&) { return v.datagrams == datagrams; }, 5s));
    rx.Flush();
    const MediaStats v = rx.VideoStats();
    if (c.allLost) {
      EXPECT_EQ(v.droppedBySimulation, datagrams);
      EXPECT_EQ(v.FramesDelivered(), 0u);
      EXPECT_EQ(v.bytes, 0u);
    } else {
      EXPECT_GT(v.droppedBySimulation, 0u);
      EXPECT_LT(v.droppedBySimulation, datagrams / 5);
      // Each datagram must land in exactly one of these four counters. One counted twice or not at
      // all breaks the sum.
      EXPECT_EQ(v.dataFragments + v.parityFragments + v.late + v.droppedBySimulation, datagrams);
      EXPECT_GT(v.framesRecovered, 0u);
      // Every drop inside the stream shows as a sequence gap (a drop at either end cannot).
      EXPECT_GT(v.sequenceGaps, 0u);
      EXPECT_LE(v.sequenceGaps, v.droppedBySimulation);
      for (const auto& f : sink.Frames()) EXPECT_EQ(f.data, sent[f.frameNumber]);
      EXPECT_EQ(sink.Frames().size(), v.FramesDelivered());
    }
  }
}

// The datagram from the other address is sent first and must be counted but not assembled; the one
// from the accepted address must still get through.
TEST(MediaReceiver, TakesOnlyTheComputersAddressOnceTold) {
  MediaReceiver rx(Ephemeral());
  ASSERT_TRUE(rx.Start());
  rx.AcceptOnlyFrom(std::array<uint8_t, 4>{127, 0, 0, 1});

  // A sender on another loopback address.
  const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks one. Only the source address matters here.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr("127.0.0.2");
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(rx.VideoPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FrameSpec spec;
  const auto dg = MakeFrameDatagrams(spec, PatternBytes(100, 1));
  ASSERT_EQ(
      ::sendto(other, dg[0].data(), dg[0].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(dg[0].size()));
  ::close(other);
  UdpSender tx;
  spec.frameNumber = 1;
  ASSERT_TRUE(tx.SendTo(rx.VideoPort(), MakeFrameDatagrams(spec, PatternBytes(100, 2))[0]));

  // Waiting for both datagrams, refused one included, keeps the statistics from being read before
  // the second has been handled.
  ASSERT_TRUE(
      rx.WaitUntil([](const MediaStats& v, const MediaStats&) { return v.datagrams == 2; }, 5s));
  const MediaStats v = rx.VideoStats();
  EXPECT_EQ(v.foreignSource, 1u);
  EXPECT_EQ(v.framesComplete, 1u);
}

TEST(MediaReceiver, DefaultsAreTheFixedMediaPorts) {
  // Runs in a network namespace of its own (NETNS), so the fixed ports are free.
  CollectingSink sink;
  MediaReceiver rx(MediaReceiverConfig{}, &sink);
  ASSERT_TRUE(rx.Start());
  EXPECT_EQ(rx.VideoPort(), 47101);
  EXPECT_EQ(rx.AudioPort(), 47102);
  // While the first receiver holds the ports, a second one must fail to start and go on reporting
  // port 0 rather than the port it was configured with.
  MediaReceiver second(MediaReceiverConfig{});
  EXPECT_FALSE(second.Start());  // taken
  EXPECT_EQ(second.VideoPort(), 0);

  UdpSender tx;
  FrameSpec video;
  FrameSpec audio;
  audio.type = 2;
  ASSERT_TRUE(tx.SendTo(47101, MakeFrameDatagrams(video, PatternBytes(50, 1))[0]));
  ASSERT_TRUE(tx.SendTo(
      47102, MakeFrameDatagrams(audio, Bytes{0x80, 0xbb, 0, 0, 1, 32, 0, 0, 0, 0, 0, 0})[0]));
  // An audio datagram on the video port is not video.
  ASSERT_TRUE(tx.SendTo(47101, MakeFrameDatagrams(audio, Bytes(12, 0))[0]));
  ASSERT_TRUE(
      rx.WaitUntil([](const MediaStats& v,
                      const MediaStats& a) { return v.datagrams == 2 && a.FramesDelivered() == 1; },
                   5s));
  // Two datagrams reached the video port: the video frame counts as complete, the one of audio
  // type as malformed, and nothing of the latter reaches the sink.
  EXPECT_EQ(rx.VideoStats().framesComplete, 1u);
  EXPECT_EQ(rx.VideoStats().malformed, 1u);
  rx.Stop();
  // A second Stop() must do no harm.
  rx.Stop();
  EXPECT_EQ(sink.Frames().size(), 2u);
}

}  // namespace
}  // namespace Glasswing::Phone
