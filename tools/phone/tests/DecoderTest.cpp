// The phone's video decoding: telling the codec from a unit's parameter sets, the libavcodec
// decoder, the decoding sink's counts (order, sizes, codec changes) and the push-to-arrival clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "CollectingSink.h"
#include "FakeMediaSender.h"
#include "TestStream.h"
#include "phone/ComputerClock.h"
#include "phone/DecodingSink.h"
#include "phone/MediaReceiver.h"
#include "phone/VideoDecoder.h"

namespace Glasswing::Phone {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

class QuietLibav : public ::testing::Environment {
 public:
  void SetUp() override { VideoDecoder::SetLibraryLogQuiet(true); }
};
// GoogleTest takes ownership of the environment and deletes it. Initialising at namespace scope
// registers it before the tests run.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLibav);

TEST(DetectCodec, ByTheParameterSets) {
  // The type is in the header byte after the start code. 0x67 & 0x1F is 7, an H.264 SPS; (0x40 >>
  // 1) & 0x3F is 32, an HEVC VPS. 0x28 shows why slices do not count: it is type 8, a PPS, in
  // H.264 but type 20, an IDR slice, in HEVC.
  struct Case {
    const char* name;
    Bytes unit;
    // Unknown means that the unit alone does not settle the codec, not that it is damaged: an
    // ordinary P slice gives it too.
    VideoCodec want;
  };
  // NAL headers by the two standards: H.264 [forbidden][ref_idc:2][type:5]; HEVC
  // [forbidden][type:6][layer:6][tid+1:3].
  const Case cases[] = {
      {"H.264 AUD, SPS",
       {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F},
       VideoCodec::H264},
      {"H.264 SPS, 3-byte start code", {0, 0, 1, 0x27, 0x42, 0x00}, VideoCodec::H264},
      {"H.264 SEI then SPS", {0, 0, 0, 1, 0x06, 0x05, 0x10, 0, 0, 1, 0x67, 0x42}, VideoCodec::H264},
      {"H.264 P slice only", {0, 0, 0, 1, 0x41, 0x9A, 0x00}, VideoCodec::Unknown},
      {"H.264 PPS with ref_idc 1 is no HEVC IDR",
       {0, 0, 0, 1, 0x28, 0x01, 0x00},
       VideoCodec::Unknown},
      {"HEVC VPS", {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01}, VideoCodec::Hevc},
      {"HEVC AUD then VPS",
       {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x40, 0x01, 0x0C},
       VideoCodec::Hevc},
      {"HEVC trailing slice only", {0, 0, 0, 1, 0x02, 0x01, 0xD0}, VideoCodec::Unknown},
      {"VPS type with temporal id 0 is not HEVC",
       {0, 0, 0, 1, 0x40, 0x00, 0x0C},
       VideoCodec::Unknown},
      {"forbidden bit set", {0, 0, 0, 1, 0xE7, 0x01}, VideoCodec::Unknown},
      {"no start code", {0x67, 0x64, 0x00}, VideoCodec::Unknown},
      {"start code at the very end", {0x11, 0, 0, 1}, VideoCodec::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectCodec(c.unit.data(), c.unit.size()), c.want) << c.name;
  }
}

TEST(DetectCodec, RealStreamsOfBothCodecs) {
  for (VideoCodec codec : {VideoCodec::H264, VideoCodec::Hevc}) {
    // Three units with a keyframe interval of 30, so just the first is a keyframe.
    const auto units = EncodeTestStream(codec, 64, 48, 3, 30);
    ASSERT_EQ(units.size(), 3u) << VideoCodecName(codec);
    ASSERT_TRUE(units[0].keyframe);
    EXPECT_EQ(DetectCodec(units[0].data.data(), units[0].data.size()), codec);
    // A later unit carries no parameter sets, so whoever decodes a stream has to remember the
    // codec found at the keyframe.
    EXPECT_EQ(DetectCodec(units[1].data.data(), units[1].data.size()), VideoCodec::Unknown);
  }
}

TEST(VideoDecoder, DecodesEveryUnitAtItsSizeInOrder) {
  for (VideoCodec codec : {VideoCodec::H264, VideoCodec::Hevc}) {
    SCOPED_TRACE(VideoCodecName(codec));
    // An interval of 5 puts keyframes at units 0, 5 and 10, so parameter sets repeated in
    // mid-stream are decoded as well.
    const auto units = EncodeTestStream(codec, 96, 64, 12, 5);
    ASSERT_EQ(units.size(), 12u);
    auto decoder = VideoDecoder::Create(codec, 2);
    ASSERT_TRUE(decoder);
    std::vector<DecodedPicture> pictures;
    // The tag goes in with the unit and comes out with its picture. It starts at 100 so that a tag
    // left at zero or a plain index would show.
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_TRUE(decoder->Decode(units[i].data.data(), units[i].data.size(),
                                  static_cast<int64_t>(100 + i), pictures));
    }
    // A decoder may hold pictures back, so the count is checked after the drain and not after each
    // Decode.
    decoder->Drain(pictures);
    ASSERT_EQ(pictures.size(), units.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_EQ(pictures[i].tag, static_cast<int64_t>(100 + i));
      EXPECT_EQ(pictures[i].width, 96);
      EXPECT_EQ(pictures[i].height, 64);
      EXPECT_FALSE(pictures[i].corrupt);
    }
    // After a drain the decoder starts again at the next keyframe.
    pictures.clear();
    // Unit 0 is a keyframe and needs no earlier picture. Exactly one picture with tag 7 also shows
    // that nothing of the first run was left inside.
    EXPECT_TRUE(decoder->Decode(units[0].data.data(), units[0].data.size(), 7, pictures));
    decoder->Drain(pictures);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].tag, 7);
  }
}

