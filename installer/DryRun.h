// The simulated install of "--dry-run": the whole page conversation without changing the system.
// The host list is real (one scan at construction, never refreshed); a blocking Premiere Pro runs
// until the first "closeApp" (it quits 1.5 s later); the install ticks every 0.1 s to 40, and the
// first one of the run fails at tick 24; the enable step only reports what it would have done.
//
// Threads: Running, QuitApps and Install on the main thread (their timers fire there); Enable on
// the enable step's background thread, reading only the hosts, which never change.
// Scheduled work holds the object weakly: nothing runs once it is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AdobeHost.h"
#include "PageProtocol.h"
#include "appkit_gtk/Shell.h"

namespace Glasswing::Installer {

class ISystem;

class DryRun : public std::enable_shared_from_this<DryRun> {
 public:
  static constexpr int kTicks = 40;
  static constexpr int kFailTick = 24;
  static constexpr int kPluginTick = 10;
  static constexpr int kControlSurfaceTick = 16;
  static constexpr double kTick = 0.1;
  static constexpr double kQuitDelay = 1.5;

  DryRun(ISystem& system, AppKitGtk::IMainQueue& queue);

  const std::vector<AdobeHost>& hosts() const { return hosts_; }
  int attempts() const { return attempts_; }
  bool appsOpen() const { return appsOpen_; }

  // The simulated running-apps list, in the form of the "apps" message's "running".
  Json Running();
  void QuitApps(std::function<void()> then);
  void Install(std::function<void(double)> progress, std::function<void(const std::string&)> step,
               std::function<void(bool)> done);
  EnableResult Enable(const std::vector<std::string>& ids) const;

 private:
  void Tick(int tick, bool first, double start, std::function<void(double)> progress,
            std::function<void(const std::string&)> step, std::function<void(bool)> done);

  ISystem& system_;
  AppKitGtk::IMainQueue& queue_;
  const std::vector<AdobeHost> hosts_;
  int attempts_ = 0;
  bool appsOpen_ = true;
};

}  // namespace Glasswing::Installer
