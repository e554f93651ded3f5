/*
 * Checks how many parity datagrams a video frame gets and that cutting the frame yields the
 * datagrams planned for it. The first tests feed PlanVideoFrame with sizes at the edges of its
 * rules. The MediaGroup tests then follow a frame's whole path: the plan's parity goes into a
 * MediaGroupSpec, FragmentCount sets spec.count, and CutMediaGroup builds the list. Length, chunk
 * and parity must agree in these steps, or count and list differ. The last test pins the bytes
 * themselves, with fresh and with reused buffers.
 */
#include "transmit/VideoParity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Hex.h"
#include "foundation/Sha256.h"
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
    // 11 fragments start a second ten and get 2. 240 start 24 tens, but only 15 places are left
    // below 255, so they get 15.
    EXPECT_EQ(ParityForDataFragments(c.dataFragments), c.parity);
    // The same frame as bytes: a full last fragment, and one byte into the last fragment.
    for (size_t length : {c.dataFragments * 1440, c.dataFragments * 1440 - 1439}) {
      // For 11 fragments the lengths are 15,840 and 14,401 bytes, the largest and the smallest
      // that need eleven pieces of 1440.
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
  // 694 full fragments hold 999,360 bytes, and the remaining 640 need one more. At 695 there is no
  // parity, so the group size is the same with or without cm256.
  EXPECT_EQ(plan.dataFragments, 695u);
  EXPECT_EQ(plan.parity, 0);
  EXPECT_FALSE(plan.overrun);
  EXPECT_EQ(FragmentCount(1'000'000, 1440, plan.parity), 695u);
}

TEST(VideoParity, MoreThan65535DataDatagramsIsAnOverrun) {
  EXPECT_FALSE(PlanVideoFrame(size_t{65535} * 1440, 1440).overrun);
  // One byte past 65,535 full fragments starts another. The plan still reports the real count,
  // 65,536, which no longer fits the 16-bit count a datagram carries, so callers must look at
  // overrun.
  const VideoFramePlan plan = PlanVideoFrame(size_t{65535} * 1440 + 1, 1440);
  EXPECT_EQ(plan.dataFragments, 65536u);
  EXPECT_TRUE(plan.overrun);
  EXPECT_EQ(plan.parity, 0);
  EXPECT_TRUE(PlanVideoFrame(size_t{65536} * 1200, 1200).overrun);
}

