// The machine as the installer sees it on this platform: the host scan through the bundle's enable
// script, running applications from the process list, and application paths under the
// applications folder.
#pragma once

#include "Mac.h"
#include "Setup.h"

namespace Glasswing::Installer {

class MacSystem final : public ISystem {
 public:
  MacSystem(MacPaths paths, LogFile& log) : paths_(std::move(paths)), log_(log) {}

  // Bundle identifiers of the hosts that must not run while their plug-ins are replaced.
  static bool Blocks(const std::string& bundleIdentifier);

  std::vector<AdobeHost> FindHosts() override { return Mac::FindHosts(paths_, log_); }
  std::vector<RunningApplication> BlockingApps() override;
  std::string AppPath(const AdobeHost& host) override {
    return Mac::AppPath(paths_, host).string();
  }
  std::optional<std::string> IconDataURL(const std::string& path) override;

  const MacPaths& paths() const { return paths_; }

 private:
  const MacPaths paths_;
  LogFile& log_;
};

}  // namespace Glasswing::Installer
