#include "net/StoreText.h"

#include <gtest/gtest.h>

#include <string>

namespace Glasswing {
namespace {

using std::string_literals::operator""s;

TEST(StoreTextTest, EscapesByTheFileRules) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain name", "plain name"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"nul\0end"s, "nul\\u0000end"},
      {"del\x7f", "del\x7f"},                                  // 0x7f is not below 0x20: copied
      {"Jan\xE2\x80\x99s iPhone", "Jan\xE2\x80\x99s iPhone"},  // UTF-8 copied unchanged
      {"/slash/", "/slash/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StoreText::Escape(c.in), c.out) << c.out;
}

TEST(StoreTextTest, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = "{\"k\":\"" + StoreText::Escape(all) + "\"}";
  EXPECT_EQ(StoreText::ReadValue(text, "k"), all);
}

TEST(StoreTextTest, ReadsValuesAndEscapes) {
  struct Case {
    std::string text;
    std::string key;
    std::string value;
  } cases[] = {
      {R"({"id":"abc","name":"Studio"})", "name", "Studio"},
      {R"({"id":"abc","name":"Studio"})", "id", "abc"},
      {R"({"id":"abc"})", "name", ""},         // missing key
      {R"({"id" "abc"})", "id", ""},           // no colon
      {R"({"id":abc})", "id", ""},             // no opening quote
      {R"({"id":"abc)", "id", ""},             // no closing quote
      {"{\"id\":\"abc\\", "id", ""},           // lone backslash at the end
      {R"({"id" : 17, "x":"y"})", "id", "x"},  // anything before the quote is skipped
      {R"({"n":"a\"b\\c\/d"})", "n", "a\"b\\c/d"},
      {R"({"n":"\b\f\n\r\t"})", "n", "\b\f\n\r\t"},
      {R"({"n":"\u0001\u001F"})", "n", "\x01\x1f"},
      {R"({"n":"\u00e9\u20ac"})", "n", "\xC3\xA9\xE2\x82\xAC"},  // above 0x7f: UTF-8
      {R"({"n":"\ud800"})", "n", "\xEF\xBF\xBD"},                // lone surrogate: U+FFFD
      {R"({"n":"\u12"})", "n", "u12"},                           // not four hex digits: 'u'
      {R"({"n":"\u12G4"})", "n", "u12G4"},
      {R"({"n":"\q"})", "n", "q"},
      {"{ \"id\" :\t\"spaced\" }", "id", "spaced"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoreText::ReadValue(c.text, c.key), c.value) << c.text << " key " << c.key;
}

// A value that reads like a key - a phone that calls itself "token" or "firstPaired" - must not
// become the place another field is read from.
TEST(StoreTextTest, KeysMatchOnlyInKeyPosition) {
  const std::string object =
      R"({"id":"token","name":"firstPaired","token":"SECRET","firstPaired":"2025-05-01T09:30:00Z"})";
  EXPECT_EQ(StoreText::ReadValue(object, "id"), "token");
  EXPECT_EQ(StoreText::ReadValue(object, "name"), "firstPaired");
  EXPECT_EQ(StoreText::ReadValue(object, "token"), "SECRET");
  EXPECT_EQ(StoreText::ReadValue(object, "firstPaired"), "2025-05-01T09:30:00Z");

  const std::string tricky = "{\"id\":\"a\",\"name\":\"" +
                             StoreText::Escape("x\",\"token\":\"FORGED") + "\",\"token\":\"REAL\"}";
  EXPECT_EQ(StoreText::ReadValue(tricky, "token"), "REAL");
  EXPECT_EQ(StoreText::ReadValue(tricky, "name"), "x\",\"token\":\"FORGED");
}

TEST(StoreTextTest, ObjectEndSkipsBracesAndQuotesInStrings) {
  struct Case {
    std::string text;
    size_t end;
  } cases[] = {
      {R"({"a":"b"})", 8},
      {R"({"a":"}"})", 8},
      {R"({"a":"\"}"})", 10},
      {R"({"a":"\\"}x)", 9},
      {R"({"a":"b"},{"c":"d"})", 8},
      {R"({"a":"b")", std::string::npos},
      {R"({"a":"}")", std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(StoreText::FindObjectEnd(c.text, 0), c.end) << c.text;
}

}  // namespace
}  // namespace Glasswing
