// Frames rebuilt from handcrafted datagrams (built from the wire description, parity by calling
// cm256 directly), with loss, reordering, duplicates and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "FakeMediaSender.h"
#include "phone/FrameAssembler.h"

namespace Glasswing::Phone {
namespace {

using namespace Testing;

// The datagrams in `skip` are thrown away as the receiver's simulated loss does.
void FeedAll(FrameAssembler& a, const std::vector<Bytes>& datagrams, int64_t now,
             FrameAssembler::Output& out, const std::set<size_t>& skip = {}) {
  // Indices in skip refer to positions in this list, and every datagram fed gets the same arrival
  // time.
  for (size_t i = 0; i < datagrams.size(); ++i) {
    if (skip.count(i)) {
      a.NoteSimulatedLoss(datagrams[i].data(), datagrams[i].size());
    } else {
      a.Feed(datagrams[i].data(), datagrams[i].size(), now, out);
    }
  }
}

// Reads a header field low byte first, the counterpart of the sender's Put16.
uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(FrameAssembler, TheDescribedKeyframeExample) {
  // A 3000-byte keyframe at C = 1440 with one parity fragment and the trailer.
  FrameSpec spec;
  spec.keyframe = true;
  spec.parity = 1;
  spec.frameNumber = 7;
  spec.firstSequence = 100;
  spec.pts = 123456;
  spec.sendTime = 5000;
  const Bytes frame = PatternBytes(3000, 1);
  const auto dg = MakeFrameDatagrams(spec, frame);
  ASSERT_EQ(dg.size(), 4u);
  // A full data fragment is 22 header + 1440 payload + 4 trailer = 1466 bytes, and the last one is
  // 22 + 120 + 4 = 146. Parity has no trailer but carries a two-byte last length: 22 + 2 + 1440 =
  // 1464.
  EXPECT_EQ(dg[0].size(), 1466u);
  EXPECT_EQ(dg[1].size(), 1466u);
  EXPECT_EQ(dg[2].size(), 146u);
  EXPECT_EQ(dg[3].size(), 1464u);
  // Keyframe 1, trailer 2 and one parity fragment (1 << 2) make 7; the parity datagram lacks the
  // trailer bit, which leaves 5.
  EXPECT_EQ(dg[0][5], 0x07);
  EXPECT_EQ(dg[3][5], 0x05);
  EXPECT_EQ(Get16(dg[2], 20), 120);
  EXPECT_EQ(Get16(dg[3], 16), 3);
  EXPECT_EQ(Get16(dg[3], 18), 4);
  EXPECT_EQ(Get16(dg[3], 20), 1442);
  EXPECT_EQ(Get16(dg[3], 22), 120);

  FrameAssembler a({});
  FrameAssembler::Output out;
  FeedAll(a, dg, 5250, out, {1});  // the middle fragment is lost
  ASSERT_EQ(out.frames.size(), 1u);
  const MediaFrame& f = out.frames[0];
  EXPECT_EQ(f.data, frame);
  EXPECT_TRUE(f.keyframe);
  EXPECT_TRUE(f.recovered);
  EXPECT_EQ(f.fragmentsRebuilt, 1);
  EXPECT_EQ(f.frameNumber, 7);
  EXPECT_EQ(f.pts, 123456u);
  EXPECT_EQ(a.Stats().framesRecovered, 1u);
  // Only datagrams 0 and 2 deliver a trailer, since 1 is lost and parity has none. Each gives 5250
  // - 5000 = 250.
  EXPECT_EQ(a.Stats().transitSamples, 2u);
  EXPECT_EQ(a.Stats().transitMinMicros, 250);
  // Sequence 101 is missing between 100 and 102.
  EXPECT_EQ(a.Stats().sequenceGaps, 1u);
}

// One row of the loss table. Here rebuilt counts data fragments alone, so a lost parity fragment
// does not add to it.
struct LossCase {
  const char* name;
  size_t length;
  size_t fragmentSize;
  uint8_t parity;
  std::set<size_t> lost;  // datagram indices, data first then parity
  enum { Complete, Recovered, Lost } result;
  uint16_t rebuilt;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class FrameLossTest : public ::testing::TestWithParam<LossCase> {};

// Sends one frame with the listed datagrams withheld, then checks both the output and the
// counters. The pattern seed is the frame length, so rows of different length also differ in
// content.
TEST_P(FrameLossTest, RebuildsUpToParityManyLostFragments) {
  const LossCase& c = GetParam();
  FrameSpec spec;
  spec.parity = c.parity;
  spec.fragmentSize = c.fragmentSize;
  spec.frameNumber = 40;
  spec.sendTime = 1;
  const Bytes frame = PatternBytes(c.length, static_cast<uint32_t>(c.length));
  const auto dg = MakeFrameDatagrams(spec, frame);
  ASSERT_FALSE(dg.empty());
  FrameAssembler a({});
  ASSERT_TRUE(a.ParityAvailable());
  FrameAssembler::Output out;
  FeedAll(a, dg, 1000, out, c.lost);
  // A frame short of fragments would otherwise stay pending and show up neither as delivered nor
  // as lost.
  a.Flush(out);
  const MediaStats& s = a.Stats();
  switch (c.result) {
    case LossCase::Complete:
      ASSERT_EQ(out.frames.size(), 1u);
      EXPECT_FALSE(out.frames[0].recovered);
      EXPECT_EQ(out.frames[0].data, frame);
      EXPECT_EQ(s.framesComplete, 1u);
      break;
    case LossCase::Recovered:
      ASSERT_EQ(out.frames.size(), 1u);
      EXPECT_TRUE(out.frames[0].recovered);
      EXPECT_EQ(out.frames[0].fragmentsRebuilt, c.rebuilt);
      EXPECT_EQ(out.frames[0].data, frame);
      EXPECT_EQ(s.framesRecovered, 1u);
      EXPECT_EQ(s.fragmentsRebuilt, c.rebuilt);
      break;
    case LossCase::Lost:
      EXPECT_TRUE(out.frames.empty());
      EXPECT_EQ(out.lost, std::vector<uint16_t>{40});
      EXPECT_EQ(s.framesLost, 1u);
      EXPECT_EQ(s.framesIncomplete, 1u);
      break;
  }
  // Every loss here is reported through NoteSimulatedLoss, so each lost frame must also count as
  // beyond parity. That includes the row with no parity, where one missing fragment is already too
  // many.
  EXPECT_EQ(s.framesLostBeyondParity, c.result == LossCase::Lost ? 1u : 0u);
  EXPECT_EQ(s.malformed + s.conflicting + s.decodeFailures, 0u);
}

// Evenly spaced datagram indices: Spread(15, 16, 3) gives 3, 19, 35 and so on up to 227, all of
// them data fragments in a group of 240.
std::set<size_t> Spread(size_t count, size_t step, size_t first = 0) {
  std::set<size_t> s;
  for (size_t i = 0; i < count; ++i) s.insert(first + i * step);
  return s;
}

// An index at or above the data count names a parity fragment. With 3000 bytes at 1440 there are 3
// data fragments, so index 3 is the parity. In the row that loses 1 to 6 and 70, index 70 is the
// first of seven parity fragments, and the six left are just enough for the six missing data
// fragments. The two biggest parity groups, 240 + 15 and 245 + 10, both total 255 fragments.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLossTest,
    ::testing::Values(
        LossCase{"NothingLost", 3000, 1440, 1, {}, LossCase::Complete, 0},
        LossCase{"OnlyParityLost", 3000, 1440, 1, {3}, LossCase::Complete, 0},
        LossCase{"MiddleLost", 3000, 1440, 1, {1}, LossCase::Recovered, 1},
        LossCase{"ShortLastLost", 3000, 1440, 1, {2}, LossCase::Recovered, 1},
        LossCase{"FirstLost", 3000, 1440, 1, {0}, LossCase::Recovered, 1},
        LossCase{"TwoLostOneParity", 3000, 1440, 1, {0, 1}, LossCase::Lost, 0},
        LossCase{"ExactMultipleLastLost", 2880, 1440, 1, {1}, LossCase::Recovered, 1},
        LossCase{"SingleFragmentFromParity", 100, 1440, 1, {0}, LossCase::Recovered, 1},
        LossCase{"TenFragmentsOneParity", 14400, 1440, 1, {5}, LossCase::Recovered, 1},
        LossCase{"SeventyWithSevenLost",
                 70 * 1440 - 3,
                 1440,
                 7,
                 {0, 10, 20, 30, 40, 50, 69},
                 LossCase::Recovered,
                 7},
        LossCase{"SeventyWithSixDataAndOneParityLost",
                 70 * 1440,
                 1440,
                 7,
                 {1, 2, 3, 4, 5, 6, 70},
                 LossCase::Recovered,
                 6},
        LossCase{"SeventyWithEightLost", 70 * 1440, 1440, 7, Spread(8, 8), LossCase::Lost, 0},
        LossCase{"TwoFortyWithFifteenLost", 240 * 1440 - 700, 1440, 15, Spread(15, 16, 3),
                 LossCase::Recovered, 15},
        LossCase{"LargestGroup", 245 * 1440, 1440, 10, Spread(10, 24, 1), LossCase::Recovered, 10},
        LossCase{"VpnFragments", 5000, 1200, 2, {0, 4}, LossCase::Recovered, 2},
        LossCase{"OneByteFragments", 5, 1, 2, {0, 4}, LossCase::Recovered, 2},
        LossCase{"NoParityAnnounced", 3000, 1440, 0, {}, LossCase::Complete, 0},
        LossCase{"NoParityOneLost", 3000, 1440, 0, {2}, LossCase::Lost, 0}),
    [](const ::testing::TestParamInfo<LossCase>& p) { return std::string(p.param.name); });

// A lost frame counts as beyond parity only when the simulated loss took more than its parity
// covers; a frame cut off by the end of the stream, or never seen for another reason, does not.
TEST(FrameAssembler, SimulatedLossExplainsOnlyTheFramesItTookBeyondParity) {
  FrameAssembler a({});
  FrameAssembler::Output out;
  auto frame = [](uint16_t number) {
    FrameSpec s;
    s.frameNumber = number;
    s.pts = 1000u + number;
    s.parity = 1;
    return MakeFrameDatagrams(s, PatternBytes(3000, number));  // 3 data + 1 parity
  };
  FeedAll(a, frame(1), 10, out);
  FeedAll(a, frame(2), 20, out, {0, 1, 2, 3});  // taken whole
  FeedAll(a, frame(4), 40, out, {1});           // rebuilt; 3 was never sent at all
  // Nothing of frames 2 or 3 reached Feed, so both are counted once 4 shows the jump in numbers.
  // Only 2 was reported as simulated loss, which is why a single frame counts as beyond parity
  // below.
  EXPECT_EQ(a.Stats().framesNeverSeen, 2u);
  EXPECT_EQ(a.Stats().framesRecovered, 1u);
  EXPECT_EQ(a.Stats().framesLostBeyondParity, 1u);

  // Frame 5 loses one fragment to the simulation and then the stream ends before its parity.
  const auto five = frame(5);
  // Fragment 1 is withheld from Feed here and reported to NoteSimulatedLoss afterwards, while the
  // parity is neither fed nor reported.
  FeedAll(a, {five[0], five[2]}, 50, out, {});
  a.NoteSimulatedLoss(five[1].data(), five[1].size());
  // Frame 6 loses two of four and is given up on the timeout.
  FeedAll(a, frame(6), 60, out, {0, 3});
  a.Expire(60 + 500001, out);
  a.Flush(out);
  // Frames 2, 3, 5 and 6 are lost. Beyond parity are 2, with four fragments taken, and 6, with
  // two; frame 5 had one taken, which its single parity fragment could have covered.
  EXPECT_EQ(a.Stats().framesLost, 4u);
  EXPECT_EQ(a.Stats().framesLostBeyondParity, 2u);
}

TEST(FrameAssembler, ReorderedAndDuplicatedDatagrams) {
  FrameSpec spec;
  spec.parity = 2;
  const Bytes frame = PatternBytes(10 * 1440 + 17, 9);
  auto dg = MakeFrameDatagrams(spec, frame);
  // 10 * 1440 + 17 bytes need 11 data fragments, and two parity fragments make 13.
  ASSERT_EQ(dg.size(), 13u);
  std::vector<Bytes> shuffled(dg.begin() + 1, dg.end());  // data fragment 0 never arrives
  std::mt19937 rng(5);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // The copy of the second datagram goes in as the fourth. By then only three distinct ones have
  // arrived, far short of the 11 needed, so it must count as a duplicate and not as late.
  shuffled.insert(shuffled.begin() + 3, shuffled[1]);  // a duplicate while the frame waits
  FrameAssembler a({});
  FrameAssembler::Output out;
  FeedAll(a, shuffled, 10, out);
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(out.frames[0].data, frame);
  EXPECT_EQ(a.Stats().duplicates, 1u);
  // The frame was rebuilt once any 11 of the 13 were in; what comes after is late.
  EXPECT_EQ(a.Stats().late + a.Stats().dataFragments + a.Stats().parityFragments, 12u);
  // Twelve distinct datagrams arrive and eleven are enough, so whichever comes last finds the
  // frame already finished.
  EXPECT_GE(a.Stats().late, 1u);
}

TEST(FrameAssembler, CompleteFrameFollowedByItsParityCountsTheParityLate) {
  FrameSpec spec;
  spec.parity = 2;
  const auto dg = MakeFrameDatagrams(spec, PatternBytes(4000, 3));
  FrameAssembler a({});
  FrameAssembler::Output out;
  FeedAll(a, dg, 10, out);
  EXPECT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(a.Stats().framesComplete, 1u);
  // 4000 bytes make 3 data fragments, so the frame is delivered on the third and both parity
  // datagrams arrive after it.
  EXPECT_EQ(a.Stats().late, 2u);
  EXPECT_EQ(a.PendingFrames(), 0u);
}

TEST(FrameAssembler, HostileDatagramsAreCountedAndChangeNothing) {
  FrameSpec spec;
  spec.parity = 1;
  // Setting the optional to 0 still engages it, so data fragments carry a trailer; the
  // missing-trailer case below depends on that.
  spec.sendTime = 0;
  const auto dg = MakeFrameDatagrams(spec, PatternBytes(3000, 4));
  // Works on a copy, so the original datagrams stay intact for the second half of the test.
  auto mutate = [&](size_t which, auto&& change) {
    Bytes b = dg[which];
    change(b);
    return b;
  };
  // Each entry must be refused without opening a frame. The 21-byte one is a byte short of a
  // header, and index 4 is out of range for a total of 4. In the parity-only entry the flags go
  // from 6 to 22, which announces 5 parity fragments in a total of 4 and leaves no room for data.
  const std::vector<std::pair<const char*, Bytes>> bad = {
      {"empty", {}},
      {"header only", Bytes(dg[0].begin(), dg[0].begin() + 21)},
      {"bad magic", mutate(0, [](Bytes& b) { b[0] = 'X'; })},
      {"format 3", mutate(0, [](Bytes& b) { b[3] = 3; })},
      {"type 3", mutate(0, [](Bytes& b) { b[4] = 3; })},
      {"audio on the video port", mutate(0, [](Bytes& b) { b[4] = 2; })},
      {"index beyond total", mutate(0, [](Bytes& b) { b[16] = 4; })},
      {"total zero", mutate(0, [](Bytes& b) { b[18] = 0; })},
      {"only parity", mutate(0, [](Bytes& b) { b[5] = static_cast<uint8_t>(b[5] | (4 << 2)); })},
      {"length too long", mutate(0, [](Bytes& b) { b[20] = static_cast<uint8_t>(b[20] + 1); })},
      {"trailer missing", mutate(0, [](Bytes& b) { b.resize(b.size() - 4); })},
      {"parity with trailer", mutate(3,
                                     [](Bytes& b) {
                                       // The size grows along with the flag, so the datagram is
                                       // consistent in length and is wrong only in that parity may
                                       // not have a trailer.
                                       b[5] |= 2;
                                       b.resize(b.size() + 4);
                                     })},
      {"parity too short", mutate(3,
                                  [](Bytes& b) {
                                    // A payload of 2 holds the last-length field and no block
                                    // bytes; cutting the datagram to 22 + 2 = 24 keeps header and
                                    // size in agreement.
                                    b[20] = 2;
                                    b[21] = 0;
                                    b.resize(24);
                                  })},
  };
  FrameAssembler a({});
  FrameAssembler::Output out;
  for (const auto& [name, b] : bad) a.Feed(b.data(), b.size(), 10, out);
  EXPECT_EQ(a.Stats().malformed, bad.size());
  EXPECT_EQ(a.PendingFrames(), 0u);
  EXPECT_TRUE(out.frames.empty());

  // Datagrams that disagree with their frame.
  const std::vector<Bytes> conflicting = {
      mutate(1, [](Bytes& b) { b[12] ^= 1; }),   // another pts
      mutate(1, [](Bytes& b) { b[5] ^= 1; }),    // keyframe bit differs
      mutate(3, [](Bytes& b) { b[22] = 121; }),  // last fragment length differs
      mutate(3,
             [](Bytes& b) {
               b[22] = 0xff;
               b[23] = 0x0f;
             }),  // longer than a block
  };
  // Fragments 0 and 2 go in first: they fix the pts, the keyframe bit and the last length of 120
  // that the altered datagrams contradict. Fragment 1 stays missing, so the frame is still pending
  // when they arrive. The final one claims a last length of 0x0fff = 4095, more than the 1440 of a
  // block.
  a.Feed(dg[0].data(), dg[0].size(), 10, out);
  a.Feed(dg[2].data(), dg[2].size(), 10, out);
  for (const auto& b : conflicting) a.Feed(b.data(), b.size(), 10, out);
  EXPECT_EQ(a.Stats().conflicting, conflicting.size());
  EXPECT_TRUE(out.frames.empty());
  a.Feed(dg[3].data(), dg[3].size(), 10, out);  // the true parity still rebuilds fragment 1
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(out.frames[0].data, PatternBytes(3000, 4));
}

TEST(FrameAssembler, FramesAreGivenUpByAgeByCountAndOnFlush) {
  FrameAssembler::Config config;
  config.lossTimeoutMicros = 500000;
  config.maxPendingFrames = 4;
  FrameAssembler a(config);
  FrameAssembler::Output out;
  auto firstHalf = [](uint16_t number) {
    // Only the first of three fragments is returned and there is no parity, so these frames can
    // never complete.
    FrameSpec s;
    s.frameNumber = number;
    s.pts = number * 1000u;
    return MakeFrameDatagrams(s, PatternBytes(3000, number))[0];
  };
  Bytes d = firstHalf(1);
  a.Feed(d.data(), d.size(), 0, out);
  // Fed at 0, the frame is exactly as old as the timeout and must still be kept; one microsecond
  // more gives it up.
  a.Expire(500000, out);
  EXPECT_TRUE(out.lost.empty());
  a.Expire(500001, out);
  EXPECT_EQ(out.lost, std::vector<uint16_t>{1});

  out.lost.clear();
  // Six frames compete for four places, so 6 pushes out 2 and 7 pushes out 3.
  for (uint16_t n = 2; n <= 7; ++n) {
    d = firstHalf(n);
    a.Feed(d.data(), d.size(), 600000 + n, out);
  }
  EXPECT_EQ(out.lost, (std::vector<uint16_t>{2, 3}));  // four may wait; the oldest go first
  a.Flush(out);
  // Output accumulates across calls: Flush appends 4 to 7 behind the 2 and 3 already there, and
  // the caller clears the list when it wants a fresh one.
  EXPECT_EQ(out.lost, (std::vector<uint16_t>{2, 3, 4, 5, 6, 7}));
  // Frames 1 to 7 each had one fragment arrive, so all are incomplete and none is never seen.
  EXPECT_EQ(a.Stats().framesIncomplete, 7u);
  EXPECT_EQ(a.Stats().framesNeverSeen, 0u);

  // A late fragment of a frame given up is counted, not restarted.
  d = firstHalf(5);
  a.Feed(d.data(), d.size(), 700000, out);
  EXPECT_EQ(a.Stats().late, 1u);
}

TEST(FrameAssembler, SkippedFrameNumbersCountAsNeverSeenAcrossTheWrap) {
  FrameAssembler a({});
  FrameAssembler::Output out;
  // 100 bytes fit in one datagram, so each call delivers a whole frame at once.
  auto send = [&](uint16_t number) {
    FrameSpec s;
    s.frameNumber = number;
    s.pts = 77u + number;
    for (const auto& d : MakeFrameDatagrams(s, PatternBytes(100, number)))
      a.Feed(d.data(), d.size(), 1, out);
  };
  // Going from 65535 to 0 is a step of one in 16-bit arithmetic and must not look like a gap.
  for (uint16_t n : {65533, 65534, 65535, 0, 1}) send(n);
  EXPECT_EQ(a.Stats().framesComplete, 5u);
  EXPECT_EQ(a.Stats().framesLost, 0u);
  send(4);  // 2 and 3 skipped
  EXPECT_EQ(a.Stats().framesNeverSeen, 2u);
  // The late arrival is taken back out of the losses: never seen drops from 2 to 1, leaving only
  // frame 2, and completed frames reach 5 + 1 + 1 = 7.
  send(3);  // 3 turns up late after all
  EXPECT_EQ(a.Stats().framesNeverSeen, 1u);
  EXPECT_EQ(a.Stats().framesLost, 1u);
  EXPECT_EQ(a.Stats().framesComplete, 7u);
  // A computer that restarts numbers from 0 again: a frame number already finished, another pts.
  FrameSpec s;
  s.frameNumber = 0;
  // Frame 0 first went out with pts 77, so the differing pts is what separates this new frame from
  // a late copy.
  s.pts = 5;
  for (const auto& d : MakeFrameDatagrams(s, PatternBytes(100, 99)))
    a.Feed(d.data(), d.size(), 2, out);
  EXPECT_EQ(a.Stats().framesComplete, 8u);
  EXPECT_EQ(out.frames.back().data, PatternBytes(100, 99));
}

TEST(FrameAssembler, LargeFrameWithoutParity) {
  // 256 data fragments: no parity allowed.
  FrameSpec spec;
  const Bytes frame = PatternBytes(256 * 1440, 8);
  const auto dg = MakeFrameDatagrams(spec, frame);
  ASSERT_EQ(dg.size(), 256u);
  // 256 is 0x0100, so the low byte of the total is zero and both bytes have to be read to see a
  // valid count.
  EXPECT_EQ(Get16(dg[0], 18), 256);
  FrameAssembler a({});
  FrameAssembler::Output out;
  FeedAll(a, dg, 1, out);
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(out.frames[0].data, frame);
}

TEST(FrameAssembler, AudioBlockRebuiltAndParsed) {
  // 1024 stereo sample frames: an 8-byte head and 8192 bytes of samples, 6 datagrams at 1440.
  Bytes block{0x80, 0xbb, 0x00, 0x00, 2, 32, 0, 0};
  // Counts single samples over both channels, 2048 floats written low byte first, which with the
  // head makes 8 + 8192 = 8200 bytes. Each i / 2048 is exact in a float, so the comparison further
  // down can use plain equality.
  for (int i = 0; i < 1024 * 2; ++i) {
    const float v = static_cast<float>(i) / 2048.0f;
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) block.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  }
  ASSERT_EQ(block.size(), 8200u);
  FrameSpec spec;
  spec.type = 2;
  const auto dg = MakeFrameDatagrams(spec, block);
  ASSERT_EQ(dg.size(), 6u);
  EXPECT_EQ(dg[0][5], 0);

  FrameAssembler::Config config;
  // Must match the type in the datagrams; a mismatch is counted as malformed, as the hostile input
  // test shows.
  config.type = MediaType::Audio;
  FrameAssembler a(config);
  FrameAssembler::Output out;
  FeedAll(a, dg, 1, out);
  ASSERT_EQ(out.frames.size(), 1u);
  const auto parsed = ParseAudioBlock(out.frames[0].data.data(), out.frames[0].data.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sampleRate, 48000u);
  EXPECT_EQ(parsed->channels, 2);
  EXPECT_EQ(parsed->FrameCount(), 1024u);
  EXPECT_EQ(parsed->samples[2047], 2047.0f / 2048.0f);

  // Seven bytes are one short of the head. The next case changes the head's sample width from 32
  // to 16 bits, which is refused too.
  EXPECT_FALSE(ParseAudioBlock(block.data(), 7));
  block[5] = 16;
  EXPECT_FALSE(ParseAudioBlock(block.data(), block.size()));
  // Restored so that the last case can fail on its length alone.
  block[5] = 32;
  EXPECT_FALSE(ParseAudioBlock(block.data(), block.size() - 4));  // half a sample frame
}

}  // namespace
}  // namespace Glasswing::Phone
