// The stand-in host as an application, around the session that plays into the transmit plug-in:
//
//   main thread (the one that calls Run): serves the process's main queue, where the plug-ins hand
//     their main-thread work and where the host's suites carry calls made on other threads; shows
//     the host's windows (timeline and program monitor, whose key shortcuts drive the transport);
//     loads the host control plug-in from the plug-in folder (GlasswingCtrl when it plays Premiere
//     Pro: connected, and disconnected at the end; GlasswingAE when it plays After Effects: its
//     entry point at start-up, idle calls while it runs, its death hook at the end), as the host
//     does;
//   player thread: the session (HostSession), which plays the sequence under the host's
//     transport, so that what the control plug-in (or anyone else) does to the transport changes
//     the frames pushed.
//
// The host's suites (one broker for the transmit plug-in and the control plug-in) and the
// transport live as long as the application. The transport starts playing at frame 0; the session
// ends at the end of the sequence (or, held, when stopped).
//
// Threads: Run on the thread that is to be the main thread; Transport and Stop from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host/HostAfterEffects.h"
#include "host/HostIdentity.h"
#include "host/HostSession.h"
#include "host/HostTransport.h"
#include "host/HostWindows.h"
#include "premiere_sdk/SPBasic.h"

namespace Glasswing {
namespace HostKit {
class FakeHost;
}

namespace StandInHost {

struct AppConfig {
  // Its host, transport and stop flag are the application's (Stop ends it).
  SessionConfig session;
  PlayedHost host = PlayedHost::Premiere;
  // Where the host control plug-ins are looked for; empty: none is loaded.
  std::string pluginFolder;
  // Start paused at frame 0 instead of playing (a host whose user has not pressed play yet).
  bool startPaused = false;
};

struct AppResult {
  SessionResult session;      // its suite counts cover every plug-in, taken after all were unloaded
  std::string controlPlugin;  // the host control plug-in loaded ("" when none)
  SPErr controlResult = 0;    // bringing it up: 0, or the first step's error
  std::string controlError;   // why it could not be loaded
  bool Clean() const { return session.Clean() && controlResult == 0 && controlError.empty(); }
};

class HostApp {
 public:
  HostApp(AppConfig config, IVideoSource& source, IHostClock& clock);
  ~HostApp();
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  HostTransport& Transport() { return *transport_; }
  // The host's windows, once Run has shown them (null before and after).
  HostWindows* Windows() { return windows_.get(); }

  // The whole life of the application, on the calling thread (which becomes the main thread).
  AppResult Run();
  // Ends the session soon (as the session's stop flag does); any thread.
  void Stop() { stop_.store(true); }

  // The control plug-in file the host loads in its folder: "GlasswingCtrl" in Premiere Pro,
  // "GlasswingAE" in After Effects, none for the others.
  static const char* ControlPluginName(PlayedHost host);

 private:
  struct Control;  // the loaded control plug-in and the host's end of it

  void LoadControlPlugin(AppResult& result);
  void UnloadControlPlugin();

  AppConfig config_;
  IVideoSource& source_;
  IHostClock& clock_;
  std::unique_ptr<HostTransport> transport_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<HostKit::FakeHost> host_;
  std::shared_ptr<Control> control_;
  std::unique_ptr<HostAfterEffects> afterEffects_;
  std::unique_ptr<HostWindows> windows_;
};

}  // namespace StandInHost
}  // namespace Glasswing
