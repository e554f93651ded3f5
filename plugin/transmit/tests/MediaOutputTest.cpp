/*
 * Checks how encoded video frames and planar float audio are cut into datagrams, numbered and
 * handed to a pacer. Most tests pass a recording route to SendEncodedFrame or QueueAudioSamples,
 * then read header fields straight from the queued bytes at fixed offsets. The route supplies the
 * peer flag, fragment size and counters, so a test can start numbering near a wrap or prove that a
 * rejected call used no numbers. One audio test swaps in a real pacer and compares the bytes
 * leaving its sender thread, and the last test runs through a hub with its own counters. Expected
 * video counts depend on kCm256Ready, because parity is absent without it.
 */
#include "transmit/MediaOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/PtsClock.h"
#include "net/MediaPacket.h"
#include "transmit/tests/HubHarness.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

// Header fields are little-endian, so they are assembled byte by byte; this also works at offsets
// that are not aligned.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  // Each byte is widened to uint32_t before shifting: as a promoted int, a top byte of 0x80 or
  // more shifted by 24 would reach the sign bit.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Keeps every group it is handed; counters as the hub's, starting where the test says.
class ListRoute : public IMediaRoute {
 public:
  // The arguments of one EnqueueVideoFrame call, kept together so a test can check the keyframe
  // flag and key against the datagrams they came with.
  struct VideoGroup {
    Pacer::Datagrams datagrams;
    bool keyframe;
    const void* key;
  };

  std::atomic<bool> peer{true};
  std::atomic<size_t> payload{1440};
  std::atomic<uint16_t> videoFrame{0}, audioFrame{0};
  std::atomic<uint32_t> videoSeq{0}, audioSeq{0};
  // Unlike the counters, these vectors have no synchronisation, so they may only be filled and
  // read on the test's own thread.
  std::vector<VideoGroup> video;
  std::vector<Pacer::Datagrams> audio;

  bool PeerKnown() const override { return peer.load(); }
  size_t FragmentPayload() const override { return payload.load(); }
  // fetch_add returns the value before the increment, so the stored counter is the next number to
  // hand out; after 0xFFFF it wraps to 0.
  uint16_t NextVideoFrameNumber() override { return videoFrame.fetch_add(1); }
  // Returns the first of n consecutive numbers and moves the counter past them, modulo 2^32.
  uint32_t ReserveVideoSequence(uint32_t n) override { return videoSeq.fetch_add(n); }
  uint16_t NextAudioFrameNumber() override { return audioFrame.fetch_add(1); }
  uint32_t ReserveAudioSequence(uint32_t n) override { return audioSeq.fetch_add(n); }
  void EnqueueVideoFrame(Pacer::Datagrams d, bool keyframe, const void* key) override {
    video.push_back({std::move(d), keyframe, key});
  }
  void EnqueueAudioFrame(Pacer::Datagrams d) override { audio.push_back(std::move(d)); }
};

std::vector<uint8_t> Frame(size_t length) {
  std::vector<uint8_t> frame(length);
  // The byte pattern repeats only every 256 bytes (7, 38, 69, ...), so neighbouring bytes differ.
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
  return frame;
}

// Only the addresses of these two matter: they serve as distinct keys, and the characters are
// never read.
const char kInstanceA = 'a';
const char kInstanceB = 'b';

TEST(SendEncodedFrame, NoPhoneDiscardsWithoutConsumingNumbers) {
  ListRoute route;
  route.peer = false;
  const auto frame = Frame(5000);
  EXPECT_EQ(SendEncodedFrame(route, &kInstanceA, frame.data(), frame.size(), true, 1).outcome,
            VideoSendResult::Outcome::NoPhone);
  EXPECT_TRUE(route.video.empty());
  EXPECT_EQ(route.videoFrame.load(), 0);
  EXPECT_EQ(route.videoSeq.load(), 0u);
}

