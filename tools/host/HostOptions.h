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
  // The host's plug-in folder, where its control plug-in is looked for: empty for the module's
  // own folder; "none" for no control plug-in.
  std::string pluginFolder;
  bool startPaused = false;  // the sequence opens paused at frame 0
  // --setup-window: the user presses the plug-in's Setup button once the instance is up.
  bool openSetupWindow = false;
  // --window-pictures DIR: every window of the process is kept as DIR/NAME.png and NAME.txt
  // (the window layer's snapshot folder); empty: none.
  std::string windowPictures;
  bool help = false;
  bool quiet = false;
  bool moduleGiven = false;  // --module was on the command line
};

// Parses argv[1..]; false with error set on a bad or unknown option. Defaults: the module built
// beside this program (GW_HOST_DEFAULT_MODULE, when the build names one), Premiere Pro, 1920x1080
// at 30 fps, 5 seconds, pulled audio, the plug-in's clock when it offers one, the control plug-in
// from the module's folder.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error);

std::string HostUsage();

// Where `cmake --install` puts the plug-in module for a program installed at `program`
// (PREFIX/bin/gw-host -> PREFIX/lib/glasswing/plugins/Glasswing.so); empty without a folder.
std::string InstalledModuleBeside(const std::string& program);

// The folder the control plug-in is looked for in ("" for none), by the options' rule.
std::string PluginFolderFor(const HostOptions& options);

}  // namespace StandInHost
}  // namespace Glasswing
