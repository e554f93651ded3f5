/*
 * Cuts frames into datagrams, checks them field by field with an independent parser, then rebuilds
 * frames after losses. Frame makes repeatable input, FragmentAndSend hands each datagram to a
 * Capture, Parse splits it into fields, and Reassemble turns the surviving fragments back into a
 * frame. TestContext supplies the encoder and a fake clock, so single tests can switch cm256 off,
 * make the encode fail or predict send times. That clock is shared between tests and is not reset,
 * so expected times start from its current value.
 */
#include "net/MediaPacket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace Glasswing {
namespace {

// A receiver written from the wire layout alone (it shares no code with the sender).
struct Parsed {
  size_t length = 0;
  uint8_t magic[4] = {};
  uint8_t type = 0;
  uint8_t flags = 0;
  uint16_t frameNumber = 0;
  uint32_t sequence = 0;
  uint32_t pts = 0;
  uint16_t index = 0;
  uint16_t total = 0;
  uint16_t payloadLength = 0;
  std::vector<uint8_t> payload;
  bool hasTrailer = false;
  uint32_t sendTime = 0;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a byte of 0x80 or more shifted left by 24 would not fit a
// signed int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

Parsed Parse(const std::vector<uint8_t>& d) {
  Parsed out;
  out.length = d.size();
  if (d.size() < 22) return out;
  std::memcpy(out.magic, d.data(), 4);
  out.type = d[4];
  out.flags = d[5];
  out.frameNumber = Le16(&d[6]);
  out.sequence = Le32(&d[8]);
  out.pts = Le32(&d[12]);
  out.index = Le16(&d[16]);
  out.total = Le16(&d[18]);
  out.payloadLength = Le16(&d[20]);
  // Limits the copy to the bytes that arrived, so a payloadLength larger than the datagram cannot
  // read past its end.
  const size_t end = std::min(d.size(), size_t{22} + out.payloadLength);
  out.payload.assign(d.begin() + 22, d.begin() + static_cast<std::ptrdiff_t>(end));
  // The trailer is recognised by size alone: a 146-byte datagram with payloadLength 120 has 146 -
  // 22 - 120 = 4 bytes left, so they are the send time.
  if (d.size() == 22u + out.payloadLength + 4u) {
    out.hasTrailer = true;
    out.sendTime = Le32(&d[22 + out.payloadLength]);
  }
  return out;
}

// Steps of 7 make each read distinct, so a skipped or repeated read shows in the trailers. It is
// atomic because contexts holding this clock are used from several threads.
std::atomic<uint32_t> gFakeClock{1000};
uint32_t FakeClock() { return gFakeClock.fetch_add(7); }
int FailingEncode(cm256_encoder_params, cm256_block*, void*) { return -1; }

FragmentContext TestContext(bool ready = true) {
  FragmentContext context;
  context.cm256Ready = ready;
  context.encode = &cm256_encode;
  context.sendClockMicros = &FakeClock;
  return context;
}

std::vector<uint8_t> Frame(size_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> frame(length);
  for (auto& byte : frame) byte = static_cast<uint8_t>(rng());
  return frame;
}

// Copies each datagram as it arrives, so checks can run after the send returns. The sink holds a
// pointer to this object, which must stay in place while the sink is in use.
struct Capture {
  std::vector<std::vector<uint8_t>> datagrams;
  PacketSink Sink() {
    return
        [this](const uint8_t* data, size_t length) { datagrams.emplace_back(data, data + length); };
  }
};

TEST(MediaPacket, HeaderBytesFollowTheLayout) {
  uint8_t out[22];
  // The bytes within each wide field differ, so a wrong byte order shows: 0x1234 must come out as
  // 34 12.
  WritePacketHeader(out, PacketType::Video, 0x07, 0x1234, 0x89ABCDEF, 0x01020304, 5, 9, 0x05A0);
  const uint8_t expected[22] = {'G',  'W',  'V',  0x02, 0x01, 0x07, 0x34, 0x12, 0xEF, 0xCD, 0xAB,
                                0x89, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x09, 0x00, 0xA0, 0x05};
  EXPECT_EQ(0, std::memcmp(out, expected, 22));
  WritePacketHeader(out, PacketType::Audio, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[4], 2);
}

// Expected shapes written from the wire description, one row per case.
struct ShapeCase {
  const char* name;
  PacketType type;
  bool keyframe;
  size_t length;
  // 0 or anything over 1440 is expected to act as 1440.
  size_t maxPayload;
  uint8_t parity;
  bool sendTime;
  std::vector<size_t> sizes;     // every datagram's length, in order
  std::vector<size_t> payloads;  // payloadLength of every datagram
  // Bit 0 marks a keyframe, bit 1 a send-time trailer, and the upper six bits hold the parity
  // count: 0x07 is 1 << 2 with both low bits set.
  uint8_t dataFlags;
  // Like dataFlags but without the trailer bit, as parity fragments carry no send time; 0 in rows
  // without parity.
  uint8_t parityFlags;
  uint16_t total;
  uint16_t lastFragmentLength;  // in parity payloads
};

std::vector<size_t> Repeat(size_t value, size_t count) { return std::vector<size_t>(count, value); }
std::vector<size_t> Join(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MediaPacket, FragmentShapesTable) {
  // First row worked out: 3000 bytes make fragments of 1440, 1440 and 120. With 22 bytes of header
  // and 4 of trailer they are 1466, 1466 and 146 long. The parity payload is a 2-byte length plus
  // a 1440-byte block, 1442 in all, and its header brings it to 1464. Data and parity together
  // stop at 256, the cm256 limit, so 200 fragments asking for 63 get 56.
  const ShapeCase cases[] = {
      {"keyframe 3000 C1440 P1 trailer",
       PacketType::Video,
       true,
       3000,
       1440,
       1,
       true,
       {1466, 1466, 146, 1464},
       {1440, 1440, 120, 1442},
       0x07,
       0x05,
       4,
       120},
      {"exact multiple C1440 P2",
       PacketType::Video,
       false,
       2880,
       1440,
       2,
       false,
       {1462, 1462, 1464, 1464},
       {1440, 1440, 1442, 1442},
       0x08,
       0x08,
       4,
       1440},
      {"maxPayload 0 means 1440",
       PacketType::Video,
       false,
       1441,
       0,
       0,
       false,
       {1462, 23},
       {1440, 1},
       0x00,
       0,
       2,
       0},
      {"maxPayload 1441 means 1440",
       PacketType::Video,
       true,
       1441,
       1441,
       0,
       true,
       {1466, 27},
       {1440, 1},
       0x03,
       0,
       2,
       0},
      {"C1200 P1 trailer",
       PacketType::Video,
       false,
       2500,
       1200,
       1,
       true,
       {1226, 1226, 126, 1224},
       {1200, 1200, 100, 1202},
       0x06,
       0x04,
       4,
       100},
      {"C1 P2",
       PacketType::Video,
       false,
       3,
       1,
       2,
       false,
       {23, 23, 23, 25, 25},
       {1, 1, 1, 3, 3},
       0x08,
       0x08,
       5,
       1},
      {"256 data fragments get no parity", PacketType::Video, true, 256, 1, 5, false,
       Repeat(23, 256), Repeat(1, 256), 0x01, 0, 256, 0},
      {"parity clamped to 256 blocks", PacketType::Video, false, 200, 1, 63, false,
       Join(Repeat(23, 200), Repeat(25, 56)), Join(Repeat(1, 200), Repeat(3, 56)), 56 << 2, 56 << 2,
       256, 1},
      {"parity clamped to six bits", PacketType::Video, true, 10, 1, 200, false,
       Join(Repeat(23, 10), Repeat(25, 63)), Join(Repeat(1, 10), Repeat(3, 63)), 0xFD, 0xFD, 73, 1},
      {"audio block",
       PacketType::Audio,
       false,
       1500,
       1440,
       0,
       false,
       {1462, 82},
       {1440, 60},
       0x00,
       0,
       2,
       0},
  };
  const FragmentContext context = TestContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = Frame(c.length, 42);
    Capture capture;
    // Four datagrams take FFFFFFFE, FFFFFFFF, 0 and 1 and leave the counter at 2; the unsigned
    // sums below wrap the same way.
    uint32_t sequence = 0xFFFFFFFE;  // wraps inside the frame
    const uint32_t startSequence = sequence;
    const uint32_t clockBefore = gFakeClock.load();
    ASSERT_TRUE(FragmentAndSend(context, c.type, c.keyframe, c.parity, 0xBEEF, sequence, 0xCAFEF00D,
                                frame.data(), frame.size(), c.maxPayload, capture.Sink(),
                                c.sendTime));
    ASSERT_EQ(capture.datagrams.size(), c.sizes.size());
    EXPECT_EQ(FragmentCount(context, c.length, c.maxPayload, c.parity), c.sizes.size());
    EXPECT_EQ(sequence, startSequence + static_cast<uint32_t>(c.sizes.size()));

    const size_t parityCount = c.dataFlags >> 2;
    const size_t dataCount = c.total - parityCount;
    const size_t fragmentSize = (c.maxPayload >= 1 && c.maxPayload <= 1440) ? c.maxPayload : 1440;
    // Starts one step behind, so the first trailer is expected to hold clockBefore itself: the
    // fake clock returns its value before adding 7.
    uint32_t lastSendTime = clockBefore - 7;
    for (size_t i = 0; i < capture.datagrams.size(); ++i) {
      SCOPED_TRACE(i);
      const Parsed p = Parse(capture.datagrams[i]);
      const bool isParity = i >= dataCount;
      EXPECT_EQ(p.length, c.sizes[i]);
      EXPECT_EQ(0, std::memcmp(p.magic, "GWV\x02", 4));
      EXPECT_EQ(p.type, static_cast<uint8_t>(c.type));
      EXPECT_EQ(p.flags, isParity ? c.parityFlags : c.dataFlags);
      EXPECT_EQ(p.frameNumber, 0xBEEF);
      EXPECT_EQ(p.sequence, startSequence + static_cast<uint32_t>(i));
      EXPECT_EQ(p.pts, 0xCAFEF00Du);
      EXPECT_EQ(p.index, i);
      EXPECT_EQ(p.total, c.total);
      EXPECT_EQ(p.payloadLength, c.payloads[i]);
      EXPECT_EQ(size_t(p.total) - (p.flags >> 2), dataCount);  // how the phone finds D
      if (!isParity) {
        ASSERT_EQ(0,
                  std::memcmp(p.payload.data(), frame.data() + i * fragmentSize, p.payloadLength));
        EXPECT_EQ(p.hasTrailer, c.sendTime);
        if (c.sendTime) {
          EXPECT_EQ(p.sendTime, lastSendTime + 7) << "clock read once per datagram";
          lastSendTime = p.sendTime;
        }
      } else {
        EXPECT_FALSE(p.hasTrailer);
        // A receiver that lost the last data fragment cannot tell its true length from the padded
        // block, so parity payloads start with it.
        EXPECT_EQ(Le16(p.payload.data()), c.lastFragmentLength);
      }
    }
  }
}

TEST(MediaPacket, FailuresEmitNothingAndKeepTheSequence) {
  const FragmentContext context = TestContext();
  const auto frame = Frame(65536, 1);
  // The total is a 16-bit field, so 65536 fragments cannot be announced; the send must refuse
  // before the first datagram goes out.
  struct Case {
    const char* name;
    size_t length;
    size_t maxPayload;
    uint8_t parity;
    bool emptySink;
  } cases[] = {
      {"empty frame", 0, 1440, 2, false},
      {"65536 fragments", 65536, 1, 0, false},
      {"65536 fragments with a parity request", 65536, 1, 9, false},
      {"empty sink", 100, 1440, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    uint32_t sequence = 77;
    EXPECT_FALSE(FragmentAndSend(context, PacketType::Video, true, c.parity, 1, sequence, 0,
                                 frame.data(), c.length, c.maxPayload,
                                 c.emptySink ? PacketSink{} : capture.Sink(), true));
    EXPECT_TRUE(capture.datagrams.empty());
    EXPECT_EQ(sequence, 77u);
    // FragmentCount takes no sink, so the empty-sink row would give a non-zero count here.
    if (!c.emptySink) {
      EXPECT_EQ(FragmentCount(context, c.length, c.maxPayload, c.parity), 0u);
    }
  }
  // The largest frame that fits: 65535 one-byte fragments.
  size_t count = 0;
  uint32_t sequence = 0;
  EXPECT_TRUE(FragmentAndSend(
      context, PacketType::Video, false, 0, 1, sequence, 0, frame.data(), 65535, 1,
      [&](const uint8_t*, size_t) { ++count; }, false));
  EXPECT_EQ(count, 65535u);
  EXPECT_EQ(sequence, 65535u);
}

TEST(MediaPacket, WithoutCm256DataFragmentsStillAnnounceTheParityCount) {
  const FragmentContext context = TestContext(false);
  const auto frame = Frame(3000, 5);
  Capture capture;
  uint32_t sequence = 10;
  ASSERT_TRUE(FragmentAndSend(context, PacketType::Video, false, 3, 9, sequence, 0, frame.data(),
                              frame.size(), 1440, capture.Sink(), false));
  ASSERT_EQ(capture.datagrams.size(), 3u);
  EXPECT_EQ(FragmentCount(context, frame.size(), 1440, 3), 3u);
  EXPECT_EQ(sequence, 13u);
  for (const auto& datagram : capture.datagrams) {
    const Parsed p = Parse(datagram);
    // 3 << 2 is 12: the headers announce three parity fragments and a total of 3 + 3 = 6, although
    // three datagrams go out. The sequence counts datagrams sent, hence 10 to 13.
    EXPECT_EQ(p.flags, 3 << 2);
    EXPECT_EQ(p.total, 6);
  }
}

TEST(MediaPacket, FailedParityEncodeSendsNoParity) {
  FragmentContext context = TestContext();
  context.encode = &FailingEncode;
  const auto frame = Frame(3000, 6);
  Capture capture;
  uint32_t sequence = 0;
  ASSERT_TRUE(FragmentAndSend(context, PacketType::Video, true, 2, 9, sequence, 0, frame.data(),
                              frame.size(), 1440, capture.Sink(), true));
  ASSERT_EQ(capture.datagrams.size(), 3u);
  EXPECT_EQ(sequence, 3u);
  for (const auto& datagram : capture.datagrams) {
    const Parsed p = Parse(datagram);
    // The encode result must be known before the first datagram goes out, as the data headers
    // already leave the parity count at zero.
    EXPECT_EQ(p.flags, 0x03) << "no parity count after a failed encode";
    EXPECT_EQ(p.total, 3);
    EXPECT_LT(p.index, 3);
  }
}

// Rebuilds a frame from what arrived, as the phone does: data fragments by index, parity
// fragments as cm256 recovery blocks, the last fragment's length from a parity payload.
std::vector<uint8_t> Reassemble(const std::vector<Parsed>& arrived, bool& ok) {
  ok = false;
  if (arrived.empty()) return {};
  const size_t total = arrived[0].total;
  const size_t p = arrived[0].flags >> 2;
  const size_t d = total - p;
  // Block size, from a parity payload less its 2-byte length or from a data fragment other than
  // the last, which may be short. With neither it stays 0 and rebuilding stops.
  size_t c = 0;
  for (const auto& a : arrived) {
    if (a.index >= d)
      c = a.payloadLength - 2;
    else if (size_t{a.index} + 1 < d)
      c = a.payloadLength;
  }
  if (c == 0) return {};
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<cm256_block> table;
  // Found even if the last data fragment is lost, because the d collected blocks then include at
  // least one parity fragment.
  size_t lastLength = 0;
  std::vector<bool> haveData(d, false);
  for (const auto& a : arrived) {
    // Any d distinct blocks, data or parity, are enough for cm256, and the decoder takes exactly
    // that many.
    if (table.size() == d) break;
    // Zero-filled to full size, because the parity was worked out over the short last fragment
    // padded with zeros.
    std::vector<uint8_t> block(c, 0);
    if (a.index < d) {
      std::memcpy(block.data(), a.payload.data(), a.payloadLength);
      haveData[a.index] = true;
      if (size_t{a.index} + 1 == d) lastLength = a.payloadLength;
    } else {
      lastLength = Le16(a.payload.data());
      std::memcpy(block.data(), a.payload.data() + 2, c);
    }
    blocks.push_back(std::move(block));
    table.push_back({nullptr, static_cast<unsigned char>(a.index)});
  }
  if (table.size() < d) return {};
  for (size_t i = 0; i < table.size(); ++i) table[i].Block = blocks[i].data();
  bool missing = false;
  for (bool have : haveData) missing |= !have;
  // Decoding works in place: a parity block turns into a missing data block and its Index changes
  // to that fragment's, so the copy below can place blocks by Index whatever their order in the
  // table.
  if (missing && cm256_decode({int(d), int(p), int(c)}, table.data()) != 0) return {};
  std::vector<uint8_t> frame((d - 1) * c + lastLength);
  for (const auto& entry : table) {
    const size_t bytes = entry.Index + 1u == d ? lastLength : c;
    std::memcpy(frame.data() + entry.Index * c, entry.Block, bytes);
  }
  ok = true;
  return frame;
}

TEST(MediaPacket, LostDataFragmentsAreRebuiltFromParity) {
  struct Case {
    size_t length, maxPayload;
    uint8_t parity;
  } cases[] = {{3000, 1440, 1},  {2880, 1440, 2}, {200000, 1440, 28},
               {20000, 1200, 4}, {100, 1440, 3},  {30000, 1440, 63}};
  const FragmentContext context = TestContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto frame = Frame(c.length, static_cast<uint32_t>(c.length));
    Capture capture;
    uint32_t sequence = 0;
    ASSERT_TRUE(FragmentAndSend(context, PacketType::Video, true, c.parity, 3, sequence, 0,
                                frame.data(), frame.size(), c.maxPayload, capture.Sink(), true));
    std::vector<Parsed> all;
    for (const auto& datagram : capture.datagrams) all.push_back(Parse(datagram));
    const size_t p = all[0].flags >> 2;
    const size_t d = all[0].total - p;
    // The lines below use all[d] as the first parity fragment, so the test must stop here if
    // parity was left out.
    ASSERT_EQ(p, c.parity);

    // Recovery block 0 is the XOR of the zero-padded data fragments.
    const size_t fragmentSize = all[d].payloadLength - 2;
    std::vector<uint8_t> xorBlock(fragmentSize, 0);
    for (size_t i = 0; i < d; ++i)
      for (size_t b = 0; b < all[i].payloadLength; ++b) xorBlock[b] ^= all[i].payload[b];
    EXPECT_EQ(0, std::memcmp(xorBlock.data(), all[d].payload.data() + 2, fragmentSize));

    // Loss patterns: none, the first, the last, P spread over the frame, the first P.
    std::vector<std::vector<size_t>> patterns = {{}, {0}, {d - 1}};
    std::vector<size_t> spread, front;
    // No more than d can be lost: 30000 bytes give d = 21 with p = 63, so both patterns drop all
    // the data and the frame comes from parity alone.
    for (size_t k = 0; k < std::min(p, d); ++k) {
      // 200000 bytes give d = 139 and p = 28, so the losses fall at 0, 4, 9, 14 and so on.
      spread.push_back((k * d) / std::min(p, d));
      front.push_back(k);
    }
    patterns.push_back(spread);
    patterns.push_back(front);
    for (const auto& lost : patterns) {
      std::vector<Parsed> arrived;
      for (const auto& datagram : all) {
        if (std::find(lost.begin(), lost.end(), datagram.index) == lost.end())
          arrived.push_back(datagram);
      }
      bool ok = false;
      const auto rebuilt = Reassemble(arrived, ok);
      ASSERT_TRUE(ok) << "lost " << lost.size();
      ASSERT_EQ(rebuilt, frame) << "lost " << lost.size();
    }
  }
}

TEST(MediaPacket, FragmentsConcurrentlyOnSeveralThreads) {
  const FragmentContext context = TestContext();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is copied because the loop changes it while threads run; failures go to an atomic counter
    // that is checked after the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        const auto frame = Frame(5000 + 1700 * static_cast<size_t>(t) + round, t * 100 + round);
        Capture capture;
        uint32_t sequence = 0;
        if (!FragmentAndSend(context, PacketType::Video, false, 2, 0, sequence, 0, frame.data(),
                             frame.size(), 1440, capture.Sink(), false)) {
          failures.fetch_add(1);
          continue;
        }
        std::vector<Parsed> arrived;
        // Skipping fragment 0 forces a decode in each round, so cm256 itself runs on several
        // threads at once.
        for (size_t i = 1; i < capture.datagrams.size(); ++i)
          arrived.push_back(Parse(capture.datagrams[i]));
        bool ok = false;
        if (Reassemble(arrived, ok) != frame || !ok) failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(MediaPacket, ProcessContextUsesCm256AndTheSteadyClock) {
  ASSERT_TRUE(kCm256Ready);
  const auto frame = Frame(2000, 9);
  Capture capture;
  uint32_t sequence = 0;
  // Cut to 32 bits like the trailer, so it wraps about every 71.6 minutes.
  const auto micros = [] {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  const uint32_t before = micros();
  ASSERT_TRUE(FragmentAndSend(PacketType::Video, true, 1, 0, sequence, 0, frame.data(),
                              frame.size(), 1440, capture.Sink(), true));
  const uint32_t after = micros();
  ASSERT_EQ(capture.datagrams.size(), 3u);
  EXPECT_EQ(FragmentCount(frame.size(), 1440, 1), 3u);
  const Parsed first = Parse(capture.datagrams[0]);
  ASSERT_TRUE(first.hasTrailer);
  // Across a wrap, before = 0xFFFFFFF0, sendTime = 0x10 and after = 0x20 give 0x20 <= 0x30, where
  // comparing the raw values would fail.
  EXPECT_LE(first.sendTime - before, after - before);  // modular: before <= sendTime <= after
}

}  // namespace
}  // namespace Glasswing
