// The stand-in host playing After Effects: its composition over the host's transport, its AEGP
// suites, and the After Effects plug-in it loads at start-up, whose idle hooks it calls from the
// main thread (now and then, and soon after a plug-in asks) and whose death hooks it calls at quit.
// A menu command (play/pause, 2415) goes through the plug-ins' command hooks first, as the host's
// own Space key does.
//
// Threads: the main thread for everything (the idle requests may come from any thread; they only
// post to the main queue).
#pragma once

#include <memory>
#include <string>

#include "aegp_sdk/AEGP.h"
#include "host/HostTransport.h"

namespace Glasswing {
namespace HostKit {
class AeHostSuites;
class AeModule;
class FakeSuiteBroker;
}  // namespace HostKit

namespace StandInHost {

class HostAfterEffects {
 public:
  static constexpr AEGP_Command kPlayPauseCommand = 2415;

  // fps: the composition's frame rate.
  HostAfterEffects(HostTransport& transport, double fps, HostKit::FakeSuiteBroker& broker);
  ~HostAfterEffects();
  HostAfterEffects(const HostAfterEffects&) = delete;
  HostAfterEffects& operator=(const HostAfterEffects&) = delete;

  // Loads the plug-in and calls its entry point; false with error set when it cannot be loaded.
  bool Load(const std::string& path, std::string& error, A_Err& entryResult);
  // From now on the idle hooks are called every few tens of milliseconds, and soon after a
  // plug-in asks.
  void StartIdling();
  // Stops idling, calls the death hooks and unloads the plug-in.
  void Quit();
  // A menu command as the user chooses it.
  A_Err RunCommand(AEGP_Command command);

  HostKit::AeHostSuites& Suites();

 private:
  struct Composition;
  struct Idler;
  static void IdleTick(const std::weak_ptr<Idler>& weak);

  SPBasicSuite* basic_;
  std::unique_ptr<Composition> composition_;
  std::unique_ptr<HostKit::AeHostSuites> suites_;
  std::unique_ptr<HostKit::AeModule> module_;
  std::shared_ptr<Idler> idler_;
};

}  // namespace StandInHost
}  // namespace Glasswing
