/*
 * Turns key presses in the host's two windows into HostTransport commands. Both windows share one
 * handler, which leads to OnKey; that drops everything but key-down events, gives Space to the
 * play/pause command when one is set for After Effects, and passes the rest to ApplyShortcut,
 * which picks the played host's key table. The windows join the application in Show and leave it
 * in the destructor.
 */
#include "host/HostWindows.h"

#include "appkit/Application.h"

namespace Glasswing {
namespace StandInHost {
namespace {

constexpr uint16_t kSpace = 49, kRight = 124, kLeft = 123, kPageDown = 121, kPageUp = 116,
                   kHome = 115, kEnd = 119, kI = 34, kO = 31, kJ = 38, kK = 40, kL = 37;

bool Shifted(const AppKit::KeyEvent& key) {
  return (key.modifierFlags & AppKit::kShiftKeyMask) != 0;
}

bool PremiereShortcut(HostTransport& t, const AppKit::KeyEvent& key) {
  switch (key.keyCode) {
    case kSpace:
      t.TogglePlay();
      return true;
    case kRight:
      t.Step(Shifted(key) ? 5 : 1);
      return true;
    case kLeft:
      // At frame 3, Shift+Left asks for frame -2 and the transport clamps it to 0.
      t.Step(Shifted(key) ? -5 : -1);
      return true;
    case kI:
      if (!Shifted(key)) return false;  // I alone marks an in point: not a transport key
      t.GotoIn();
      return true;
    case kO:
      if (!Shifted(key)) return false;
      t.GotoOut();
      return true;
    case kJ:
      t.ShuttleLeft();
      return true;
    case kK:
      t.Pause();
      return true;
    case kL:
      t.ShuttleRight();
      return true;
    default:
      return false;
  }
}

bool AfterEffectsShortcut(HostTransport& t, const AppKit::KeyEvent& key) {
  switch (key.keyCode) {
    case kSpace:
      t.TogglePlay();
      return true;
    case kPageDown:
      t.Step(1);
      return true;
    case kPageUp:
      t.Step(-1);
      return true;
    case kHome:
      if (!Shifted(key))
        t.Seek(0);  // Home alone: the composition's start
      else
        t.GotoIn();  // with Shift: the work area's start
      return true;
    case kEnd:
      if (!Shifted(key))
        t.Seek(t.Get().frames - 1);
      else
        t.GotoOut();
      return true;
    default:
      return false;
  }
}

}  // namespace

HostWindows::HostWindows(AppKit::Application& app, HostTransport& transport, PlayedHost host)
    : app_(app),
      transport_(transport),
      host_(host),
      timeline_(std::make_shared<AppKit::Window>(
          host == PlayedHost::AfterEffects ? "Composition" : "Timeline",
          "com.glasswing.standin.timeline")),
      program_(
          std::make_shared<AppKit::Window>("Program Monitor", "com.glasswing.standin.program")) {
  auto handler = [this](const AppKit::KeyEvent& key) { OnKey(key); };
  timeline_->SetEventHandler(handler);
  program_->SetEventHandler(handler);
}

HostWindows::~HostWindows() {
  app_.RemoveWindow(timeline_.get());
  app_.RemoveWindow(program_.get());
  // Callers may still hold the windows through Timeline() or ProgramMonitor(), so they can outlive
  // this object. The handler captured this and would otherwise call into a destroyed HostWindows.
  timeline_->SetEventHandler(nullptr);
  program_->SetEventHandler(nullptr);
}

void HostWindows::SetPlayPauseCommand(std::function<void()> command) {
  std::lock_guard<std::mutex> lock(mutex_);
  playPause_ = std::move(command);
}

void HostWindows::OnKey(const AppKit::KeyEvent& key) {
  if (key.type != AppKit::EventType::KeyDown) return;
  std::function<void()> playPause;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the command runs with mutex_ free and may itself call SetPlayPauseCommand.
    playPause = playPause_;
  }
  if (host_ == PlayedHost::AfterEffects && key.keyCode == kSpace && playPause) {
    playPause();
    return;
  }
  ApplyShortcut(transport_, host_, key);
}

void HostWindows::Show() {
  app_.AddWindow(timeline_);
  app_.AddWindow(program_);
  app_.OrderFront(program_.get());
  // Comes last so that the timeline, not the program monitor, ends up in front.
  app_.MakeKeyAndOrderFront(timeline_.get());
}

// Static, so it knows nothing of the play/pause command: called directly with Space for After
// Effects, it toggles the transport.
bool HostWindows::ApplyShortcut(HostTransport& transport, PlayedHost host,
                                const AppKit::KeyEvent& key) {
  return host == PlayedHost::AfterEffects ? AfterEffectsShortcut(transport, key)
                                          : PremiereShortcut(transport, key);
}

}  // namespace StandInHost
}  // namespace Glasswing