// Two frames in a row must share one unbroken sequence range, parity included. With parity the
// first takes 77 numbers from 0xFFFFFFF0, wrapping to 61, and the second takes 4, leaving the
// counter at 65.
TEST(SendEncodedFrame, FramesNumberedConsecutivelyWithTheirParity) {
  ListRoute route;
  route.videoFrame = 0xFFFF;  // both counters wrap
  route.videoSeq = 0xFFFFFFF0u;
  const auto big = Frame(70 * 1440);  // 70 data + 7 parity
  const auto small = Frame(3000);     // 3 data + 1 parity
  const VideoSendResult first =
      SendEncodedFrame(route, &kInstanceA, big.data(), big.size(), true, 0x1'2345'6789ull);
  const VideoSendResult second =
      SendEncodedFrame(route, &kInstanceB, small.data(), small.size(), false, 77);
  ASSERT_EQ(first.outcome, VideoSendResult::Outcome::Queued);
  ASSERT_EQ(second.outcome, VideoSendResult::Outcome::Queued);
  const size_t p1 = kCm256Ready ? 7 : 0, p2 = kCm256Ready ? 1 : 0;
  EXPECT_EQ(first.datagrams, 70 + p1);
  EXPECT_EQ(second.datagrams, 3 + p2);
  ASSERT_EQ(route.video.size(), 2u);
  EXPECT_TRUE(route.video[0].keyframe);
  EXPECT_EQ(route.video[0].key, &kInstanceA);
  EXPECT_FALSE(route.video[1].keyframe);
  EXPECT_EQ(route.video[1].key, &kInstanceB);

  uint32_t expectSeq = 0xFFFFFFF0u;
  const uint16_t frameNumbers[] = {0xFFFF, 0};
  // The header holds only the low 32 bits of the timestamp, so 0x1'2345'6789 arrives as
  // 0x23456789.
  const uint32_t pts[] = {0x23456789u, 77};
  for (size_t g = 0; g < 2; ++g) {
    const Pacer::Datagrams& list = route.video[g].datagrams;
    // Equal capacity and size mean the list carries no spare slots.
    EXPECT_EQ(list.capacity(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const uint8_t* d = list[i].data();
      EXPECT_EQ(d[4], 1);
      EXPECT_EQ(U16(d + 6), frameNumbers[g]);
      // expectSeq is deliberately not reset between groups; it runs on through the wrap and ends
      // as the expected counter value.
      EXPECT_EQ(U32(d + 8), expectSeq++);
      EXPECT_EQ(U32(d + 12), pts[g]);
      // The count at offset 18 covers data and parity together, 77 for the first frame when parity
      // is available.
      EXPECT_EQ(U16(d + 18), list.size());
      // Byte 5 packs two things: the parity count in its upper six bits and flags below, so 7
      // parity datagrams read as 28 before the flags are added.
      EXPECT_EQ(d[5] >> 2, g == 0 ? p1 : p2);
      const bool dataFragment = i < (g == 0 ? 70u : 3u);
      // Data datagrams carry the send-time trailer; parity datagrams do not.
      EXPECT_EQ((d[5] & 0x02) != 0, dataFragment);
    }
  }
  EXPECT_EQ(route.videoFrame.load(), 1);
  EXPECT_EQ(route.videoSeq.load(), expectSeq);
}

// Ten fragments of 1200 hold 12,000 bytes, so the one extra byte forces an eleventh; one parity
// per ten data fragments, rounded up, then gives 2.
TEST(SendEncodedFrame, VpnPathCutsAt1200) {
  ListRoute route;
  route.payload = 1200;
  const auto frame = Frame(12'001);  // 11 data + 2 parity
  const VideoSendResult r =
      SendEncodedFrame(route, &kInstanceA, frame.data(), frame.size(), true, 0);
  EXPECT_EQ(r.plan.dataFragments, 11u);
  EXPECT_EQ(r.plan.parity, 2);
  ASSERT_EQ(route.video.size(), 1u);
  EXPECT_EQ(U16(route.video[0].datagrams[0].data() + 20), 1200);
}

// 1,000,000 / 1440 rounds up to 695. One parity per ten would be 70, above the 63 that the six-bit
// count in byte 5 can express; the expected count is zero.
TEST(SendEncodedFrame, MegabyteKeyframeIs695DatagramsWithoutParity) {
  ListRoute route;
  const auto frame = Frame(1'000'000);
  const VideoSendResult r =
      SendEncodedFrame(route, &kInstanceA, frame.data(), frame.size(), true, 0);
  EXPECT_EQ(r.outcome, VideoSendResult::Outcome::Queued);
  EXPECT_EQ(r.datagrams, 695u);
  ASSERT_EQ(route.video.size(), 1u);
  EXPECT_EQ(route.video[0].datagrams.front()[5] >> 2, 0);
}

// The fragment count is a 16-bit field, so 65,535 is the largest that fits, and the extra byte
// goes just past it. The plan still reports the 65,536 fragments that were needed, while both
// counters must stay untouched.
TEST(SendEncodedFrame, OverrunQueuesNothingAndConsumesNoNumbers) {
  ListRoute route;
  const std::vector<uint8_t> frame(size_t{65535} * 1440 + 1);  // 65,536 data datagrams
  const VideoSendResult r =
      SendEncodedFrame(route, &kInstanceA, frame.data(), frame.size(), true, 0);
  EXPECT_EQ(r.outcome, VideoSendResult::Outcome::Overrun);
  EXPECT_EQ(r.plan.dataFragments, 65536u);
  EXPECT_TRUE(route.video.empty());
  EXPECT_EQ(route.videoSeq.load(), 0u);
  EXPECT_EQ(route.videoFrame.load(), 0);
}

TEST(SendEncodedFrame, EmptyUnitIsRefusedSilently) {
  ListRoute route;
  EXPECT_EQ(SendEncodedFrame(route, &kInstanceA, nullptr, 0, true, 0).outcome,
            VideoSendResult::Outcome::Refused);
  EXPECT_TRUE(route.video.empty());
  EXPECT_EQ(route.videoFrame.load(), 0);
}

// Audio through a real pacer: what leaves its sender thread is the block, byte for byte.
TEST(QueueAudioSamples, StereoBlockLeavesThePacerByteForByte) {
  // Written by the pacer's sender thread and awaited by the test, hence the mutex and condition
  // variable.
  struct Capture {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> audio;
  } capture;
  // Declared after capture so that it is destroyed first: its audio callback holds a reference to
  // capture.
  Pacer pacer;
  pacer.Start([](const uint8_t*, size_t) { return true; },
              [&capture](const uint8_t* d, size_t n) {
                std::lock_guard<std::mutex> lock(capture.mutex);
                capture.audio.emplace_back(d, d + n);
                capture.cv.notify_all();
                return true;
              });
  // Diverts only the audio groups to the pacer; the peer flag, fragment size and counters still
  // come from ListRoute, so its own audio list stays empty.
  class PacerRoute : public ListRoute {
   public:
    explicit PacerRoute(Pacer& p) : pacer_(p) {}
    void EnqueueAudioFrame(Pacer::Datagrams d) override { pacer_.EnqueueAudioFrame(std::move(d)); }

   private:
    Pacer& pacer_;
  } route(pacer);
  route.audioFrame = 41;
  route.audioSeq = 1000;
  route.videoFrame = 5;  // video numbering is separate

  std::vector<float> left(1024), right(1024);
  for (size_t i = 0; i < 1024; ++i) {
    left[i] = 0.75f * static_cast<float>(i % 64) / 64.0f;
    right[i] = -1.0f + static_cast<float>(i) / 512.0f;
  }
  const float* channels[] = {left.data(), right.data()};
  // The timestamp is taken inside the call, so clock readings on either side bound the value
  // expected in the header.
  const int64_t before = PtsClock::NowMicros();
  ASSERT_EQ(QueueAudioSamples(route, 48000, channels, 1024, 2), 1u);
  const int64_t after = PtsClock::NowMicros();
  {
    // The block is 8 + 1024 x 2 x 4 = 8200 bytes, which makes five fragments of 1440 and one of
    // 1000: six datagrams to wait for.
    std::unique_lock<std::mutex> lock(capture.mutex);
    ASSERT_TRUE(capture.cv.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return capture.audio.size() >= 6; }));
  }
  // Must come before the checks, which read capture.audio without taking its mutex.
  pacer.Stop();

  // The block as the wire description lays it out.
  std::vector<uint8_t> expected = {0x80, 0xBB, 0x00, 0x00, 0x02, 0x20, 0x00, 0x00};
  // After the eight header bytes (0xBB80 is 48000, then 2 channels and 0x20 for 32 bits) the
  // samples alternate left and right, low byte first: right[0], -1.0f, becomes 00 00 80 BF.
  for (size_t i = 0; i < 1024; ++i) {
    for (float s : {left[i], right[i]}) {
      uint32_t bits;
      std::memcpy(&bits, &s, 4);
      for (int b = 0; b < 4; ++b) expected.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
  }
  ASSERT_EQ(capture.audio.size(), 6u);
  std::vector<uint8_t> joined;
  const uint32_t pts = U32(capture.audio[0].data() + 12);
  EXPECT_GE(pts, static_cast<uint32_t>(before));
  EXPECT_LE(pts, static_cast<uint32_t>(after));
  for (size_t i = 0; i < 6; ++i) {
    const uint8_t* d = capture.audio[i].data();
    const size_t payload = i < 5 ? 1440 : 1000;
    // Audio datagrams are exactly the 22-byte header plus payload, with no trailer; byte 5 is
    // accordingly zero, with no parity count and no flags.
    ASSERT_EQ(capture.audio[i].size(), 22 + payload);
    EXPECT_EQ(U32(d), 0x02565747u);
    EXPECT_EQ(d[4], 2);
    EXPECT_EQ(d[5], 0);
    EXPECT_EQ(U16(d + 6), 41);
    EXPECT_EQ(U32(d + 8), 1000 + i);
    EXPECT_EQ(U32(d + 12), pts);
    EXPECT_EQ(U16(d + 16), i);
    EXPECT_EQ(U16(d + 18), 6);
    EXPECT_EQ(U16(d + 20), payload);
    joined.insert(joined.end(), d + 22, d + 22 + payload);
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(route.audioFrame.load(), 42);
  EXPECT_EQ(route.audioSeq.load(), 1006u);
  EXPECT_EQ(route.videoFrame.load(), 5);
  EXPECT_EQ(route.videoSeq.load(), 0u);
}

// Each call breaks one condition at a time: no phone, no frames, no channels, no channel array.
// The counters are checked once at the end, so none of the four may have consumed a number.
TEST(QueueAudioSamples, NothingWithoutPhoneOrSamples) {
  ListRoute route;
  const float s[4] = {};
  const float* channels[] = {s, s};
  route.peer = false;
  EXPECT_EQ(QueueAudioSamples(route, 48000, channels, 2, 2), 0u);
  route.peer = true;
  EXPECT_EQ(QueueAudioSamples(route, 48000, channels, 0, 2), 0u);
  EXPECT_EQ(QueueAudioSamples(route, 48000, channels, 2, 0), 0u);
  EXPECT_EQ(QueueAudioSamples(route, 48000, nullptr, 2, 2), 0u);
  EXPECT_TRUE(route.audio.empty());
  EXPECT_EQ(route.audioFrame.load(), 0);
  EXPECT_EQ(route.audioSeq.load(), 0u);
}

// A block above 65535 fragments goes as several groups, each numbered on its own. (A 16-byte
// fragment keeps the block small: the limit is then 16 x 65535 bytes.)
TEST(QueueAudioSamples, OversizedBlockIsCutIntoPieces) {
  ListRoute route;
  route.payload = 16;
  const uint32_t frames = 131'071;  // 8 + 131071 x 8 = 1,048,576 bytes, 16 above the limit
  std::vector<float> left(frames, 0.5f), right(frames, -0.5f);
  const float* channels[] = {left.data(), right.data()};
  ASSERT_EQ(QueueAudioSamples(route, 48000, channels, frames, 2), 2u);
  ASSERT_EQ(route.audio.size(), 2u);
  EXPECT_EQ(route.audio[0].size(), 65535u);
  EXPECT_EQ(route.audio[1].size(), 1u);
  EXPECT_EQ(U16(route.audio[0][0].data() + 6), 0);
  EXPECT_EQ(U16(route.audio[1][0].data() + 6), 1);
  // Frame numbers advance by one per piece, but the sequence runs on across pieces: the first used
  // 0 to 65534.
  EXPECT_EQ(U32(route.audio[1][0].data() + 8), 65535u);
  EXPECT_EQ(U16(route.audio[1][0].data() + 20), 16);
  // The second piece is the block's last 16 bytes: samples, not a new header.
  float tail[4];
  // Sixteen bytes are two stereo frames, left and right twice. They are copied out because offset
  // 22 need not be aligned for float.
  std::memcpy(tail, route.audio[1][0].data() + 22, 16);
  EXPECT_EQ(tail[0], 0.5f);
  EXPECT_EQ(tail[1], -0.5f);
  EXPECT_EQ(route.audioSeq.load(), 65536u);
}

// The real route: the hub's counters and pacer, the control server's phone flag and fragment size.
TEST(HubMediaRoute, FramesReachTheControlServerThroughTheHubsPacer) {
  Testing::HubHarness harness;
  Testing::TestInstance instance;
  harness.hub->Acquire(&instance);  // starts the hub and its pacer
  HubMediaRoute route(*harness.hub);
  const auto frame = Frame(3000);
  // Sent before a phone is known, this frame must leave the hub's counters alone; the zero frame
  // number and sequence checked below depend on that.
  EXPECT_EQ(SendEncodedFrame(route, &instance, frame.data(), frame.size(), true, 9).outcome,
            VideoSendResult::Outcome::NoPhone);
  harness.net.peerKnown = true;
  harness.net.fragmentPayload = 1200;
  ASSERT_EQ(SendEncodedFrame(route, &instance, frame.data(), frame.size(), true, 9).outcome,
            VideoSendResult::Outcome::Queued);
  const size_t count = kCm256Ready ? 4 : 3;  // 3 data (1200, 1200, 600) + 1 parity
  // The pacer sends asynchronously, so the datagrams must be awaited before they are read.
  ASSERT_TRUE(harness.net.WaitForVideo(count));
  const auto sent = harness.net.VideoSent();
  ASSERT_EQ(sent.size(), count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(U16(sent[i].data() + 6), 0);
    EXPECT_EQ(U32(sent[i].data() + 8), i);
  }
  EXPECT_EQ(U16(sent[0].data() + 20), 1200);
  // This call itself takes a number: it returns 1 because only the queued frame used one.
  // Reserving zero sequence numbers reads that counter without moving it.
  EXPECT_EQ(harness.hub->NextVideoFrameNumber(), 1);
  EXPECT_EQ(harness.hub->ReserveVideoSequence(0), count);
  harness.hub->Release(&instance);
  harness.hub->Shutdown();
}

}  // namespace
}  // namespace Glasswing
