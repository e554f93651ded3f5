/*
 * Checks the bytes that BuildTxtRecord makes from a TxtRecord, and the cut that Utf8Prefix makes
 * in long text. StudioRecord gives the record tests a common starting point, which they alter
 * before encoding it. One test compares the raw bytes with a fixed dump; the other record tests
 * decode the result with ParseTxt and compare strings by position, so the order of the entries
 * counts too.
 */
#include "net/TxtRecord.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/Utf8Cut.h"

namespace Glasswing {
namespace {

// The strings of a DNS TXT record; fails the test on a malformed record.
std::vector<std::string> ParseTxt(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t len = bytes[at++];
    // EXPECT_LE only records the failure and lets the loop go on, so the break below is what keeps
    // the copy inside the buffer.
    EXPECT_LE(at + len, bytes.size()) << "entry runs past the record";
    if (at + len > bytes.size()) break;
    out.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), len);
    at += len;
  }
  return out;
}

// Reads two hex digits per byte. The i + 1 bound drops an odd last digit and gives an empty result
// for an empty string.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// nh, ts and vpn keep their defaults, which the golden test expects to produce no entries. The
// dash takes three bytes, so the name is 19 bytes and its entry, with "name=", is 24: the 0x18
// length byte in the golden dump.
IServiceAdvertiser::TxtRecord StudioRecord() {
  IServiceAdvertiser::TxtRecord txt;
  txt.id = "7f3c9a2e-1b4d-4c8e-9f00-0123456789ab";
  txt.name = "Studio \xE2\x80\x94 Premiere";
  txt.transmit = false;
  txt.pv = "0.3.2";
  return txt;
}

TEST(TxtRecord, FiveStringsForAPlainRecordMatchTheWireBytes) {
  // Length-prefixed strings written out independently (python3): ver=5, id=..., name=...,
  // transmit=0, pv=0.3.2.
  const std::vector<uint8_t> golden = FromHex(
      "057665723d352769643d37663363396132652d316234642d346338652d396630"
      "302d303132333435363738396162186e616d653d53747564696f20e280942050"
      "72656d696572650a7472616e736d69743d300870763d302e332e32");
  EXPECT_EQ(BuildTxtRecord(StudioRecord()), golden);
}

