// The payloads the hub reads and builds: counted lengths, the latency pong and measurement, the
// screen-sync probe and reply, the update reply.
#include "transmit/HubPayloads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encode/OutputLatency.h"

namespace Glasswing {
namespace {

using namespace HubPayloads;

// A payload in a heap block of exactly its size, so that a read past it is an ASan error.
struct Exact {
  // An empty vector still gives a non-null pointer, to a block of zero bytes, so tests that want a
  // null payload must pass nullptr themselves.
  explicit Exact(const std::vector<uint8_t>& bytes)
      : size(bytes.size()), data(std::make_unique<uint8_t[]>(bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Puts lengthByte in front of text without checking that they agree, so a test can claim more or
// fewer bytes than it supplies.
std::vector<uint8_t> Counted(uint8_t lengthByte, const std::string& text) {
  std::vector<uint8_t> b(text.size() + 1, lengthByte);
  std::copy(text.begin(), text.end(), b.begin() + 1);
  return b;
}

// The count is the smaller of the length byte and the bytes that follow it: {255, 'a'} gives 1,
// and {2, 'a', 'b', 'c'} gives 2. A lone length byte gives 0, and so does a null pointer with size
// 0.
TEST(HubPayloadsTest, CountedBytesNeverPassWhatArrived) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t m;
  };
  const Case cases[] = {
      {{}, 0},         {{5}, 0},      {{3, 'a', 'b', 'c'}, 3}, {{2, 'a', 'b', 'c'}, 2},
      {{255, 'a'}, 1}, {{0, 'a'}, 0},
  };
  for (const Case& c : cases) {
    Exact e(c.bytes);
    EXPECT_EQ(CountedBytes(c.bytes.empty() ? nullptr : e.data.get(), e.size), c.m)
        << "bytes " << c.bytes.size();
  }
}

TEST(HubPayloadsTest, PongIsTheCookieAndBothTimesLittleEndian) {
  const uint8_t cookie[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  const Pong pong = BuildLatencyPong(cookie, 0x0102030405060708ull, 0x1112131415161718ull);
  // The leading 25 counts what follows it: the kind byte 2, eight cookie bytes and two eight-byte
  // times, 26 bytes in all. The cookie keeps its order; only the times are written lowest byte
  // first.
  const Pong expected = {25,   2,    0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                         0xA8, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                         0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
  EXPECT_EQ(pong, expected);
}

TEST(HubPayloadsTest, MeasurementNeedsItsKindAndFiveValues) {
  // Edge 1080, fps 29.97, 95 ms, 40 samples, spread 7.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool read;
  };
  // After the length and the kind 3 come five 16-bit values, low byte first: 0x38, 0x04 is 0x0438
  // = 1080, and 0xB5, 0x0B is 0x0BB5 = 2997, the rate in hundredths.
  const std::vector<uint8_t> eleven = {11, 3, 0x38, 0x04, 0xB5, 0x0B, 95, 0, 40, 0, 7, 0};
  std::vector<uint8_t> ten = eleven;
  // All twelve bytes are still present here, but a count of ten leaves out the last byte of the
  // spread, so the length byte alone must cause the refusal.
  ten[0] = 10;
  std::vector<uint8_t> shortOfBytes = eleven;
  shortOfBytes.resize(shortOfBytes.size() - 1);  // length byte 11, ten bytes present
  std::vector<uint8_t> otherKind = eleven;
  otherKind[1] = 1;
  // A longer payload is accepted and its extra 0xEE ignored, so fields can be appended without
  // breaking this reader.
  const std::vector<uint8_t> longer = {12, 3, 0x38, 0x04, 0xB5, 0x0B, 95, 0, 40, 0, 7, 0, 0xEE};
  const Case cases[] = {
      {"length byte 11", eleven, true},
      {"length byte 10", ten, false},
      {"ten bytes arrived", shortOfBytes, false},
      {"kind 1", otherKind, false},
      {"a byte more", longer, true},
  };
  for (const Case& c : cases) {
    Exact e(c.bytes);
    const auto m = ReadLatencyMeasurement(e.data.get(), e.size);
    ASSERT_EQ(m.has_value(), c.read) << c.name;
    if (!m) continue;
    EXPECT_EQ(m->shortEdge, 1080);
    EXPECT_EQ(m->fpsX100, 2997);
    EXPECT_EQ(m->ms, 95);
    EXPECT_EQ(m->samples, 40);
    EXPECT_EQ(m->spread, 7);
  }
}

TEST(HubPayloadsTest, VerdictTexts) {
  EXPECT_STREQ(MeasurementVerdictText(OutputLatency::kStoredAndSaved),
               "applies at next sequence open");
  EXPECT_STREQ(MeasurementVerdictText(OutputLatency::kStoredNotSaved),
               "applies at next sequence open, NOT saved to disk");
  // A verdict outside the known results must read as a rejection, not as a stored measurement.
  for (int verdict : {OutputLatency::kRejected, 3, -1}) {
    EXPECT_STREQ(MeasurementVerdictText(verdict), "rejected") << verdict;
  }
}

TEST(HubPayloadsTest, ScreenSyncProbeIsReadAsItsPatternReadsIt) {
  struct Case {
    std::string text;
    bool parsed;
    uint32_t n;
    uint64_t p1;
  };
  // Numbers must be plain digits that fit their type: 4294967295 is the largest n and one more
  // refuses the whole probe instead of wrapping. Text after the last digit is ignored, but nothing
  // may come before the opening word, not even a blank.
  const Case cases[] = {
      {"screen-sync n=3 p1=5", true, 3, 5},
      {"screen-sync n=3 p1=5 and whatever follows", true, 3, 5},
      {"screen-sync n=3 p1=5x", true, 3, 5},
      {"screen-syncn=3p1=5", true, 3, 5},  // a blank of the pattern matches no blank too
      {"screen-sync \t n= 3   p1=\n7", true, 3, 7},
      {"screen-sync n=4294967295 p1=18446744073709551615", true, 4294967295u,
       18446744073709551615ull},
      {"screen-sync n=4294967296 p1=5", false, 0, 0},
      {"screen-sync n=1 p1=18446744073709551616", false, 0, 0},
      {"screen-sync n=-3 p1=5", false, 0, 0},
      {"screen-sync n=+3 p1=5", false, 0, 0},
      {"screen-sync n=3", false, 0, 0},
      {"screen-sync n=3 p1=", false, 0, 0},
      {" screen-sync n=3 p1=5", false, 0, 0},
      {"Screen-sync n=3 p1=5", false, 0, 0},
      {"screen-sync n=x p1=5", false, 0, 0},
      {std::string("screen-sync n=3\0 p1=5", 21), false, 0, 0},  // the text ends at a NUL
      {"FIXTEST P1.1", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Counted(static_cast<uint8_t>(c.text.size()), c.text);
    Exact e(bytes);
    const auto probe = ParseScreenSync(e.data.get(), e.size);
    ASSERT_EQ(probe.has_value(), c.parsed) << c.text;
    // The zeros in the refused rows are placeholders and are not compared.
    if (!probe) continue;
    EXPECT_EQ(probe->n, c.n) << c.text;
    EXPECT_EQ(probe->p1, c.p1) << c.text;
  }
}

TEST(HubPayloadsTest, ScreenSyncReadsOnlyTheBytesThatArrived) {
  // Length byte 255 with the text cut short: the text that is there is read, nothing past it.
  const std::string text = "screen-sync n=12 p1=345";
  // The count stops at the 23 characters present, although the length byte claims 255.
  Exact whole(Counted(255, text));
  const auto probe = ParseScreenSync(whole.data.get(), whole.size);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->n, 12u);
  EXPECT_EQ(probe->p1, 345u);
  // A length byte shorter than the text reads only what it counts.
  Exact counted(Counted(static_cast<uint8_t>(text.size() - 2), text));
  // The count of 21 ends the text at "p1=3". The digits 4 and 5 are still inside the heap block,
  // so ASan would not notice them being read; only the value 3 shows that the count was kept.
  const auto shorter = ParseScreenSync(counted.data.get(), counted.size);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->p1, 3u);
  Exact lone(Counted(255, ""));
  EXPECT_FALSE(ParseScreenSync(lone.data.get(), lone.size));
}

TEST(HubPayloadsTest, ScreenSyncReplyEchoesAndStampsBehindItsLength) {
  // The two arguments after the probe become h2 and h3. This text is 34 characters long, so the
  // first byte of the reply is 34.
  const std::string reply = BuildScreenSyncReply({3, 5}, 100, 101);
  const std::string text = "screen-sync n=3 p1=5 h2=100 h3=101";
  EXPECT_EQ(reply, std::string(1, static_cast<char>(text.size())) + text);

  // The largest values give the longest reply, 96 characters, which must fit both the limit and
  // the single length byte.
  const std::string widest = BuildScreenSyncReply({4294967295u, 18446744073709551615ull},
                                                  18446744073709551615ull, 18446744073709551615ull);
  ASSERT_FALSE(widest.empty());
  // char may be signed, so the length goes through uint8_t first; a value above 127 could
  // otherwise turn negative and then into a huge size_t.
  EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(widest[0])), widest.size() - 1);
  EXPECT_LE(widest.size() - 1, kScreenSyncReplyMax);
  const std::vector<uint8_t> bytes(widest.begin(), widest.end());
  Exact e(bytes);
  // The h2 and h3 fields count as trailing text here, so the probe parser accepts a reply as well.
  const auto back = ParseScreenSync(e.data.get(), e.size);
  ASSERT_TRUE(back) << "the reply begins with the probe's own pattern";
  EXPECT_EQ(back->n, 4294967295u);
}

TEST(HubPayloadsTest, UpdateReplyCarriesVersionAndAction) {
  // Two bytes with no length in front, unlike the pong: the version 1, then the action.
  EXPECT_EQ(BuildUpdateReply(kUpdatePanelShown), (std::array<uint8_t, 2>{1, 1}));
  EXPECT_EQ(BuildUpdateReply(kSetupWindowOpened), (std::array<uint8_t, 2>{1, 2}));
}

}  // namespace
}  // namespace Glasswing
