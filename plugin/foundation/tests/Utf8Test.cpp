// UTF-8 of single code points, at every boundary between the encoding's lengths (bytes as the
// Unicode standard's examples and tables give them).
#include "foundation/Utf8.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

TEST(Utf8Test, EachCodePointTakesTheShortestFormOfItsRange) {
  struct Case {
    uint32_t code;
    const char* bytes;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string out = "x";
    AppendUtf8(out, c.code);
    EXPECT_EQ(out, std::string("x") + c.bytes);  // appended, nothing before it touched
  }
  std::string nul;
  AppendUtf8(nul, 0);
  EXPECT_EQ(nul, std::string(1, '\0'));
}

}  // namespace
}  // namespace Glasswing