TEST(TxtRecord, OptionalEntriesFollowInOrder) {
  struct Case {
    const char* what;
    uint8_t nh;
    const char* ts;
    const char* vpn;
    std::vector<std::string> tail;  // entries after pv
  };
  const Case cases[] = {
      {"nh 0 and no VPN", 0, "", "", {}},
      {"nh 6", 6, "", "", {"nh=6"}},
      {"nh 255", 255, "", "", {"nh=255"}},
      {"nh 10, no leading zeros", 10, "", "", {"nh=10"}},
      {"ts only", 0, "100.99.0.1", "", {"ts=100.99.0.1"}},
      {"vpn only", 0, "", "10.8.0.6,10.147.17.9", {"vpn=10.8.0.6,10.147.17.9"}},
      {"everything", 8, "100.99.0.1", "10.8.0.6", {"nh=8", "ts=100.99.0.1", "vpn=10.8.0.6"}},
  };
  for (const Case& c : cases) {
    IServiceAdvertiser::TxtRecord txt = StudioRecord();
    txt.transmit = true;
    txt.nh = c.nh;
    txt.ts = c.ts;
    txt.vpn = c.vpn;
    // The five fixed entries come first and the tail holds what the case adds. An nh of 0 or an
    // empty ts or vpn must add no entry at all, not one with an empty value.
    std::vector<std::string> expected = {"ver=5", "id=" + txt.id, "name=" + txt.name, "transmit=1",
                                         "pv=0.3.2"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(ParseTxt(BuildTxtRecord(txt)), expected) << c.what;
  }
}

TEST(TxtRecord, NameIsCutTo200BytesNeverInsideACharacter) {
  struct Case {
    const char* what;
    std::string name;
    std::string expected;
  };
  const std::string ascii300(300, 'n');
  // 199 ASCII bytes, then a three-byte dash spanning bytes 199-201: the dash must go entirely.
  const std::string split = std::string(199, 'a') + "\xE2\x80\x94" + "tail";
  // 197 ASCII bytes, then the dash in bytes 197-199: it fits exactly.
  const std::string fits = std::string(197, 'a') + "\xE2\x80\x94" + "tail";
  const Case cases[] = {
      {"300 ASCII bytes", ascii300, ascii300.substr(0, 200)},
      {"exactly 200", std::string(200, 'x'), std::string(200, 'x')},
      {"character across the cut", split, std::string(199, 'a')},
      {"character ending at the cut", fits, std::string(197, 'a') + "\xE2\x80\x94"},
      {"empty name", "", ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> entries = ParseTxt(BuildTxtRecord([&] {
      IServiceAdvertiser::TxtRecord txt = StudioRecord();
      txt.name = c.name;
      return txt;
    }()));
    // Entry 2 is the name, after ver and id. ASSERT leaves the test on a shorter record, where the
    // index below would be out of range.
    ASSERT_GE(entries.size(), 3u) << c.what;
    EXPECT_EQ(entries[2], "name=" + c.expected) << c.what;
  }
}

TEST(TxtRecord, EntryLongerThan255BytesIsLeftOutAndTheRestKeepTheirOrder) {
  IServiceAdvertiser::TxtRecord txt = StudioRecord();
  txt.id = std::string(253, 'i');   // "id=" + 253 = 256 bytes
  txt.vpn = std::string(252, 'v');  // "vpn=" + 252 = 256 bytes
  txt.ts = std::string(252, 't');   // "ts=" + 252 = 255 bytes: still fits
  // Both 256-byte entries are missing because a one-byte length reaches only 255. They are dropped
  // whole, unlike a long name, which is cut.
  const std::vector<std::string> expected = {"ver=5", "name=" + txt.name, "transmit=0", "pv=0.3.2",
                                             "ts=" + txt.ts};
  EXPECT_EQ(ParseTxt(BuildTxtRecord(txt)), expected);

  txt.id = std::string(252, 'i');  // 255 bytes: kept
  EXPECT_EQ(ParseTxt(BuildTxtRecord(txt))[1], "id=" + txt.id);
}

TEST(Utf8Prefix, CutsOnCharacterBoundaries) {
  struct Case {
    const char* what;
    std::string text;
    size_t max;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // 4 bytes
  const std::string eAcute = "\xC3\xA9";        // 2 bytes
  // max counts bytes, not characters: for "a" and the three-byte euro, a budget of 3 holds only
  // two of the euro's bytes, so the result falls back to "a". The last case limits that fallback:
  // a run of stray continuation bytes is not stripped back to the "a", and all 5 bytes are used.
  const Case cases[] = {
      {"short text unchanged", "abc", 5, "abc"},
      {"ASCII cut", "abcdef", 4, "abcd"},
      {"two-byte char split", "ab" + eAcute, 3, "ab"},
      {"two-byte char whole", "ab" + eAcute + "x", 4, "ab" + eAcute},
      {"three-byte char after 1 byte", "a" + euro, 2, "a"},
      {"three-byte char after 2 bytes", "a" + euro, 3, "a"},
      {"four-byte char after 3 bytes", "a" + clef + "z", 4, "a"},
      {"four-byte char whole", "a" + clef + "z", 5, "a" + clef},
      {"zero budget", "abc", 0, ""},
      {"only a split char", euro, 2, ""},
      {"invalid run of continuation bytes cut at the budget", "a\x80\x80\x80\x80\x80", 5,
       "a\x80\x80\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Prefix(c.text, c.max), c.expected) << c.what;
}

}  // namespace
}  // namespace Glasswing