TEST(VideoDecoder, RefusesGarbageAndTheUnknownCodec) {
  EXPECT_FALSE(VideoDecoder::Create(VideoCodec::Unknown, 1));
  auto decoder = VideoDecoder::Create(VideoCodec::H264, 1);
  ASSERT_TRUE(decoder);
  std::vector<DecodedPicture> pictures;
  // To libavcodec an empty packet is a request to flush, so an empty unit must be refused and not
  // passed on.
  EXPECT_FALSE(decoder->Decode(nullptr, 0, 0, pictures));
  // 500 bytes without a start code. What Decode returns for them is left open; what counts is that
  // no picture comes out, even after the drain.
  const Bytes junk(500, 0xFF);
  decoder->Decode(junk.data(), junk.size(), 1, pictures);
  decoder->Drain(pictures);
  EXPECT_TRUE(pictures.empty());
}

// Wraps an encoded unit as a received frame. type stays at its default, which the sink takes as
// video. pts is on the computer's clock and arrival on the phone's, both in microseconds.
MediaFrame Frame(uint16_t number, const EncodedUnit& unit, uint32_t pts = 0, int64_t arrival = 0) {
  MediaFrame f;
  f.frameNumber = number;
  f.keyframe = unit.keyframe;
  f.data = unit.data;
  f.pts = pts;
  f.completedMicros = arrival;
  return f;
}

TEST(DecodingSink, CountsOrderSizesAndPassesFramesOn) {
  const auto units = EncodeTestStream(VideoCodec::H264, 64, 48, 8, 4);
  ASSERT_EQ(units.size(), 8u);
  // Declared before the sink, which keeps a pointer to it, so it is destroyed after the sink.
  CollectingSink next;
  DecodingSinkConfig config;
  config.next = &next;
  DecodingSink sink(config);
  // Numbers: 65534, 65535, 0 (wrap, in order), 1, 3 (one missing), 2 (late), 4, 5.
  const uint16_t numbers[] = {65534, 65535, 0, 1, 3, 2, 4, 5};
  // Just the numbers are shuffled; the units themselves go in in coding order. That is why all
  // eight decode and picturesOutOfOrder stays 0 while the number counts report disorder.
  for (size_t i = 0; i < units.size(); ++i) sink.OnFrame(Frame(numbers[i], units[i]));
  sink.OnFrameLost(MediaType::Video, 9);
  // An audio frame is handed on to next but must not count as a video frame: frames stays 8 while
  // next ends up with 9.
  MediaFrame audio;
  audio.type = MediaType::Audio;
  sink.OnFrame(audio);
  // Decoding goes on after OnFrame returns, so the counts are final only once the queue has been
  // worked off.
  ASSERT_TRUE(sink.WaitIdle(5s));
  sink.Stop();
  const DecodeStats s = sink.Stats();
  EXPECT_EQ(s.frames, 8u);
  // Eight units with an interval of 4 put keyframes at units 0 and 4.
  EXPECT_EQ(s.keyframes, 2u);
  // In order: 65534 (the first), 65535, 0, 1, then 4 and 5 (judged against 3, not the late 2).
  EXPECT_EQ(s.inOrder, 6u);
  EXPECT_EQ(s.skippedAhead, 1u);  // 3 after 1
  EXPECT_EQ(s.framesMissing, 1u);
  EXPECT_EQ(s.outOfOrder, 1u);  // 2 after 3
  EXPECT_EQ(s.lostReported, 1u);
  EXPECT_EQ(s.decoded, 8u);
  EXPECT_EQ(s.picturesOutOfOrder, 0u);
  EXPECT_EQ(s.codec, VideoCodec::H264);
  EXPECT_EQ(s.sizes.size(), 1u);
  EXPECT_EQ(s.sizes.at({64, 48}), 8u);
  EXPECT_EQ(next.Frames().size(), 9u);
  EXPECT_EQ(next.Lost().size(), 1u);
}

