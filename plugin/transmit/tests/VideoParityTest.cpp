#include "transmit/VideoParity.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/MediaPacket.h"
#include "transmit/MediaGroup.h"

namespace Glasswing {
namespace {

struct ParityCase {
  size_t dataFragments;
  uint8_t parity;
  size_t group;  // data + parity datagrams on the wire
};

// One parity datagram per started ten, a group never above 255, none from 256 data datagrams on.
const ParityCase kParityCases[] = {
    {1, 1, 2},      {10, 1, 11},    {11, 2, 13},   {70, 7, 77},   {229, 23, 252}, {232, 23, 255},
    {240, 15, 255}, {245, 10, 255}, {254, 1, 255}, {255, 0, 255}, {256, 0, 256},  {65535, 0, 65535},
};

TEST(VideoParity, ParityFromDataCountTable) {
  for (const ParityCase& c : kParityCases) {
    SCOPED_TRACE(c.dataFragments);
    EXPECT_EQ(ParityForDataFragments(c.dataFragments), c.parity);
    // The same frame as bytes: a full last fragment, and one byte into the last fragment.
    for (size_t length : {c.dataFragments * 1440, c.dataFragments * 1440 - 1439}) {
      const VideoFramePlan plan = PlanVideoFrame(length, 1440);
      EXPECT_EQ(plan.dataFragments, c.dataFragments);
      EXPECT_EQ(plan.parity, c.parity);
      EXPECT_FALSE(plan.overrun);
      // The group fragmentation numbers is the group planned here (parity needs cm256).
      if (kCm256Ready) {
        EXPECT_EQ(FragmentCount(length, 1440, plan.parity), c.group);
      }
    }
  }
}

TEST(VideoParity, MegabyteKeyframeNeeds695DataDatagramsAndNoParity) {
  const VideoFramePlan plan = PlanVideoFrame(1'000'000, 1440);
  EXPECT_EQ(plan.dataFragments, 695u);
  EXPECT_EQ(plan.parity, 0);
  EXPECT_FALSE(plan.overrun);
  EXPECT_EQ(FragmentCount(1'000'000, 1440, plan.parity), 695u);
}

TEST(VideoParity, MoreThan65535DataDatagramsIsAnOverrun) {
  EXPECT_FALSE(PlanVideoFrame(size_t{65535} * 1440, 1440).overrun);
  const VideoFramePlan plan = PlanVideoFrame(size_t{65535} * 1440 + 1, 1440);
  EXPECT_EQ(plan.dataFragments, 65536u);
  EXPECT_TRUE(plan.overrun);
  EXPECT_EQ(plan.parity, 0);
  EXPECT_TRUE(PlanVideoFrame(size_t{65536} * 1200, 1200).overrun);
}

TEST(VideoParity, VpnFragmentsAndOutOfRangeChunks) {
  // 1200-byte fragments on a VPN path: 12,001 bytes are 11 data datagrams.
  EXPECT_EQ(PlanVideoFrame(12'001, 1200).dataFragments, 11u);
  EXPECT_EQ(PlanVideoFrame(12'001, 1200).parity, 2);
  // A chunk fragmentation would not use counts as the 1440 it does use.
  EXPECT_EQ(PlanVideoFrame(14'400, 0).dataFragments, 10u);
  EXPECT_EQ(PlanVideoFrame(14'400, 5000).dataFragments, 10u);
  EXPECT_EQ(PlanVideoFrame(0, 1440).dataFragments, 0u);
}

TEST(MediaGroup, ListHoldsExactlyTheReservedDatagramsInWireOrder) {
  std::vector<uint8_t> frame(70 * 1440 - 100);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  const VideoFramePlan plan = PlanVideoFrame(frame.size(), 1440);
  MediaGroupSpec spec;
  spec.type = PacketType::Video;
  spec.keyframe = true;
  spec.parity = plan.parity;
  spec.frameNumber = 0xFFFF;
  spec.firstSequence = 0xFFFFFFF0u;  // wraps inside the frame
  spec.pts = 123456;
  spec.chunk = 1440;
  spec.sendTime = true;
  spec.count = FragmentCount(frame.size(), 1440, plan.parity);
  const Pacer::Datagrams list =
      CutMediaGroup(FragmentContext::Process(), spec, frame.data(), frame.size());
  ASSERT_EQ(list.size(), spec.count);
  EXPECT_EQ(list.capacity(), spec.count);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::vector<uint8_t>& d = list[i];
    ASSERT_GE(d.size(), 22u);
    EXPECT_EQ(d[4], 1);  // video
    EXPECT_EQ(d[6] | (d[7] << 8), 0xFFFF);
    const uint32_t seq =
        uint32_t{d[8]} | (uint32_t{d[9]} << 8) | (uint32_t{d[10]} << 16) | (uint32_t{d[11]} << 24);
    EXPECT_EQ(seq, static_cast<uint32_t>(0xFFFFFFF0u + i));
    EXPECT_EQ(d[16] | (d[17] << 8), static_cast<int>(i));
    EXPECT_EQ(static_cast<size_t>(d[18] | (d[19] << 8)), spec.count);
    EXPECT_EQ(d[5] >> 2, kCm256Ready ? 7 : 0);
  }
}

TEST(MediaGroup, RefusedFrameGivesAnEmptyList) {
  MediaGroupSpec spec;
  spec.count = 1;
  EXPECT_TRUE(CutMediaGroup(FragmentContext::Process(), spec, nullptr, 0).empty());
}

}  // namespace
}  // namespace Glasswing
