// Transport commands as key presses, for a host with no control plug-in's bridge: the host's own
// keyboard shortcuts are posted into the host's windows, as if the user pressed them.
//
//   operation        Premiere Pro and other hosts          After Effects
//   play/pause       Space (49), flags 0, host forward     the same
//   step forward     Right (124), 0xA00000                 Page Down (121), 0x800000
//   step back        Left (123), 0xA00000                  Page Up (116), 0x800000
//   forward five     124, 0xA20000 (Shift), once           121, 0x800000, five posts
//   back five        123, 0xA20000, once                   116, 0x800000, five posts
//   go to start      I (34), 0x20000                       Home (115), 0x820000
//   go to end        O (31), 0x20000                       End (119), 0x820000
//   shuttle J/K/L    38 / 40 / 37, flags 0                 nothing posted
//
// Every operation only queues work on the main queue (any thread may call it); the window and
// event work runs there. The setup window ("com.glasswing.SetupDialog") never gets a key: when it
// is the only window that could take one, the key is dropped and logged.
//
// Log: category "kbd".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/HostInfo.h"

namespace AppKit {
class Application;
class Window;
}  // namespace AppKit

namespace MainQueue {
class Queue;
}

namespace Glasswing {

class KeyFallback {
 public:
  // The setup window's identifier.
  static constexpr const char* kSetupWindowIdentifier = "com.glasswing.SetupDialog";

  // Virtual key codes and modifier flags of the shortcuts.
  static constexpr uint16_t kKeySpace = 49, kKeyRight = 124, kKeyLeft = 123, kKeyPageDown = 121,
                            kKeyPageUp = 116, kKeyHome = 115, kKeyEnd = 119, kKeyI = 34, kKeyO = 31,
                            kKeyJ = 38, kKeyK = 40, kKeyL = 37;
  static constexpr uint64_t kShift = 0x20000, kNumericPad = 0x200000, kFunctionKey = 0x800000;

  // Posts into app's windows, with its work on queue; both must outlive this object and every
  // task it queued.
  KeyFallback(AppKit::Application& app, MainQueue::Queue& queue, HostInfo::HostApp host);

  // The process's: the host application's windows, the main queue, the detected host.
  static KeyFallback& Shared();

  void PostPlayPause();
  void PostStepForward();
  void PostStepBack();
  void PostStepForwardBig();
  void PostStepBackBig();
  void PostGotoStart();
  void PostGotoEnd();
  void PostShuttleLeft();
  void PostShuttleStop();
  void PostShuttleRight();
  // Moves the host one frame on and back, so that it renders and pushes a frame.
  void NudgeForInitialFrame();

  // Queues a block that posts the key (after bringing the host forward, for play/pause).
  void PostKey(uint16_t keyCode, uint64_t flags, bool bringForward);
  // Main thread: posts key-down and key-up to the window that should take them.
  void PostKeyNow(uint16_t keyCode, uint64_t flags);

  // The characters of a key event: ("o", "o") for O, ("O", "o") with Shift, the function-key
  // characters for the arrows and page keys, empty for codes without any.
  struct Characters {
    std::string characters;
    std::string ignoringModifiers;
  };
  static Characters CharactersFor(uint16_t keyCode, uint64_t flags);

  static bool IsSetupWindow(const AppKit::Window* window);

 private:
  bool AfterEffects() const { return host_ == HostInfo::AfterEffects; }
  void BringForwardThenPost(uint16_t keyCode, uint64_t flags);
  void RunNudge();

  AppKit::Application& app_;
  MainQueue::Queue& queue_;
  const HostInfo::HostApp host_;
};

// The key operations on the process's fallback, as the hub and the instances call them.
void PostPlayPause();
void PostStepForward();
void PostStepBack();
void PostStepForwardBig();
void PostStepBackBig();
void PostGotoStart();
void PostGotoEnd();
void PostShuttleLeft();
void PostShuttleStop();
void PostShuttleRight();
void NudgeForInitialFrame();

}  // namespace Glasswing
