/*
 * Checks JsonScan, which validates a whole JSON object and keeps the values of chosen top-level
 * keys. The order of calls is Want for each key, then Top, then Get. The tests cover plain syntax
 * through Valid, the nesting limit, the text that Get returns, and the stricter rules for wanted
 * keys.
 */
#include "update/JsonScan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Glasswing::JsonScan;

bool Valid(const std::string& text) {
  // No key is wanted here, so the syntax alone decides.
  JsonScan scan(text);
  return scan.Top();
}

TEST(JsonScan, Syntax) {
  struct Case {
    // A std::string and not a C string, because one case holds a zero byte that would otherwise
    // cut its text short.
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"{}", true},
      {" { } ", true},
      {R"({"a":1,"b":-0.5e+10,"c":"x","d":[],"e":[1,"2",{},[true,false,null]]})", true},
      {R"({"a":0})", true},
      {R"({"a":-0})", true},
      {R"({"a":1E5})", true},
      {R"({"a":01})", false},  // the second digit is left to the caller
      {R"({"a":+1})", false},
      {R"({"a":-})", false},
      {R"({"a":1.})", false},
      {R"({"a":.5})", false},
      {R"({"a":1e})", false},
      {R"({"a":tru})", false},
      {R"({"a":nulls})", false},
      {R"({"a":[1,]})", false},
      {R"({"a":[,1]})", false},
      {R"({"a":1,})", false},
      {R"({,"a":1})", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {R"({"a":1)", false},
      {R"({"a":"x)", false},
      {"{\"a\":\"tab\there\"}", false},  // raw control byte
      {R"({"a":"\q"})", false},
      {R"({"a":"\u12G4"})", false},
      {R"({"a":"\u123"})", false},
      {R"({"a":"\"\/\\\b\f\n\r\t\u00e9"})", true},
      {"{\"a\":\"\xff\xfe\"}", true},  // bad UTF-8 bytes are bytes: captured as '?'
      {std::string("{}\0", 3), false},
      {"{} {}", false},
      {"[]", false},
      {"", false},
      {"  ", false},
      {"{\"a\":1}\n\r\t ", true},
      {"{\"a\":1}\v", false},  // only space, tab, LF and CR are white space
      {R"({"a":123456789012345678901234567890e999999})", true},  // numbers are text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Valid(c.text), c.valid);
  }
}

TEST(JsonScan, NestingLimit) {
  // The top-level object and fifteen nested arrays: sixteen containers.
  auto nested = [](int arrays, const char* open, const char* close) {
    std::string text = "{\"a\":";
    for (int i = 0; i < arrays; ++i) text += open;
    for (int i = 0; i < arrays; ++i) text += close;
    return text + "}";
  };
  // The enclosing object counts as well: with 15 arrays the depth is 16 and passes, with 16 it is
  // 17 and fails.
  EXPECT_TRUE(Valid(nested(15, "[", "]")));
  EXPECT_FALSE(Valid(nested(16, "[", "]")));
  std::string objects = "{";
  // Fifteen more objects make sixteen, closed by the sixteen braces below; the innermost one is
  // empty.
  for (int i = 0; i < 15; ++i) objects += "\"k\":{";
  EXPECT_TRUE(Valid(objects + std::string(16, '}')));
  objects += "\"k\":{";
  EXPECT_FALSE(Valid(objects + std::string(17, '}')));
  // Very deep input fails without exhausting the stack.
  EXPECT_FALSE(Valid("{\"a\":" + std::string(100000, '[')));
}

TEST(JsonScan, CapturesWantedTopLevelKeys) {
  // The two bytes after "caf" sit in an ordinary literal, because a raw literal would keep their
  // escapes as text.
  const std::string text = R"({"s":"caf\u00e9","n":-12.5e3,"inner":{"s":"nested"},"raw":"caf)"
                           "\xc3\xa9"
                           R"(","skip":[1,2]})";
  JsonScan scan(text);
  scan.Want("s");
  scan.Want("n");
  scan.Want("raw");
  scan.Want("absent");
  ASSERT_TRUE(scan.Top());
  std::string value = "unchanged";
  bool isString = false;
  ASSERT_TRUE(scan.Get("s", value, &isString));
  // The "s" inside "inner" is not at the top level and doesn't replace this value. The escape
  // becomes one question mark.
  EXPECT_EQ(value, "caf?");
  EXPECT_TRUE(isString);
  ASSERT_TRUE(scan.Get("n", value, &isString));
  EXPECT_EQ(value, "-12.5e3");
  EXPECT_FALSE(isString);
  ASSERT_TRUE(scan.Get("raw", value, nullptr));
  // Two bytes outside ASCII give two question marks, where the escape gave one.
  EXPECT_EQ(value, "caf??");
  value = "unchanged";
  EXPECT_FALSE(scan.Get("absent", value, &isString));
  EXPECT_FALSE(scan.Get("skip", value, &isString));  // never wanted
  // Failed lookups leave the caller's value as it was.
  EXPECT_EQ(value, "unchanged");
}

TEST(JsonScan, WantedKeyRules) {
  struct Case {
    const char* text;
    bool valid;
  };
  // A wanted value has to be a string or a number.
  const Case cases[] = {
      {R"({"w":"a","w":"b"})", false},  // a wanted key only once
      {R"({"x":1,"x":2})", true},       // other keys may repeat
      {R"({"w":{}})", false},          {R"({"w":[]})", false},      {R"({"w":true})", false},
      {R"({"w":null})", false},        {R"({"\u0077":"a"})", true},  // an escaped key decodes to
                                                                     // "?", not "w"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    JsonScan scan(text);
    scan.Want("w");
    EXPECT_EQ(scan.Top(), c.valid);
  }
}

}  // namespace
