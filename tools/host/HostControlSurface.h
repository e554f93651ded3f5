// The stand-in host's playback as its control-surface suites reach it: the host's commands (ids
// and names), the transport operations, and the host's belief that it is the active application.
//
// Like the real host, the transport reacts to toggle-play and shuttle-stop only while the host
// believes it is the active application: the belief follows the application's activation
// notifications (so a plug-in that posts "did become active" makes it true). A busy host can be
// played with IgnoreNextToggles: those commands then answer success and change nothing.
//
// Threads: any (the suites call it on the main thread); the transport has its own lock.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "controlsurface_sdk/testing/ControlSurfaceHostSuites.h"
#include "host/HostTransport.h"

namespace AppKit {
class Application;
}

namespace Glasswing {
namespace StandInHost {

class HostControlSurface : public HostKit::IControlSurfaceTarget {
 public:
  HostControlSurface(HostTransport& transport, AppKit::Application& app);
  ~HostControlSurface() override;
  HostControlSurface(const HostControlSurface&) = delete;
  HostControlSurface& operator=(const HostControlSurface&) = delete;

  bool IsPlaying() override;
  SPErr Stop() override;
  SPErr ShuttleLeft() override;
  SPErr ShuttleRight() override;
  SPErr Jog(float frames, float rate) override;
  SPErr RunCommand(const std::string& id) override;
  size_t CommandCount() override;
  bool CommandAt(size_t index, HostKit::HostCommand& out) override;

  bool BelievesActive() const { return believesActive_.load(); }
  void IgnoreNextToggles(int count) { ignoreToggles_.store(count); }

 private:
  // False when a toggle is swallowed (not believed active, or busy).
  bool ToggleAllowed();

  HostTransport& transport_;
  AppKit::Application& app_;
  std::vector<int> observers_;
  std::atomic<bool> believesActive_{false};
  std::atomic<int> ignoreToggles_{0};
};

}  // namespace StandInHost
}  // namespace Glasswing
