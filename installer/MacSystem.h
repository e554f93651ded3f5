// The machine as the installer sees it on this platform: the host scan and enabling through the
// bundle's enable script, the administrator step through the admin runner, running applications
// from the process list (watched once a second for the page's "apps"), icons drawn from the
// bundles, and launching through the bundle's program.
//
// Threads: main thread, except Enable (the enable step's background thread), which touches only
// the paths and the log.
#pragma once

#include <map>

#include "Mac.h"
#include "Setup.h"

namespace Glasswing::Installer {

class MacSystem final : public ISystem {
 public:
  MacSystem(MacPaths paths, LogFile& log, AppKitGtk::IMainQueue& queue)
      : paths_(std::move(paths)), log_(log), queue_(queue) {}

  // Bundle identifiers of the hosts that must not run while their plug-ins are replaced.
  static bool Blocks(const std::string& bundleIdentifier);

  std::vector<AdobeHost> FindHosts() override { return Mac::FindHosts(paths_, log_); }
  std::vector<RunningApplication> BlockingApps() override;
  std::string AppPath(const AdobeHost& host) override {
    return Mac::AppPath(paths_, host).string();
  }
  std::optional<std::string> IconDataURL(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  EnableResult Enable(const std::vector<std::string>& ids) override {
    return Mac::Enable(paths_, ids, log_);
  }
  InstallResult InstallPlugins() override;
  bool QuitApplication(const RunningApplication& app) override;
  std::optional<std::string> OpenApplication(const std::string& path) override;
  void ObserveApplications(std::function<void()> changed) override;

  const MacPaths& paths() const { return paths_; }

 private:
  std::string BlockingSignature();
  void Watch();

  const MacPaths paths_;
  LogFile& log_;
  AppKitGtk::IMainQueue& queue_;
  std::map<std::string, std::string> icons_;  // path -> data URL; grown only, main thread
  std::vector<std::function<void()>> observers_;
  std::string lastSignature_;
};

}  // namespace Glasswing::Installer