TEST(DecodingSink, WaitsForAKeyframeAndFollowsACodecChange) {
  const auto h264 = EncodeTestStream(VideoCodec::H264, 64, 48, 4, 30);
  // HEVC gets another width, so that sizes shows which stream each picture came from.
  const auto hevc = EncodeTestStream(VideoCodec::Hevc, 80, 48, 3, 30);
  ASSERT_EQ(h264.size(), 4u);
  ASSERT_EQ(hevc.size(), 3u);
  DecodingSink sink;
  uint16_t n = 0;
  // Joined mid-stream: two P frames before the keyframe of the next group.
  sink.OnFrame(Frame(n++, h264[1]));
  sink.OnFrame(Frame(n++, h264[2]));
  sink.OnFrame(Frame(n++, h264[0]));
  // The numbers run on without a gap, so the codec change has to be noticed from the keyframe's
  // parameter sets.
  for (const auto& u : hevc) sink.OnFrame(Frame(n++, u));
  ASSERT_TRUE(sink.WaitIdle(5s));
  sink.Stop();
  const DecodeStats s = sink.Stats();
  EXPECT_EQ(s.beforeKeyframe, 2u);
  EXPECT_EQ(s.codecChanges, 1u);
  // One H.264 picture and three HEVC ones. A picture still held in the H.264 decoder when HEVC
  // starts has to come out too, or this would be 3.
  EXPECT_EQ(s.decoded, 4u);
  EXPECT_EQ(s.codec, VideoCodec::Hevc);
  EXPECT_EQ(s.codecs.at(VideoCodec::H264), 1u);
  EXPECT_EQ(s.codecs.at(VideoCodec::Hevc), 3u);
  EXPECT_EQ(s.sizes.at({64, 48}), 1u);
  EXPECT_EQ(s.sizes.at({80, 48}), 3u);
}

TEST(DecodingSink, FramesAfterStopAreCountedNotDecoded) {
  const auto units = EncodeTestStream(VideoCodec::H264, 64, 48, 2, 30);
  ASSERT_EQ(units.size(), 2u);
  DecodingSink sink;
  sink.OnFrame(Frame(0, units[0]));
  // There is no WaitIdle before this, so Stop itself has to finish the frame already handed in;
  // decoded is 1 below because of that.
  sink.Stop();
  sink.OnFrame(Frame(1, units[1]));
  // A second Stop must do no harm.
  sink.Stop();
  const DecodeStats s = sink.Stats();
  EXPECT_EQ(s.frames, 2u);
  EXPECT_EQ(s.decoded, 1u);
}

