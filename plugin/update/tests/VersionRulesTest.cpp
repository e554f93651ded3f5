/*
 * Pins down how version texts are read and ordered, and how the latest version is taken from a
 * JSON reply. The parsers write through an output argument, so the tests fill it with a marker
 * first and expect the marker to survive a refusal. Precedence is tested on parsed build versions,
 * in both directions for each pair.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/UpdateCheck.h"

namespace {

using Glasswing::UpdateCheck;
using Version = UpdateCheck::Version;

// Puts all four parts into one text, so a single comparison covers them all.
std::string Text(const Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
         (v.prerelease.empty() ? "" : "-" + v.prerelease);
}

// Exactly three numbers of one to four digits, with nothing before, between or after them but the
// two dots. Leading zeros count as digits: 0010 reads as 10, while 12345 is refused.
TEST(VersionRules, StrictVersion) {
  struct Case {
    const char* text;
    const char* parsed;  // null: refused
  };
  const Case cases[] = {
      {"0.4.0", "0.4.0"},     {"0010.2.3", "10.2.3"}, {"9999.9999.9999", "9999.9999.9999"},
      {"1.2", nullptr},       {"1.2.3.4", nullptr},   {"1.2.3-rc.1", nullptr},
      {"12345.0.0", nullptr}, {" 1.2.3", nullptr},    {"1.2.3 ", nullptr},
      {"", nullptr},          {"+1.2.3", nullptr},    {"v1.2.3", nullptr},
      {"1..3", nullptr},      {"1.2.3+b", nullptr},   {"1.2.-3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Prints as 7.7.7-keep, which no case parses to, so a partial write on refusal would show.
    Version v{7, 7, 7, "keep"};
    const bool ok = UpdateCheck::ParseStrictVersion(c.text, v);
    EXPECT_EQ(ok, c.parsed != nullptr);
    EXPECT_EQ(Text(v), c.parsed != nullptr ? c.parsed : "7.7.7-keep");
  }
}

// Looser than the strict form: missing numbers become 0, so "1.2" reads as 1.2.0, and a prerelease
// is kept as written. Text from the plus sign on is dropped, which is why the hyphen in
// "1.2.3+meta-x" starts no prerelease.
TEST(VersionRules, BuildVersion) {
  struct Case {
    const char* text;
    const char* parsed;
  };
  const Case cases[] = {
      {"0.3.2", "0.3.2"},
      {"1", "1.0.0"},
      {"1.2", "1.2.0"},
      {"1.2.3+build.7", "1.2.3"},
      {"1.2.3+meta-x", "1.2.3"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"1.2.3-rc.01+x", "1.2.3-rc.01"},
      {"1.2.3-", nullptr},
      {"1.2.3-rc..1", nullptr},
      {"1.2.3-rc_1", nullptr},
      {"1.", nullptr},
      {"1.2.", nullptr},
      {"1.2.3.4", nullptr},
      {"", nullptr},
      {"-rc", nullptr},
      {"12345", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Version v{7, 7, 7, "keep"};
    EXPECT_EQ(UpdateCheck::ParseBuildVersion(c.text, v), c.parsed != nullptr);
    EXPECT_EQ(Text(v), c.parsed != nullptr ? c.parsed : "7.7.7-keep");
  }
  // A prerelease of 64 characters is the longest accepted.
  Version v;
  EXPECT_TRUE(UpdateCheck::ParseBuildVersion("1.0.0-" + std::string(64, 'a'), v));
  EXPECT_FALSE(UpdateCheck::ParseBuildVersion("1.0.0-" + std::string(65, 'a'), v));
}

TEST(VersionRules, Precedence) {
  struct Case {
    const char* newer;
    const char* older;
  };
  // Numeric parts compare as numbers, so rc.10 is above rc.2. The last pair does so with values
  // too large for 64 bits, where an integer conversion would overflow and a plain text comparison
  // would put the 9 first.
  const Case ordered[] = {
      {"1.0.0", "1.0.0-rc.1"},
      {"1.0.0-rc.10", "1.0.0-rc.2"},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha"},
      {"2.0.0", "1.9999.9999"},
      {"1.10.0", "1.9.0"},
      {"0.3.3", "0.3.2"},
      {"1.0.0-beta", "1.0.0-alpha"},
      {"1.0.0-rc.100000000000000000001", "1.0.0-rc.99999999999999999999"},
  };
  for (const Case& c : ordered) {
    SCOPED_TRACE(std::string(c.newer) + " > " + c.older);
    Version a, b;
    ASSERT_TRUE(UpdateCheck::ParseBuildVersion(c.newer, a));
    ASSERT_TRUE(UpdateCheck::ParseBuildVersion(c.older, b));
    EXPECT_TRUE(UpdateCheck::IsNewer(a, b));
    EXPECT_FALSE(UpdateCheck::IsNewer(b, a));
  }
  // Neither side is newer: leading zeros in a numeric part and text after a plus sign have no
  // weight.
  const char* equal[][2] = {
      {"1.0.0-rc.01", "1.0.0-rc.1"}, {"1.2.3", "1.2.3+other"}, {"0.3.2", "0.3.2"}};
  for (const auto& pair : equal) {
    Version a, b;
    ASSERT_TRUE(UpdateCheck::ParseBuildVersion(pair[0], a));
    ASSERT_TRUE(UpdateCheck::ParseBuildVersion(pair[1], b));
    EXPECT_FALSE(UpdateCheck::IsNewer(a, b)) << pair[0];
    EXPECT_FALSE(UpdateCheck::IsNewer(b, a)) << pair[1];
  }
}

// The results place the running build at 0.3.2. "0.4" and "0.4.0-rc.1" would rank above it but are
// refused, as the offered text must have the strict three-number form.
TEST(VersionRules, NewerThanThisBuild) {
  EXPECT_TRUE(UpdateCheck::NewerThanThisBuild("0.3.3"));
  EXPECT_TRUE(UpdateCheck::NewerThanThisBuild("0.4.0"));
  EXPECT_TRUE(UpdateCheck::NewerThanThisBuild("1.0.0"));
  for (const char* text : {"0.3.2", "0.3.1", "0.4", "", "0.4.0-rc.1", "0.2.9999"}) {
    EXPECT_FALSE(UpdateCheck::NewerThanThisBuild(text)) << text;
  }
}

// Only a "latest" key of the outermost object counts, and its value must be a string in strict
// version form. A repeated key is refused even when both values agree, and so is anything but
// white space after the closing brace.
TEST(VersionRules, LatestFromJson) {
  struct Case {
    const char* body;
    const char* latest;  // null: refused
  };
  const Case cases[] = {
      {R"({"latest":"0.4.0"})", "0.4.0"},
      {" \r\n\t{ \"latest\" : \"0.4.0\" }\n ", "0.4.0"},
      {R"({"min":[1,[2,{}],"x"],"info":{"latest":"9.9.9","a":null},"latest":"0.4.0","ok":true})",
       "0.4.0"},
      {R"({"latest":0.4})", nullptr},
      {R"({"latest":null})", nullptr},
      {R"({"latest":"0.4.0","latest":"0.4.0"})", nullptr},
      {R"({"info":{"latest":"0.4.0"}})", nullptr},
      {R"({"latest":"0.4.0"} x)", nullptr},
      {R"({"latest":"0.4.0"}{})", nullptr},
      {R"(["latest","0.4.0"])", nullptr},
      {R"({"latest":"0.4.0",})", nullptr},
      {"", nullptr},
      {R"({"latest":"0.4"})", nullptr},
      {R"({"latest":"v0.4.0"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string out = "unchanged";
    EXPECT_EQ(UpdateCheck::ParseLatestFromJson(c.body, out), c.latest != nullptr);
    EXPECT_EQ(out, c.latest != nullptr ? c.latest : "unchanged");
  }
}

}  // namespace
