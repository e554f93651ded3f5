// The stand-in host's own windows: the timeline and the program monitor, and the host's key
// shortcuts in them, which drive its transport as the user's keys do. The shortcuts are the
// played host's: Premiere Pro's (Space, the arrows with Shift for five frames, Shift+I and
// Shift+O for the in and out points, J K L) or After Effects' (Space, Page Down and Page Up,
// Shift+Home and Shift+End for the work area).
//
// Threads: Show and the destructor on the main thread (the application's rule); the shortcuts run
// where the application delivers events, on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "host/HostIdentity.h"
#include "host/HostTransport.h"

namespace AppKit {
class Application;
class Window;
struct KeyEvent;
}  // namespace AppKit

namespace Glasswing {
namespace StandInHost {

class HostWindows {
 public:
  HostWindows(AppKit::Application& app, HostTransport& transport, PlayedHost host);
  // Takes the windows out of the application again.
  ~HostWindows();
  HostWindows(const HostWindows&) = delete;
  HostWindows& operator=(const HostWindows&) = delete;

  // Adds both windows to the application and shows them, the timeline key and in front.
  void Show();

  // In After Effects, Space runs the host's play/pause menu command (through the plug-ins' command
  // hooks) rather than toggling the transport directly; empty: the transport's toggle.
  void SetPlayPauseCommand(std::function<void()> command);

  std::shared_ptr<AppKit::Window> Timeline() const { return timeline_; }
  std::shared_ptr<AppKit::Window> ProgramMonitor() const { return program_; }

  // What the played host does with a key press: true when it was one of its shortcuts.
  static bool ApplyShortcut(HostTransport& transport, PlayedHost host, const AppKit::KeyEvent& key);

 private:
  void OnKey(const AppKit::KeyEvent& key);

  AppKit::Application& app_;
  HostTransport& transport_;
  const PlayedHost host_;
  std::mutex mutex_;
  std::function<void()> playPause_;
  std::shared_ptr<AppKit::Window> timeline_;
  std::shared_ptr<AppKit::Window> program_;
};

}  // namespace StandInHost
}  // namespace Glasswing
