/*
 * Checks which links IsAllowedLink accepts for a given host and how UrlScheme reads the scheme of
 * an address. Both tests call plain functions with literal text and share no state, so their order
 * does not matter.
 */
#include "LinkPolicy.h"

#include <gtest/gtest.h>

namespace Glasswing::Installer {
namespace {

TEST(LinkPolicy, OnlyPlainHttpsLinksToTheVendorHostAreAllowed) {
  const std::string host = "glasswing.example";
  const std::pair<const char*, bool> cases[] = {
      {"https://glasswing.example/help", true},
      {"https://GLASSWING.Example/Help?x=1#top", true},
      {"https://glasswing.example", true},
      {"https://glasswing.example/a%20b", true},
      {"HTTPS://glasswing.example/help", false},  // the scheme must be exactly "https"
      {"http://glasswing.example/help", false},
      {"https://glasswing.example:443/help", false},
      {"https://glasswing.example:/help", false},
      {"https://user@glasswing.example/help", false},
      {"https://user:pw@glasswing.example/help", false},
      {"https://evil.example@glasswing.example/", false},
      {"https://glasswing.example@evil.example/", false},
      {"https://www.glasswing.example/help", false},
      {"https://glasswing.example.evil.example/", false},
      {"https://evilglasswing.example/", false},
      {"https:glasswing.example/help", false},
      {"https:///glasswing.example/help", false},
      {"https://glasswing%2eexample/", false},
      {"https://glasswing.example/a b", false},
      {"https://glasswing.example/\n", false},
      {"https://glasswing.example/%zz", false},
      {"https://glasswing.example\\@evil.example/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"setup://app/index.html", false},
      {"glasswing.example/help", false},
      {"", false},
  };
  for (const auto& [link, allowed] : cases) EXPECT_EQ(IsAllowedLink(link, host), allowed) << link;
}

// The scheme keeps its case as written. Text without a colon, with nothing before it, or starting
// with a digit as in "1abc:x", gives an empty string.
TEST(LinkPolicy, SchemeIsTheTextBeforeTheFirstColon) {
  EXPECT_EQ(UrlScheme("setup://app/x"), "setup");
  EXPECT_EQ(UrlScheme("SETUP://app/x"), "SETUP");
  EXPECT_EQ(UrlScheme("about:blank"), "about");
  EXPECT_EQ(UrlScheme("no scheme"), "");
  EXPECT_EQ(UrlScheme("1abc:x"), "");
  EXPECT_EQ(UrlScheme(":x"), "");
}

}  // namespace
}  // namespace Glasswing::Installer
