// The stand-in host's command line.
#pragma once

#include <string>
#include <vector>

#include "host/HostIdentity.h"
#include "host/HostSession.h"

namespace Glasswing {
namespace StandInHost {

struct HostOptions {
  SessionConfig session;  // module, size, rate, length, audio, clock ...
  PlayedHost host = PlayedHost::Premiere;
  std::string videoFile;  // empty: the generated test sequence
  bool help = false;
  bool quiet = false;
  bool moduleGiven = false;  // --module was on the command line
};

// Parses argv[1..]; false with error set on a bad or unknown option. Defaults: the module built
// beside this program (GW_HOST_DEFAULT_MODULE, when the build names one), Premiere Pro, 1920x1080
// at 30 fps, 5 seconds, pulled audio, the plug-in's clock when it offers one.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error);

std::string HostUsage();

// Where `cmake --install` puts the plug-in module for a program installed at `program`
// (PREFIX/bin/gw-host -> PREFIX/lib/glasswing/plugins/Glasswing.so); empty without a folder.
std::string InstalledModuleBeside(const std::string& program);

}  // namespace StandInHost
}  // namespace Glasswing
