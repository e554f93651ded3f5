/*
 * Checks the announcement builders byte for byte against expected messages written by hand. Small
 * helpers turn arrays, strings and pieces into one byte vector type, so that a failed comparison
 * covers the whole message. Engine lists are also read back by a separate parser, which catches a
 * length or count that disagrees with the entries. The limits are tested from both sides, with
 * input that just fits and input one byte too long.
 */
#include "transmit/AnnouncementPayloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Glasswing {
namespace {

using Bytes = std::vector<uint8_t>;
using Engine = IHardwareEncoder::EngineInfo;

// Arrays of different sizes are different types; as vectors they fit in one table of cases and
// compare with the golden bytes.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Golden bytes written out from the layouts (the float32 values checked with Python's struct).
TEST(AnnouncementPayloadsTest, FixedPayloadsMatchTheirLayouts) {
  struct Case {
    const char* what;
    Bytes built;
    Bytes golden;
  };
  // Integers are little-endian: 1920 is 0x0780 and goes out as 80 07, and 340000 is 0x00053020,
  // sent as 20 30 05 00. In the source message the rate is a float32: 24 is 0x41C00000, sent as 00
  // 00 C0 41.
  const Case cases[] = {
      {"stream info 1080p60 cap 340000",
       ToBytes(BuildStreamInfo(1920, 1080, 60, 340000)),
       {0x80, 0x07, 0x38, 0x04, 0x3C, 0x00, 0x20, 0x30, 0x05, 0x00}},
      {"stream info caps every u16 field",
       ToBytes(BuildStreamInfo(70000, 65536, 65535, 0xFFFFFFFF)),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"stream info with a negative value",
       ToBytes(BuildStreamInfo(-1, 2, 3, 4)),
       {0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00}},
      {"source changed 2160p24",
       ToBytes(BuildSourceChanged(3840, 2160, 24)),
       {0x00, 0x0F, 0x70, 0x08, 0x00, 0x00, 0xC0, 0x41}},
      {"source changed 1080p30",
       ToBytes(BuildSourceChanged(1920, 1080, 30)),
       {0x80, 0x07, 0x38, 0x04, 0x00, 0x00, 0xF0, 0x41}},
      {"source changed caps the size, not the rate",
       ToBytes(BuildSourceChanged(100000, 7, 240)),
       {0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x70, 0x43}},
      {"host platform macOS, other processor",
       ToBytes(BuildHostPlatform(kHostOsMacOS, kProcessorOther)),
       {0x00, 0x01}},
      {"host platform macOS, arm64",
       ToBytes(BuildHostPlatform(kHostOsMacOS, kProcessorArm64)),
       {0x00, 0x00}},
      {"audio on", ToBytes(BuildAudioState(true)), {0x01}},
      {"audio off", ToBytes(BuildAudioState(false)), {0x00}},
      {"ack of SetEncoderEngine", ToBytes(BuildControlAck(0x13)), {0x13}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.built, c.golden) << c.what;
  }
}

// The first byte counts the text bytes that follow, so a text of 250 characters becomes 1 + 200 =
// 201 bytes.
TEST(AnnouncementPayloadsTest, EncoderInfoIsCountedAndCutTo200Bytes) {
  EXPECT_EQ(BuildEncoderInfo("HEVC 1920x1080"), Concat({{14}, Text("HEVC 1920x1080")}));
  EXPECT_EQ(BuildEncoderInfo(""), Bytes{0});
  EXPECT_EQ(BuildEncoderInfo("Switching encoder..."), Concat({{20}, Text("Switching encoder...")}));

  std::string longText;
  // The running alphabet shows where the cut was made; one repeated letter would show only the
  // length.
  for (int i = 0; i < 250; ++i) longText.push_back(static_cast<char>('a' + i % 26));
  const Bytes built = BuildEncoderInfo(longText);
  ASSERT_EQ(built.size(), 201u);
  EXPECT_EQ(built[0], 200);
  EXPECT_EQ(Bytes(built.begin() + 1, built.end()), Text(longText.substr(0, 200)));
  EXPECT_EQ(EncoderInfoText(longText), longText.substr(0, 200));
}

// The length byte does not count itself: one count byte, two strings of 1 + 12 and an empty one of
// 1 make 28, and the whole message is 29.
TEST(AnnouncementPayloadsTest, ThePlatformsOneEngineMakesA29ByteMessage) {
  const Bytes golden = Concat({{28, 1, 12}, Text("videotoolbox"), {12}, Text("VideoToolbox"), {0}});
  const EngineListPayload fromList = BuildEncoderEngineList({{"videotoolbox", "VideoToolbox", ""}});
  EXPECT_EQ(fromList.payload, golden);
  EXPECT_EQ(fromList.entries, 1u);
  EXPECT_EQ(fromList.fullListBytes, 28u);
  EXPECT_FALSE(fromList.truncated());
  EXPECT_EQ(BuildEncoderEngineList(IHardwareEncoder::EnumerateEngines()).payload, golden);
  EXPECT_EQ(golden.size(), 29u);
}

TEST(AnnouncementPayloadsTest, NoEnginesIsAListWithCountZero) {
  const EngineListPayload list = BuildEncoderEngineList({});
  EXPECT_EQ(list.payload, (Bytes{1, 0}));
  EXPECT_EQ(list.entries, 0u);
}

// Reads a list the way the phone does: count entries of three counted strings, and the list must
// end exactly where its length says.
struct ParsedList {
  // Stays false on every early return; engines then holds just the entries read before the data
  // broke off.
  bool wellFormed = false;
  std::vector<Engine> engines;
};
ParsedList ParseLikeThePhone(const Bytes& payload) {
  ParsedList parsed;
  // The empty test comes first because payload[0] is read next. Adding 1u makes the sum an
  // unsigned int, so a length of 255 gives 256 and does not wrap. At least two bytes are needed to
  // read the count.
  if (payload.empty() || payload[0] + 1u != payload.size() || payload.size() < 2) return parsed;
  const size_t end = payload.size();
  size_t at = 2;
  for (int i = 0; i < payload[1]; ++i) {
    std::string fields[3];
    for (std::string& field : fields) {
      // The position is tested before its length byte is read, then the string must end within the
      // payload.
      if (at >= end || at + 1 + payload[at] > end) return parsed;
      field.assign(payload.begin() + static_cast<long>(at) + 1,
                   payload.begin() + static_cast<long>(at) + 1 + payload[at]);
      at += 1 + payload[at];
    }
    parsed.engines.push_back({fields[0], fields[1], fields[2]});
  }
  // Bytes left over after the last counted entry make the list malformed.
  parsed.wellFormed = at == end;
  return parsed;
}

// Too long a list is cut between entries, never inside one, and its count says what is left.
TEST(AnnouncementPayloadsTest, ALongListKeepsWholeEntriesWithAMatchingCount) {
  struct Case {
    const char* what;
    std::vector<Engine> engines;
    size_t keptEntries;
    bool truncated;
  };
  const std::string twenty(20, 'x');
  // Each entry is 21 + 19 + 0 characters and three length bytes. Five entries give 1 + 215 = 216;
  // a sixth would give 259.
  std::vector<Engine> ten;  // 43 bytes per entry: 1 + 43k <= 255 holds up to k = 5
  for (int i = 0; i < 10; ++i)
    ten.push_back({twenty + std::to_string(i % 10), twenty.substr(1), ""});
  // Each entry is 124 + 3 = 127 bytes, so the list is 1 + 127 + 127 = 255. One more character in
  // the second id makes 256, and that entry is dropped.
  const std::vector<Engine> exactly255 = {{std::string(124, 'a'), "", ""},
                                          {std::string(124, 'b'), "", ""}};
  const std::vector<Engine> oneOver = {{std::string(124, 'a'), "", ""},
                                       {std::string(125, 'b'), "", ""}};
  // The small second entry would fit alone, but it must not be taken once the first has been
  // refused.
  const std::vector<Engine> hugeFirst = {{std::string(300, 'h'), "big", "d"}, {"small", "S", ""}};
  // 84 entries give 1 + 252 = 253 bytes; 85 would give 256.
  const std::vector<Engine> tiny(100, Engine{"", "", ""});  // 3 bytes each: 84 fit

  const Case cases[] = {
      {"ten 43-byte entries", ten, 5, true},
      {"two entries filling exactly 255 bytes", exactly255, 2, false},
      {"one byte over", oneOver, 1, true},
      {"a first entry that cannot fit stops the list", hugeFirst, 0, true},
      {"a hundred empty entries", tiny, 84, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EngineListPayload list = BuildEncoderEngineList(c.engines);
    EXPECT_EQ(list.entries, c.keptEntries);
    EXPECT_EQ(list.truncated(), c.truncated);
    // A list of at most 255 bytes plus its own length byte.
    EXPECT_LE(list.payload.size(), 256u);
    const ParsedList parsed = ParseLikeThePhone(list.payload);
    ASSERT_TRUE(parsed.wellFormed);
    ASSERT_EQ(parsed.engines.size(), c.keptEntries);
    for (size_t i = 0; i < c.keptEntries; ++i) {
      EXPECT_EQ(parsed.engines[i].id, c.engines[i].id.substr(0, 255));
      EXPECT_EQ(parsed.engines[i].displayName, c.engines[i].displayName);
      EXPECT_EQ(parsed.engines[i].detail, c.engines[i].detail);
    }
  }
}

TEST(AnnouncementPayloadsTest, EachEngineStringIsCutTo255Bytes) {
  // 255 + 1 + 0 + 1 + 0 = 258 bytes of entry: over the list limit, so nothing is kept, but the size
  // the list would have had counts the cut string, not the whole one.
  const EngineListPayload list = BuildEncoderEngineList({{std::string(400, 'i'), "", ""}});
  // The leading 1 is the list's count byte, so the sum is 259; the uncut string would give 404.
  EXPECT_EQ(list.fullListBytes, 1u + 1 + 255 + 1 + 1);
  EXPECT_EQ(list.payload, (Bytes{1, 0}));
}

}  // namespace
}  // namespace Glasswing
