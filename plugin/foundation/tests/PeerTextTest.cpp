/*
 * Checks the escaping of text received from a peer, first with a table of chosen inputs and then
 * with every pair of bytes. Readable UTF-8 passes unchanged, while control characters, line
 * separators and malformed bytes become visible escapes.
 */
#include "foundation/PeerText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Glasswing {
namespace {

TEST(PeerTextTest, EscapesWhatCouldForgeALineOrDriveATerminal) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", "Anna's phone", "Anna's phone"},
      {"other scripts", "Studio \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb1",
       "Studio \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb1"},
      {"newline", "x\npair: OK id=forged", "x\\npair: OK id=forged"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"terminal escape", "\x1b[2J", "\\x1b[2J"},
      {"nul and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"backslash", "C:\\phone\\x0a", "C:\\\\phone\\\\x0a"},
      {"C1 control (NEL)", "a\xc2\x85z", "a\\u0085z"},
      {"line separator", "a\xe2\x80\xa8z", "a\\u2028z"},
      {"8-bit CSI",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"cut sequence", "ab\xe6\x9d", "ab\\xe6\\x9d"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PeerText(c.in), c.out);
  }
}

TEST(PeerTextTest, NoByteOutputStartsALineOrAnEscapeSequence) {
  // Every single byte and every pair of bytes: the result never holds a control byte.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string in{static_cast<char>(a), static_cast<char>(b)};
      for (char c : PeerText(in)) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly count as below
        // 0x20.
        const auto u = static_cast<unsigned char>(c);
        ASSERT_FALSE(u < 0x20 || u == 0x7f) << "input " << a << "," << b;
      }
    }
  }
}

}  // namespace
}  // namespace Glasswing
