// The pairing link, read back the way a phone reads it: with a standard URL parser (GLib's, which
// splits the query into items and percent-decodes each one as RFC 3986 says).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "foundation/BuildVersion.h"
#include "ui/PairingLink.h"
#include "ui/tests/LinkParse.h"

namespace Glasswing::SetupWindow {
namespace {

using Testing::ParsedLink;
using Testing::ParseLink;

TEST(PairingLink, ItemsInOrderWithoutVpnEndWithTheVersion) {
  const std::string link = PairingLink("3f2504e0-4f89-11d3-9a0c-0305e82c3301", "StudioMac", {});
  EXPECT_EQ(link, std::string("glasswing://pair?v=3&id=3f2504e0-4f89-11d3-9a0c-0305e82c3301") +
                      "&name=StudioMac&pv=" + kBuildVersion);
}

TEST(PairingLink, VpnItemsFollowWhenPresent) {
  struct Case {
    AdvertisedVpn vpn;
    std::string tail;
  } cases[] = {
      {{"100.101.102.103", ""}, "&ts=100.101.102.103"},
      {{"", "10.8.0.2,10.9.0.3"}, "&vpn=10.8.0.2%2C10.9.0.3"},
      {{"100.64.0.1", "10.8.0.2"}, "&ts=100.64.0.1&vpn=10.8.0.2"},
  };
  for (const Case& c : cases) {
    const std::string link = PairingLink("id", "Mac", c.vpn);
    const std::string head = std::string("glasswing://pair?v=3&id=id&name=Mac&pv=") + kBuildVersion;
    EXPECT_EQ(link, head + c.tail);
    const ParsedLink parsed = ParseLink(link);
    ASSERT_TRUE(parsed.ok) << link;
    EXPECT_EQ(parsed.items.count("ts") ? parsed.items.at("ts") : "", c.vpn.ts);
    EXPECT_EQ(parsed.items.count("vpn") ? parsed.items.at("vpn") : "", c.vpn.vpn);
  }
}

// Names a computer may carry (made from the host name, or typed before the field filtered them):
// each stays one value and reads back as it was.
TEST(PairingLink, EveryNameReadsBackExactlyThroughAStandardParser) {
  const std::string names[] = {
      "Ana & Bob's Mac",
      "a=b&c=d",
      "C++ Studio",
      "Edit #2",
      "100% done?",
      "Mac mini (2)",
      "Ünïcödé 東京 🎬",
      "slash/back\\slash",
      "plus+space %20",
      std::string("nul\x01"
                  "ctl\x7f",
                  8),
      "~tilde_under-dot.",
  };
  for (const std::string& name : names) {
    const std::string link = PairingLink("id-1", name, {"100.64.0.9", ""});
    // Nothing outside the unreserved set and the link's own separators is left unencoded.
    for (const char c : link.substr(link.find('?') + 1)) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(std::isalnum(u) || std::strchr("-._~%=&", c) != nullptr) << link;
    }
    const ParsedLink parsed = ParseLink(link);
    ASSERT_TRUE(parsed.ok) << link;
    EXPECT_EQ(parsed.scheme, "glasswing");
    EXPECT_EQ(parsed.host, "pair");
    ASSERT_EQ(parsed.items.size(), 5u) << link;
    EXPECT_EQ(parsed.items.at("name"), name);
    EXPECT_EQ(parsed.items.at("id"), "id-1");
    EXPECT_EQ(parsed.items.at("v"), "3");
    EXPECT_EQ(parsed.items.at("pv"), kBuildVersion);
    EXPECT_EQ(parsed.items.at("ts"), "100.64.0.9");
  }
}

TEST(PairingLink, PercentEncodeKeepsOnlyTheUnreservedSet) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string encoded = PercentEncode(all);
  size_t kept = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      ASSERT_LE(i + 2, encoded.size() - 1);
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(encoded[i + 1])));
      EXPECT_FALSE(std::islower(static_cast<unsigned char>(encoded[i + 1])));
      i += 2;
    } else {
      ++kept;
    }
  }
  EXPECT_EQ(kept, 26u + 26u + 10u + 4u);  // letters, digits and "-._~"
  EXPECT_EQ(encoded.size(), kept + 3 * (256 - kept));
  EXPECT_EQ(PercentEncode("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(PercentEncode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace Glasswing::SetupWindow