TEST(ComputerClock, PingsBracketTheEpoch) {
  // Each ping puts the epoch E (phone clock) in [sent - computerReceived, received - computerSent].
  const PingSample first{1'005'000, 1'005'350, 4'100, 4'200};     // [1'000'900, 1'001'150]
  const PingSample second{1'020'000, 1'020'400, 19'050, 19'150};  // [1'000'950, 1'001'250]
  // The estimate is the middle of the bracket and the uncertainty is half its width: 1'000'900 to
  // 1'001'150 gives 1'001'025 and 125.
  auto e = EstimateEpoch({first});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->epochMicros, 1'001'025);
  EXPECT_EQ(e->uncertaintyMicros, 125);
  // Two brackets are narrowed to their overlap, the higher lower end and the lower upper end, so
  // another ping can tighten the estimate.
  e = EstimateEpoch({first, second});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->epochMicros, 1'001'050);  // the middle of [1'000'950, 1'001'150]
  EXPECT_EQ(e->uncertaintyMicros, 100);
  EXPECT_EQ(e->samples, 2);

  const PingSample elsewhere{1'030'000, 1'030'100, 29'500, 29'600};  // [1'000'500, 1'000'500]
  EXPECT_FALSE(EstimateEpoch({first, second, elsewhere}))
      << "brackets that do not meet: not one clock";
  EXPECT_FALSE(EstimateEpoch({}));
  EXPECT_FALSE(EstimateEpoch({{1'000, 900, 10, 20}})) << "received before sent";
  // This bracket, 970 to 1'080, is not empty, so the overlap alone would accept it; the order of
  // the computer's two times has to be checked separately.
  EXPECT_FALSE(EstimateEpoch({{1'000, 1'100, 30, 20}})) << "pong sent before the ping came";
}

TEST(ComputerClock, PushToArrivalAcrossThe32BitWrap) {
  // pts holds the low 32 bits of a microsecond count and wraps about every 71.6 minutes, so the
  // difference is taken modulo 2^32. In the wrap case below, 100 - (2^32 - 256) becomes 356. The
  // result must still be signed, or the last case would give a huge number in place of -10.
  EXPECT_EQ(PushToArrivalMicros(1'000'000, 500, 1'003'500), 3'000);
  // Pushed at 2^32 - 256 us after the epoch, arrived at 2^32 + 100: the pts wrapped in between.
  EXPECT_EQ(PushToArrivalMicros(7, 0xFFFFFF00u, 7 + (int64_t{1} << 32) + 100), 356);
  // A push a hair after the arrival (the epoch is known only to within a few microseconds).
  EXPECT_EQ(PushToArrivalMicros(0, 1'000, 990), -10);
}

TEST(ComputerClock, EpochFromTheDiagnosticsLog) {
  // One file per process: the same test may run at once in other builds or repeats.
  const std::string path =
      ::testing::TempDir() + "gw-phone-epoch-log-" + std::to_string(getpid()) + ".txt";
  // Mode "w" empties the file first, so each call replaces the log of the step before.
  auto write = [&](const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  // host_us = epoch + pts with the epoch at 9'000'000 us; the third line's pts has wrapped past
  // 2^32.
  write(
      "[com.glasswing.plugin:transmit] info: TransmitInstance created\n"
      "[com.glasswing.plugin:shared] info: [screen-host] stage=wire_first pts=5 host_us=77\n"
      "[com.glasswing.plugin:transmit] info: [screen-host] stage=input instance=0x5a pts=1000 "
      "host_us=9001000 gpu=0\n"
      "[com.glasswing.plugin:transmit] info: [screen-host] stage=input instance=0x5a pts=34333 "
      "host_us=9034333 gpu=0\n"
      "[com.glasswing.plugin:transmit] info: [screen-host] stage=input instance=0x5a pts=16 "
      "host_us=4303967312 gpu=0\n");
  // The wire_first line is not stage=input and must be skipped, which the sample count of 3 shows.
  // The last line gives 4303967312 - 16 = 9'000'000 + 2^32, the same epoch after one wrap is taken
  // off.
  auto e = EpochFromDiagnosticsLog(path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->epochMicros, 9'000'000);
  EXPECT_EQ(e->uncertaintyMicros, 0);
  EXPECT_EQ(e->samples, 3);

  // The two lines put the epoch at 9'000'000 and 7'000'000, too far apart to be averaged into one
  // answer.
  write(
      "[screen-host] stage=input instance=0x5a pts=1000 host_us=9001000 gpu=0\n"
      "[screen-host] stage=input instance=0x5b pts=1000 host_us=7001000 gpu=0\n");
  EXPECT_FALSE(EpochFromDiagnosticsLog(path)) << "two epochs: not one plug-in";
  // A pts that is not a number gives no sample, and without samples there is no epoch.
  write("[screen-host] stage=input instance=0x5a pts=x host_us=9001000 gpu=0\nnothing else\n");
  EXPECT_FALSE(EpochFromDiagnosticsLog(path));
  // Removing the file also sets up the next check: a log that cannot be opened gives no epoch.
  std::remove(path.c_str());
  EXPECT_FALSE(EpochFromDiagnosticsLog(path));
}

TEST(ComputerClock, LatencyPercentilesByNearestRank) {
  std::vector<int64_t> values;
  // Filled from high to low, so a summary that took its input as already sorted would swap the
  // minimum and maximum.
  for (int64_t v = 100; v >= 1; --v) values.push_back(v * 10);
  const auto s = SummarizeLatency(values);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->samples, 100u);
  EXPECT_EQ(s->minMicros, 10);
  // Nearest rank returns a value from the list, with no interpolation: of 100 values p50 is the
  // 50th smallest, 500, and p99 the 99th, 990.
  EXPECT_EQ(s->p50Micros, 500);
  EXPECT_EQ(s->p99Micros, 990);
  EXPECT_EQ(s->maxMicros, 1000);
  EXPECT_DOUBLE_EQ(s->meanMicros, 505.0);
  std::vector<int64_t> one{42};
  EXPECT_EQ(SummarizeLatency(one)->p99Micros, 42);
  std::vector<int64_t> none;
  EXPECT_FALSE(SummarizeLatency(none));
}

TEST(DecodingSink, LatencyOnceTheEpochIsKnown) {
  DecodingSink sink;
  const EncodedUnit nothing;  // not a keyframe: counted, not decoded
  // Pushed at epoch + pts; arrived 2, 4, 6, 8 ms later.
  for (uint16_t i = 0; i < 4; ++i)
    sink.OnFrame(Frame(i, nothing, 1'000u * i, 5'000'000 + 1'000 * i + 2'000 * (i + 1)));
  EXPECT_FALSE(sink.Latency()) << "no epoch yet";
  // The frames came in before the epoch was known, so the sink has to keep their raw times and
  // work out the latencies afterwards.
  sink.SetComputerEpoch({5'000'000, 20, 3});
  const auto l = sink.Latency();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->samples, 4u);
  EXPECT_EQ(l->minMicros, 2'000);
  // Of the four values 2, 4, 6 and 8 ms the nearest rank for p50 is the second.
  EXPECT_EQ(l->p50Micros, 4'000);
  EXPECT_EQ(l->maxMicros, 8'000);
  EXPECT_EQ(sink.ComputerEpoch()->uncertaintyMicros, 20);
  // The argument skips that many of the earliest samples: after two, 6 and 8 ms are left. Skipping
  // all four leaves nothing to sum up, so the result is empty.
  const auto later = sink.Latency(2);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->samples, 2u);
  EXPECT_EQ(later->minMicros, 6'000);
  EXPECT_FALSE(sink.Latency(4));
  sink.Stop();
  EXPECT_EQ(sink.Stats().beforeKeyframe, 4u);
}

// The whole media side: a stream fragmented with parity, 5 % of its datagrams thrown away at the
// phone, rebuilt, handed to the decoder. Every frame decodes at its size, in order.
TEST(DecodingSink, ThroughTheReceiverWithLossAndParity) {
  constexpr int kFrames = 40;
  const auto units = EncodeTestStream(VideoCodec::H264, 320, 240, kFrames, 10);
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  DecodingSink sink;
  MediaReceiverConfig c;
  // Port 0 lets the system pick a free port, which the sender asks for through VideoPort().
  c.videoPort = 0;
  c.audioPort = 0;
  c.lossRate = 0.05;
  // A fixed seed is meant to keep the choice of dropped datagrams the same from run to run, so
  // that the loss stays within what parity can repair.
  c.lossSeed = 7;
  MediaReceiver rx(c, &sink);
  ASSERT_TRUE(rx.Start());
  UdpSender tx;
  uint32_t sequence = 0;
  size_t datagrams = 0;
  for (int n = 0; n < kFrames; ++n) {
    FrameSpec spec;
    spec.keyframe = units[n].keyframe;
    spec.parity = 4;
    spec.frameNumber = static_cast<uint16_t>(n);
    spec.firstSequence = sequence;
    spec.fragmentSize = 200;  // small fragments: several per frame even at this size
    spec.sendTime = 0;
    const auto dg = MakeFrameDatagrams(spec, units[n].data);
    // Sequence numbers run on across frames, so a gap stands for a datagram that was really
    // dropped.
    sequence += static_cast<uint32_t>(dg.size());
    datagrams += dg.size();
    for (const auto& d : dg) ASSERT_TRUE(tx.SendTo(rx.VideoPort(), d));
  }
  // datagrams also counts those the simulated loss throws away, so it reaches the number sent.
  // Without this wait the flush could come before the last ones arrive.
  ASSERT_TRUE(rx.WaitUntil(
      [&](const MediaStats& v, const MediaStats&) { return v.datagrams == datagrams; }, 5s));
  // Flush comes before WaitIdle, so that frames still held by the receiver reach the sink before
  // the sink is asked whether it is done.
  rx.Flush();
  ASSERT_TRUE(sink.WaitIdle(5s));
  sink.Stop();
  const MediaStats v = rx.VideoStats();
  rx.Stop();
  // These two keep the test from passing for nothing: some datagrams must really be dropped and
  // some frames really rebuilt.
  EXPECT_GT(v.droppedBySimulation, 0u);
  EXPECT_GT(v.framesRecovered, 0u);
  EXPECT_EQ(v.framesLost, 0u);
  const DecodeStats s = sink.Stats();
  EXPECT_EQ(s.frames, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(s.inOrder, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(s.decoded, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(s.corrupt, 0u);
  EXPECT_EQ(s.sizes.at({320, 240}), static_cast<uint64_t>(kFrames));
}

}  // namespace
}  // namespace Glasswing::Phone
