/*
 * Checks the names under which the program passes for a host. The executable name made for a host
 * must be classified as that host by HostInfo, and the names typed on the command line must parse
 * to the right one. The last test covers a process that can play its host without a renamed copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/HostInfo.h"
#include "host/HostIdentity.h"

namespace Glasswing {
namespace StandInHost {
namespace {

TEST(HostIdentity, EachHostsNameIsDetectedAsThatHost) {
  struct Case {
    PlayedHost host;
    HostInfo::HostApp app;
  };
  const Case cases[] = {
      {PlayedHost::Premiere, HostInfo::Premiere},
      {PlayedHost::AfterEffects, HostInfo::AfterEffects},
      {PlayedHost::MediaEncoder, HostInfo::MediaEncoder},
      {PlayedHost::Other, HostInfo::UnknownHost},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("/tmp/gw-host-abc/") + ExecutableNameFor(c.host);
    EXPECT_EQ(HostInfo::Classify({}, path), c.app) << path;
    EXPECT_TRUE(ExecutableMatches(path, c.host)) << path;
    // All pairs of different hosts are tried, so no executable name may match two of them.
    for (const Case& other : cases) {
      if (other.host != c.host) {
        EXPECT_FALSE(ExecutableMatches(path, other.host)) << path;
      }
    }
  }
}

TEST(HostIdentity, ParsesHostNames) {
  struct Case {
    const char* text;
    PlayedHost host;
  };
  const Case cases[] = {
      {"premiere", PlayedHost::Premiere},
      {"Premiere", PlayedHost::Premiere},
      {"aftereffects", PlayedHost::AfterEffects},
      {"AE", PlayedHost::AfterEffects},
      {"mediaencoder", PlayedHost::MediaEncoder},
      {"ame", PlayedHost::MediaEncoder},
      {"other", PlayedHost::Other},
  };
  for (const Case& c : cases) {
    PlayedHost host = PlayedHost::Other;
    EXPECT_TRUE(ParsePlayedHost(c.text, host)) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
    // The canonical name parses back.
    PlayedHost again = PlayedHost::Other;
    EXPECT_TRUE(ParsePlayedHost(PlayedHostName(c.host), again));
    EXPECT_EQ(again, c.host);
  }
  // Both refusals below must leave this value as it is set here.
  PlayedHost host = PlayedHost::Premiere;
  EXPECT_FALSE(ParsePlayedHost("resolve", host));
  EXPECT_FALSE(ParsePlayedHost("", host));
  EXPECT_EQ(host, PlayedHost::Premiere);
}

TEST(HostIdentity, TheTestBinaryNeedsNoRerunToPlayOther) {
  // This process's executable ("host_tests") is no known host.
  std::string error;
  char name[] = "host_tests";
  char* argv[] = {name, nullptr};
  // -1 tells main to carry on in this process. A result of 0 or more would be an exit status to
  // return, and -2 a failure with its reason in error.
  EXPECT_EQ(RerunAsHost(PlayedHost::Other, 1, argv, error), -1);
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(RunningExecutable().empty());
}

}  // namespace
}  // namespace StandInHost
}  // namespace Glasswing
