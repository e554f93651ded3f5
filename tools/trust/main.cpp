// glasswing-trust: makes a phone trusted by one host without the pairing dialog, leaving both
// sides' files as a code pairing would: a fresh session token in the host's trusted-peers file
// (through the plug-in's own store, under this HOME) and the same token with the phone's id in the
// test phone's token file. The token itself is never printed.
//
//   glasswing-trust --host premiere --token-file PATH [--id ID] [--name NAME] [--discoverable
//   on|off]
//   glasswing-trust --host premiere --discoverable on|off
//
// --discoverable also sets the install's switch (install.json) that decides whether the plug-in
// advertises itself over DNS-SD; without --token-file it only sets the switch and trusts nobody
// (for a phone that is to pair by code). Missing folders on the way to the plug-in's own are made
// private to the user (0700), as the plug-in makes its folder.
//
// Exit status: 0 done, 2 bad usage, 1 a file could not be written or no random token.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "foundation/HostInfo.h"
#include "foundation/Paths.h"
#include "net/InstallIdentity.h"
#include "net/TrustedPeers.h"
#include "net/UtcTime.h"
#include "phone/TestPhone.h"
#include "phone/TokenStore.h"

namespace {

using namespace Glasswing;

constexpr const char* kUsage =
    "usage: glasswing-trust --host premiere|aftereffects|mediaencoder|other --token-file PATH\n"
    "                       [--id ID] [--name NAME] [--discoverable on|off]\n"
    "       glasswing-trust --host ... --discoverable on|off\n"
    "Trusts a test phone for one host as pairing would: a new session token in the host's\n"
    "trusted-peers file under $HOME and in the phone's token file. ID defaults to a new UUID.\n"
    "--discoverable also sets whether the plug-in advertises itself (install.json); without\n"
    "--token-file it only sets that and trusts nobody.\n"
    "Every value may also be given as --name=value.\n";

// Makes every missing folder of `dir`, each private to the user (0700), as the plug-in makes its
// own folder; folders that exist are left as they are.
bool MakePrivateFolders(const std::filesystem::path& dir) {
  std::filesystem::path path;
  for (const auto& part : dir) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "glasswing-trust: cannot make %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool ParseHost(const std::string& text, HostInfo::HostApp& out) {
  if (text == "premiere") {
    out = HostInfo::Premiere;
  } else if (text == "aftereffects" || text == "ae") {
    out = HostInfo::AfterEffects;
  } else if (text == "mediaencoder" || text == "ame") {
    out = HostInfo::MediaEncoder;
  } else if (text == "other") {
    out = HostInfo::UnknownHost;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  HostInfo::HostApp host = HostInfo::Premiere;
  bool hostGiven = false;
  std::string tokenFile;
  std::string id;
  std::string name = "Glasswing Test Phone";
  int discoverable = -1;  // -1: leave the switch as it is
  bool help = false;
  static const std::vector<Cli::OptionSpec> kSpecs = {
      {"help", false, 'h'}, {"host", true}, {"token-file", true},
      {"id", true},         {"name", true}, {"discoverable", true},
  };
  auto handle = [&](const std::string& option, const std::string& v, std::string& problem) {
    if (option == "help") {
      help = true;
    } else if (option == "host") {
      if (!ParseHost(v, host)) {
        problem = "unknown host '" + v + "'";
        return false;
      }
      hostGiven = true;
    } else if (option == "token-file") {
      tokenFile = v;
    } else if (option == "id") {
      id = v;
    } else if (option == "name") {
      name = v;
    } else if (option == "discoverable") {
      if (v != "on" && v != "off") {
        problem = "--discoverable takes on or off";
        return false;
      }
      discoverable = v == "on" ? 1 : 0;
    }
    return true;
  };
  std::string error;
  if (!Cli::ParseOptions(args, kSpecs, handle, error)) {
    std::fprintf(stderr, "glasswing-trust: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!hostGiven || (tokenFile.empty() && discoverable < 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (id.empty()) id = Phone::NewPhoneId(nullptr);
  if (!Phone::IsValidPhoneId(id)) {
    std::fprintf(stderr, "glasswing-trust: bad phone id\n");
    return id.empty() ? 1 : 2;
  }

  if (!MakePrivateFolders(Paths::AppSupportDir())) return 1;

  if (discoverable >= 0) {
    SaveDiscoverable(discoverable == 1);
    if (LoadDiscoverable() != (discoverable == 1)) {
      std::fprintf(stderr, "glasswing-trust: could not write %s\n", InstallIdentityPath().c_str());
      return 1;
    }
  }
  if (tokenFile.empty()) return 0;  // the switch only

  TrustedPeer peer;
  peer.id = id;
  peer.name = name;
  peer.token = GenerateSessionToken();
  peer.firstPaired = FormatUtcIso8601Now();
  if (peer.token.empty()) {
    std::fprintf(stderr, "glasswing-trust: no random source for a token\n");
    return 1;
  }
  UpsertTrustedPeer(peer, host);
  const auto stored = FindTrustedPeer(peer.id, host);
  if (!stored || stored->token != peer.token) {
    std::fprintf(stderr, "glasswing-trust: could not write %s\n", TrustedPeersPath(host).c_str());
    return 1;
  }
  if (!Phone::TokenStore(tokenFile).Save({peer.id, peer.token})) {
    std::fprintf(stderr, "glasswing-trust: could not write %s\n", tokenFile.c_str());
    return 1;
  }
  std::printf("trusted phone %s (%s) for %s: %s and %s\n", peer.id.c_str(), peer.name.c_str(),
              HostInfo::DisplayName(host), TrustedPeersPath(host).c_str(), tokenFile.c_str());
  return 0;
}
