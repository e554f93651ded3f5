// glasswing-trust as a person runs it: a child process under a temporary HOME, its files read back
// through the plug-in's own stores and the test phone's token store.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/HostInfo.h"
#include "net/InstallIdentity.h"
#include "net/TrustedPeers.h"
#include "net/tests/TempHome.h"
#include "phone/TokenStore.h"

namespace Glasswing {
namespace {

using Testing::TempHome;

// The exit status; standard output and error in `output`.
int RunTrust(const std::string& args, std::string& output) {
  // The shell splits `args`, so a quoted 'Test Phone' reaches the program as one argument.
  // Standard error joins the pipe because popen reads only standard output.
  const std::string command = std::string(GW_TRUST_BINARY) + " " + args + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  char buf[512];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  // A failed popen, or a child that did not exit normally, comes back as -1, which matches no
  // status the tests expect.
  const int status = p != nullptr ? ::pclose(p) : -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TrustProgram, InAHomeWithoutItsFoldersMakesThemPrivateAndTrustsThePhone) {
  TempHome home(/*withSupportParent=*/false);
  // Three levels above the support folder, so the token lands beside the topmost folder whose mode
  // is checked below, not inside it.
  const auto tokenFile = home.SupportDir().parent_path().parent_path().parent_path() / "token";
  std::string out;
  ASSERT_EQ(RunTrust("--host=ae --token-file=" + tokenFile.string() +
                         " --id=TRUST-PHONE --name 'Test Phone' --discoverable=on",
                     out),
            0)
      << out;
  for (const auto& dir : {home.SupportDir().parent_path().parent_path(),
                          home.SupportDir().parent_path(), home.SupportDir()}) {
    EXPECT_EQ(TempHome::Mode(dir), 0700u) << dir;
  }
  // Peers are looked up per host, so this also shows that the short form `ae` was taken as After
  // Effects.
  const auto peer = FindTrustedPeer("TRUST-PHONE", HostInfo::AfterEffects);
  ASSERT_TRUE(peer) << out;
  EXPECT_EQ(peer->name, "Test Phone");
  const auto saved = Phone::TokenStore(tokenFile).Load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "TRUST-PHONE");
  EXPECT_EQ(saved->token, peer->token);
  EXPECT_EQ(out.find(peer->token), std::string::npos) << "the token is never printed";
  EXPECT_TRUE(LoadDiscoverable());
}

TEST(TrustProgram, TheSwitchAloneTrustsNobody) {
  TempHome home;
  std::string out;
  ASSERT_EQ(RunTrust("--host premiere --discoverable on", out), 0) << out;
  EXPECT_TRUE(LoadDiscoverable());
  // Turning the switch on first makes this a real change, not just a default read back.
  ASSERT_EQ(RunTrust("--host premiere --discoverable off", out), 0) << out;
  EXPECT_FALSE(LoadDiscoverable());
  EXPECT_TRUE(LoadTrustedPeers(HostInfo::Premiere).empty());
  // An empty list alone could come from a file with no peers; a missing file shows the run ended
  // before the upsert.
  EXPECT_FALSE(std::filesystem::exists(TrustedPeersPath(HostInfo::Premiere)));
}

TEST(TrustProgram, BadUsageIsOneLineOnStandardErrorAndStatus2) {
  struct Case {
    const char* args;
    const char* line;
  };
  // Each case fails while options are parsed, before any folder or file is made, so /x is never
  // written.
  const Case cases[] = {
      {"--host nope --token-file /x", "glasswing-trust: unknown host 'nope'"},
      {"--host=premiere --token-file", "glasswing-trust: --token-file needs a value"},
      {"--host premiere --token-file /x --discoverable=maybe",
       "glasswing-trust: --discoverable takes on or off"},
      {"--host premiere --bogus", "glasswing-trust: unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    TempHome home;
    std::string out;
    EXPECT_EQ(RunTrust(c.args, out), 2) << c.args;
    // rfind from position 0 can match only at the start; the newline pins the whole first line,
    // and the usage text may follow.
    EXPECT_EQ(out.rfind(std::string(c.line) + "\n", 0), 0u) << out;
  }
}

}  // namespace
}  // namespace Glasswing