TEST(VideoParity, VpnFragmentsAndOutOfRangeChunks) {
  // 1200-byte fragments on a VPN path: 12,001 bytes are 11 data datagrams.
  EXPECT_EQ(PlanVideoFrame(12'001, 1200).dataFragments, 11u);
  // Ten fragments hold 12,000 bytes; the last byte makes the eleventh, which starts a second ten
  // and so a second parity datagram.
  EXPECT_EQ(PlanVideoFrame(12'001, 1200).parity, 2);
  // A chunk fragmentation would not use counts as the 1440 it does use.
  EXPECT_EQ(PlanVideoFrame(14'400, 0).dataFragments, 10u);
  // Taken literally, 5000 would give 3 fragments and 0 would divide by zero; with 1440 both calls
  // give exactly 10.
  EXPECT_EQ(PlanVideoFrame(14'400, 5000).dataFragments, 10u);
  EXPECT_EQ(PlanVideoFrame(0, 1440).dataFragments, 0u);
}

TEST(MediaGroup, ListHoldsExactlyTheReservedDatagramsInWireOrder) {
  // The last fragment is 100 bytes short, so this is still 70 data datagrams: 77 in all with 7
  // parity, or 70 without cm256.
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
  // Equal capacity and size mean the list was reserved once for the whole group and did not grow
  // while being filled.
  EXPECT_EQ(list.capacity(), spec.count);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::vector<uint8_t>& d = list[i];
    // An assertion, not an expectation, because the lines below index the datagram up to byte 19.
    ASSERT_GE(d.size(), 22u);
    EXPECT_EQ(d[4], 1);  // video
    EXPECT_EQ(d[6] | (d[7] << 8), 0xFFFF);
    const uint32_t seq =
        uint32_t{d[8]} | (uint32_t{d[9]} << 8) | (uint32_t{d[10]} << 16) | (uint32_t{d[11]} << 24);
    // Datagram 15 has sequence 0xFFFFFFFF and datagram 16 has 0. The cast matters: i is a size_t,
    // so where that is 64 bits wide the sum would run on past 32 bits and not match.
    EXPECT_EQ(seq, static_cast<uint32_t>(0xFFFFFFF0u + i));
    EXPECT_EQ(d[16] | (d[17] << 8), static_cast<int>(i));
    EXPECT_EQ(static_cast<size_t>(d[18] | (d[19] << 8)), spec.count);
    // The upper six bits of byte 5 hold the group's parity count; the shift drops the two bits
    // below them.
    EXPECT_EQ(d[5] >> 2, kCm256Ready ? 7 : 0);
  }
}

TEST(MediaGroup, RefusedFrameGivesAnEmptyList) {
  MediaGroupSpec spec;
  spec.count = 1;
  // The count of 1 must not produce a datagram when there is no frame, and the four buffers handed
  // in below must not come back as if they were datagrams.
  EXPECT_TRUE(CutMediaGroup(FragmentContext::Process(), spec, nullptr, 0).empty());
  EXPECT_TRUE(
      CutMediaGroup(FragmentContext::Process(), spec, nullptr, 0, Pacer::Datagrams(4)).empty());
}

// The wire bytes of whole frame groups, pinned: each case's datagrams (each behind its u16 length)
// hash to the digest the cutting gave before its buffers were reused, with a fixed send clock.
struct GoldenCase {
  const char* what;
  PacketType type;
  bool keyframe;
  size_t length;
  size_t chunk;
  const char* digest;
};

// Video groups carry their send time, so with a running clock their digests would differ on every
// run.
uint32_t FixedSendClock() { return 0xA1B2C3D4u; }

std::vector<uint8_t> GoldenFrame(size_t length) {
  std::vector<uint8_t> frame(length);
  // Without the shifted term the pattern would repeat every 256 bytes. With it byte 0 is 7 and
  // byte 256 is 6, so data taken from a wrong offset tends to change the digest.
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>((i * 31 + 7) ^ (i >> 8));
  return frame;
}

MediaGroupSpec GoldenSpec(const FragmentContext& context, const GoldenCase& c) {
  MediaGroupSpec spec;
  spec.type = c.type;
  spec.keyframe = c.keyframe;
  spec.parity = c.type == PacketType::Video ? PlanVideoFrame(c.length, c.chunk).parity : 0;
  // Keeps the low 16 bits: a length of 200,000 gives frame number 3392.
  spec.frameNumber = static_cast<uint16_t>(c.length);
  spec.firstSequence = 0xFFFFFF00u;
  spec.pts = 0x00C0FFEEu;
  spec.chunk = c.chunk;
  spec.sendTime = c.type == PacketType::Video;
  // Must use the same context, chunk and parity as the cut. For 200,000 bytes that is 139 data and
  // 14 parity datagrams, 153 in all.
  spec.count = FragmentCount(context, c.length, c.chunk, spec.parity);
  return spec;
}

// The length before each datagram makes the boundaries count: without it, moving a byte from the
// end of one datagram to the start of the next would give the same hash.
std::string Digest(const Pacer::Datagrams& datagrams) {
  Sha256 hash;
  for (const auto& d : datagrams) {
    const uint8_t length[2] = {static_cast<uint8_t>(d.size()), static_cast<uint8_t>(d.size() >> 8)};
    hash.Update(length, 2);
    hash.Update(d.data(), d.size());
  }
  const Sha256::Digest digest = hash.Finish();
  return ToHex(digest.data(), digest.size());
}

// The digests depend on GoldenFrame, GoldenSpec and FixedSendClock as well as on the cutting, so a
// change to any of those needs new digests.
const GoldenCase kGoldenCases[] = {
    {"3000-byte keyframe, one parity", PacketType::Video, true, 3000, 1440,
     "30b66b17d48b189b38b8699056aabaf92650b436cba486330707ab53ee64ac07"},
    {"20 KB P-frame", PacketType::Video, false, 20000, 1440,
     "3b42f2ab1fb7ca17070caaf324599daf7a7ad7ac8fa3dc59a8bc0844b2ca456d"},
    {"200 KB keyframe", PacketType::Video, true, 200000, 1440,
     "73f3e0e9af69149f2c7f2a5287ea5c814207c6dc06b9eda5637a0581d415d611"},
    {"exact multiple of a VPN fragment", PacketType::Video, false, 14400, 1200,
     "043f393aca04c6e1d3b3116e61c3aa31229cec7c138af965259d764ccdd17e29"},
    {"256 data fragments, no parity", PacketType::Video, true, 256 * 1440, 1440,
     "bfe0e51504eca69df95d550b8676e4d7a12ca24fce8089e8c8b005b22c2daf77"},
    {"audio block of 1024 stereo frames", PacketType::Audio, false, 8200, 1440,
     "73aabc5d121fffc239865281e86b3623bb9da82cbf359c7991a120b5c6161169"},
};

TEST(MediaGroup, WireBytesOfWholeGroupsArePinned) {
  // The digests of the cases with parity cover the parity bytes too, so they can match only when
  // cm256 is ready.
  ASSERT_TRUE(kCm256Ready);
  // A copy, so the fixed clock stays inside this test and the process's own context keeps its
  // clock.
  FragmentContext context = FragmentContext::Process();
  context.sendClockMicros = &FixedSendClock;
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> frame = GoldenFrame(c.length);
    const MediaGroupSpec spec = GoldenSpec(context, c);
    const Pacer::Datagrams list = CutMediaGroup(context, spec, frame.data(), frame.size());
    ASSERT_EQ(list.size(), spec.count);
    EXPECT_EQ(Digest(list), c.digest);

    // Cut again into buffers used before: full of other bytes, some too small, too few or too
    // many of them. The wire bytes are the same.
    for (size_t buffers : {spec.count + 3, spec.count, spec.count / 2}) {
      Pacer::Datagrams used(buffers);
      for (size_t i = 0; i < buffers; ++i) {
        // Every third buffer holds 7 bytes and the others kMaxDatagramSize, with a fill that
        // counts down from 0xEE. An old size or a leftover byte would therefore show in the
        // digest.
        used[i].assign(i % 3 == 2 ? 7 : kMaxDatagramSize, static_cast<uint8_t>(0xEE - i));
      }
      const Pacer::Datagrams again =
          CutMediaGroup(context, spec, frame.data(), frame.size(), std::move(used));
      ASSERT_EQ(again.size(), spec.count) << buffers << " buffers";
      EXPECT_EQ(Digest(again), c.digest) << buffers << " buffers";
    }
  }
}

}  // namespace
}  // namespace Glasswing
