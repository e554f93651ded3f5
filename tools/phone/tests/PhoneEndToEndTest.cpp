// The whole test phone: paired by a fake computer, then fed media on its own ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "CollectingSink.h"
#include "FakeComputer.h"
#include "FakeMediaSender.h"
#include "phone/TestPhone.h"

namespace Glasswing::Phone {
namespace {

using namespace Testing;

TEST(TestPhone, PairsReceivesFramesAndReportsWhatItSaw) {
  FakeComputer computer;
  CollectingSink sink;
  PhoneConfig c;
  c.controlPort = computer.Port();
  c.id = "E2E";
  c.codeSource = [] { return std::optional<std::string>("222222"); };
  c.media.videoPort = 0;
  c.media.audioPort = 0;
  c.sink = &sink;
  TestPhone phone(c);
  ASSERT_TRUE(phone.StartMedia());

  std::unique_ptr<FakeLink> link;
  std::thread script([&] {
    link = computer.Accept();
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->ReadClientHello());
    link->Send({0x31});
    link->Read(7);
    Bytes accepted(66, 'e');
    accepted[0] = 0x33;
    accepted[1] = 64;
    link->Send(accepted);
  });
  const PairResult r = phone.Connect();
  script.join();
  ASSERT_EQ(r.outcome, PairOutcome::Paired);
  EXPECT_EQ(phone.Token(), std::string(64, 'e'));

  // Three frames; the second loses two data fragments and has two parity fragments.
  UdpSender tx;
  uint32_t sequence = 0;
  uint64_t sent = 0;
  for (uint16_t n = 0; n < 3; ++n) {
    FrameSpec spec;
    spec.frameNumber = n;
    spec.parity = 2;
    spec.firstSequence = sequence;
    const auto dg = MakeFrameDatagrams(spec, PatternBytes(15 * 1440, n));
    sequence += static_cast<uint32_t>(dg.size());
    for (size_t i = 0; i < dg.size(); ++i) {
      if (n == 1 && (i == 3 || i == 9)) continue;
      ASSERT_TRUE(tx.SendTo(phone.Media()->VideoPort(), dg[i]));
      ++sent;
    }
  }
  // Every datagram in: a frame is handed on once its data fragments are there, and its parity
  // fragments may still be on the way.
  ASSERT_TRUE(phone.Media()->WaitUntil(
      [&](const MediaStats& v, const MediaStats&) {
        return v.FramesDelivered() == 3 && v.datagrams == sent;
      },
      std::chrono::seconds(5)));
  const MediaStats v = phone.Media()->VideoStats();
  EXPECT_EQ(v.framesComplete, 2u);
  EXPECT_EQ(v.framesRecovered, 1u);
  EXPECT_EQ(v.fragmentsRebuilt, 2u);
  ASSERT_EQ(sink.Frames().size(), 3u);
  EXPECT_EQ(sink.Frames()[1].data, PatternBytes(15 * 1440, 1));

  // The receiver report carries what the statistics say, at the described offsets.
  ASSERT_TRUE(phone.SendReceiverReport(1000));
  const auto report = link->Read(33);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)[0], 0x0E);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>((*report)[1 + at] | ((*report)[2 + at] << 8) |
                                 ((*report)[3 + at] << 16) | ((*report)[4 + at] << 24));
  };
  EXPECT_EQ((*report)[1 + 4] | ((*report)[1 + 5] << 8), 1000);
  EXPECT_EQ(u32(8), v.bytes);
  EXPECT_EQ(u32(12), v.dataFragments + v.parityFragments);
  EXPECT_EQ(u32(16), 2u);  // two sequence numbers never arrived

  const std::string summary = FormatStats("video", v);
  EXPECT_NE(summary.find("2 complete, 1 recovered by parity"), std::string::npos) << summary;
  phone.Stop();
}

}  // namespace
}  // namespace Glasswing::Phone
