/*
 * Turns transport operations into synthetic key presses for the host's windows. Each operation
 * picks a key code and flags for the detected host and passes them to PostKey, which hops to the
 * main queue; there PostKeyNow chooses a target window, builds the key-down and key-up events and
 * posts both. Play/pause first brings the host forward and may wait before posting, and the nudge
 * makes a host window key, steps forward and back, then gives the key window back. The target is
 * looked up when the key is posted, not when it is requested, so the nudge depends on the order of
 * its delays.
 */
#include "transmit/KeyFallback.h"

#include <chrono>
#include <optional>

#include "appkit/Application.h"
#include "foundation/Log.h"
#include "foundation/Utf8.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

// Play/pause waits this long after bringing the host forward, so that the window is ready.
constexpr auto kForwardDelay = 80ms;
// The nudge: how long after it began the steps go out and the key window is given back.
constexpr auto kNudgeStepForward = 40ms;
// Counted from the start of the nudge like its neighbours, so the step back follows the step
// forward by 40 ms and the key window returns 60 ms after that.
constexpr auto kNudgeStepBack = 80ms;
constexpr auto kNudgeRestoreKey = 140ms;
// Without a window to make key, the step forward is queued at once and this is the only wait
// before the step back.
constexpr auto kNudgeStepBackWithoutWindow = 30ms;
constexpr int kAfterEffectsBigStep = 5;

const OsLog::Handle* KbdLog() {
  static const OsLog::Handle* const handle = LogHandle("kbd");
  return handle;
}

std::string Utf8(uint32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

std::string TitleOr(const std::shared_ptr<AppKit::Window>& window, const char* none) {
  return window ? window->Title() : std::string(none);
}

// A window that can take a key: not the setup window, shown and on screen.
bool Eligible(const AppKit::Window& window) {
  // AppKit gives a window without a window device a number of zero or less, and such a window
  // cannot be addressed by an event.
  return !KeyFallback::IsSetupWindow(&window) && window.IsVisible() && !window.IsMiniaturized() &&
         window.WindowNumber() > 0;
}

}  // namespace

KeyFallback::KeyFallback(AppKit::Application& app, MainQueue::Queue& queue, HostInfo::HostApp host)
    : app_(app), queue_(queue), host_(host) {}

KeyFallback& KeyFallback::Shared() {
  // Never deleted, because queued tasks hold a bare this pointer. The host is detected once, at
  // the first call, and fixes the shortcut set for the life of the process.
  static KeyFallback* const fallback =
      new KeyFallback(AppKit::Application::Shared(), MainQueue::Main(), HostInfo::DetectedHost());
  return *fallback;
}

bool KeyFallback::IsSetupWindow(const AppKit::Window* window) {
  // A null window counts as not being the setup window, so callers may pass the get() of an empty
  // pointer.
  return window && window->Identifier() == kSetupWindowIdentifier;
}

KeyFallback::Characters KeyFallback::CharactersFor(uint16_t keyCode, uint64_t flags) {
  std::string text;
  switch (keyCode) {
    case kKeyO:
      text = "o";
      break;
    case kKeyI:
      text = "i";
      break;
    case kKeyL:
      text = "l";
      break;
    case kKeyJ:
      text = "j";
      break;
    case kKeyK:
      text = "k";
      break;
    case kKeySpace:
      text = " ";
      break;
    case kKeyHome:
      // The navigation keys carry code points from AppKit's private-use range for function keys,
      // each three bytes long in UTF-8.
      text = Utf8(0xF729);
      break;
    case kKeyPageUp:
      text = Utf8(0xF72C);
      break;
    case kKeyEnd:
      text = Utf8(0xF72B);
      break;
    case kKeyPageDown:
      text = Utf8(0xF72D);
      break;
    case kKeyLeft:
      text = Utf8(0xF702);
      break;
    case kKeyRight:
      text = Utf8(0xF703);
      break;
    default:
      break;
  }
  Characters out{text, text};
  // Only a single letter a to z changes: with Shift, "i" (105) becomes 105 - 97 + 65 = 73, "I",
  // while ignoringModifiers stays "i". The size test keeps the three-byte function-key characters
  // out, so Shift with Right leaves its text alone.
  if ((flags & kShift) && text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') {
    out.characters = std::string(1, static_cast<char>(text[0] - 'a' + 'A'));
  }
  return out;
}

void KeyFallback::PostKey(uint16_t keyCode, uint64_t flags, bool bringForward) {
  queue_.Post([this, keyCode, flags, bringForward] {
    if (bringForward) {
      BringForwardThenPost(keyCode, flags);
    } else {
      PostKeyNow(keyCode, flags);
    }
  });
}

void KeyFallback::BringForwardThenPost(uint16_t keyCode, uint64_t flags) {
  bool shown = false;
  std::shared_ptr<AppKit::Window> miniaturized;
  // One window on screen is enough and ends the search. Until then the first miniaturized window
  // is remembered, but it is used only if no shown window turns up.
  for (const auto& window : app_.Windows()) {
    if (window->IsVisible() && !window->IsMiniaturized()) {
      shown = true;
      break;
    }
    if (!miniaturized && window->IsMiniaturized()) miniaturized = window;
  }
  // Read before Activate, because the choice between posting now and posting later depends on the
  // state found on entry.
  const bool wasActive = app_.IsActive();
  if (!wasActive) {
    app_.Activate(true);
    GW_LOG_DEFAULT(KbdLog(), "activated NSApp for Space");
  }
  if (!shown && miniaturized) {
    app_.Deminiaturize(miniaturized.get());
    app_.MakeKeyAndOrderFront(miniaturized.get());
    GW_LOG_DEFAULT(KbdLog(), "deminiaturized+key '%{public}s' for Space",
                   miniaturized->Title().c_str());
  }
  // An active host with a window on screen gets the key at once. Otherwise the post waits 80 ms,
  // even when there was no miniaturized window to bring back.
  if (!wasActive || !shown) {
    queue_.PostAfter(kForwardDelay, [this, keyCode, flags] { PostKeyNow(keyCode, flags); });
  } else {
    PostKeyNow(keyCode, flags);
  }
}

void KeyFallback::PostKeyNow(uint16_t keyCode, uint64_t flags) {
  const Characters chars = CharactersFor(keyCode, flags);
  const double timestamp = AppKit::SystemUptime();
  const std::shared_ptr<AppKit::Window> key = app_.KeyWindow();
  GW_LOG_DEFAULT(KbdLog(), "origKeyWindow title=%{public}s id=%{public}s isOurs=%d",
                 key ? key->Title().c_str() : "(nil)", key ? key->Identifier().c_str() : "(nil)",
                 IsSetupWindow(key.get()) ? 1 : 0);

  std::shared_ptr<AppKit::Window> target;
  // The targets are tried in order: the key window, the main window, then the first eligible
  // window of the list. The first two are only checked against the setup window, not for
  // visibility or window number.
  if (key && !IsSetupWindow(key.get())) {
    target = key;
  } else if (const std::shared_ptr<AppKit::Window> main = app_.MainWindow();
             main && !IsSetupWindow(main.get())) {
    target = main;
    GW_LOG_DEFAULT(KbdLog(), "fallback via mainWindow: %{public}s", main->Title().c_str());
  } else {
    const std::vector<std::shared_ptr<AppKit::Window>> windows = app_.Windows();
    GW_LOG_DEFAULT(KbdLog(), "scanning %lu windows for fallback",
                   static_cast<unsigned long>(windows.size()));
    for (const auto& window : windows) {
      GW_LOG_DEFAULT(KbdLog(),
                     "  win title=%{public}s id=%{public}s class=%{public}s vis=%d mini=%d num=%ld "
                     "ours=%d",
                     window->Title().c_str(), window->Identifier().c_str(),
                     window->ClassName().c_str(), window->IsVisible() ? 1 : 0,
                     window->IsMiniaturized() ? 1 : 0, static_cast<long>(window->WindowNumber()),
                     IsSetupWindow(window.get()) ? 1 : 0);
      // The loop runs on after a match so that the log lists every window; the test of target
      // keeps the first match.
      if (!target && Eligible(*window)) target = window;
    }
    // A non-null key here must be the setup window, since any other key window was taken above.
    // With no key window at all, the event is still posted, with a null target and window number
    // 0.
    if (!target && key) {
      // Only the setup window is left, and it is key: a key meant for the host's playback must
      // not type into it.
      GW_LOG_ERROR(KbdLog(), "key 0x%02x dropped: only the setup window could take it",
                   static_cast<unsigned>(keyCode));
      return;
    }
  }

  const int64_t number = target ? target->WindowNumber() : 0;
  const std::optional<AppKit::KeyEvent> down =
      AppKit::MakeKeyEvent(AppKit::EventType::KeyDown, 0, 0, flags, timestamp, number,
                           chars.characters, chars.ignoringModifiers, false, keyCode);
  const std::optional<AppKit::KeyEvent> up =
      AppKit::MakeKeyEvent(AppKit::EventType::KeyUp, 0, 0, flags, timestamp, number,
                           chars.characters, chars.ignoringModifiers, false, keyCode);
  // Both events are built before either is posted, so a failure cannot leave the host with a
  // key-down that has no key-up.
  if (!down || !up) {
    GW_LOG_ERROR(KbdLog(), "failed to build NSEvent for 0x%02x", static_cast<unsigned>(keyCode));
    return;
  }
  app_.PostEvent(target, *down, false);
  app_.PostEvent(target, *up, false);
  GW_LOG_DEFAULT(
      KbdLog(), "posted NSEvent keyCode=0x%02x flags=0x%lx win=%ld keyWin=%{public}s active=%d",
      static_cast<unsigned>(keyCode), static_cast<unsigned long>(flags), static_cast<long>(number),
      TitleOr(target, "(none)").c_str(), app_.IsActive() ? 1 : 0);
}

// The only operation that brings the host forward; the others post without activating it.
void KeyFallback::PostPlayPause() { PostKey(kKeySpace, 0, true); }

void KeyFallback::PostStepForward() {
  if (AfterEffects()) {
    PostKey(kKeyPageDown, kFunctionKey, false);
  } else {
    PostKey(kKeyRight, kFunctionKey | kNumericPad, false);
  }
}

void KeyFallback::PostStepBack() {
  if (AfterEffects()) {
    PostKey(kKeyPageUp, kFunctionKey, false);
  } else {
    PostKey(kKeyLeft, kFunctionKey | kNumericPad, false);
  }
}

void KeyFallback::PostStepForwardBig() {
  if (AfterEffects()) {
    // Each press is queued as its own task, so the target window is looked up again for each of
    // the five.
    for (int i = 0; i < kAfterEffectsBigStep; ++i) PostKey(kKeyPageDown, kFunctionKey, false);
  } else {
    PostKey(kKeyRight, kFunctionKey | kNumericPad | kShift, false);
  }
}

void KeyFallback::PostStepBackBig() {
  if (AfterEffects()) {
    for (int i = 0; i < kAfterEffectsBigStep; ++i) PostKey(kKeyPageUp, kFunctionKey, false);
  } else {
    PostKey(kKeyLeft, kFunctionKey | kNumericPad | kShift, false);
  }
}

void KeyFallback::PostGotoStart() {
  if (AfterEffects()) {
    PostKey(kKeyHome, kFunctionKey | kShift, false);
  } else {
    PostKey(kKeyI, kShift, false);
  }
}

void KeyFallback::PostGotoEnd() {
  if (AfterEffects()) {
    PostKey(kKeyEnd, kFunctionKey | kShift, false);
  } else {
    PostKey(kKeyO, kShift, false);
  }
}

// After Effects has no shuttle shortcuts: nothing is posted there.
void KeyFallback::PostShuttleLeft() {
  if (!AfterEffects()) PostKey(kKeyJ, 0, false);
}

void KeyFallback::PostShuttleStop() {
  if (!AfterEffects()) PostKey(kKeyK, 0, false);
}

void KeyFallback::PostShuttleRight() {
  if (!AfterEffects()) PostKey(kKeyL, 0, false);
}

void KeyFallback::NudgeForInitialFrame() {
  // The window list and the key window are read on the main queue, so the caller's thread only
  // queues the task.
  queue_.Post([this] { RunNudge(); });
}

void KeyFallback::RunNudge() {
  std::shared_ptr<AppKit::Window> chosen;
  for (const auto& window : app_.Windows()) {
    if (Eligible(*window)) {
      chosen = window;
      break;
    }
  }
  // Must be read before MakeKey below, or the window to restore would be the chosen one itself.
  const std::shared_ptr<AppKit::Window> previousKey = app_.KeyWindow();
  GW_LOG_DEFAULT(KbdLog(), "nudge: timeline=%{public}s prevKey=%{public}s",
                 TitleOr(chosen, "(none)").c_str(), TitleOr(previousKey, "(none)").c_str());
  if (!chosen) {
    PostStepForward();
    queue_.PostAfter(kNudgeStepBackWithoutWindow, [this] { PostStepBack(); });
    return;
  }
  // PostKeyNow prefers the key window, so this steers both steps into the chosen window, even if
  // the setup window was key before.
  app_.MakeKey(chosen.get());
  // The delays are all counted from now, not from one another. Each step queues its key once more,
  // so the event goes out slightly after its delay; the restore comes last because an earlier one
  // could send a step to the previous window.
  queue_.PostAfter(kNudgeStepForward, [this] { PostStepForward(); });
  queue_.PostAfter(kNudgeStepBack, [this] { PostStepBack(); });
  // The previous key window is held weakly, so the nudge does not keep a closed window alive. The
  // chosen one is held strongly until the comparison is done.
  queue_.PostAfter(kNudgeRestoreKey, [this, chosen, weakKey = std::weak_ptr(previousKey)] {
    const std::shared_ptr<AppKit::Window> restore = weakKey.lock();
    // Nothing is restored when there was no key window, when it has since gone, or when it was the
    // chosen window all along.
    if (restore && restore != chosen) {
      app_.MakeKey(restore.get());
      GW_LOG_DEFAULT(KbdLog(), "nudge: restored key to %{public}s", restore->Title().c_str());
    }
  });
}

// Inside KeyFallback the same names resolve to the members, so RunNudge steps its own instance,
// while outside callers reach the shared one through these.
void PostPlayPause() { KeyFallback::Shared().PostPlayPause(); }
void PostStepForward() { KeyFallback::Shared().PostStepForward(); }
void PostStepBack() { KeyFallback::Shared().PostStepBack(); }
void PostStepForwardBig() { KeyFallback::Shared().PostStepForwardBig(); }
void PostStepBackBig() { KeyFallback::Shared().PostStepBackBig(); }
void PostGotoStart() { KeyFallback::Shared().PostGotoStart(); }
void PostGotoEnd() { KeyFallback::Shared().PostGotoEnd(); }
void PostShuttleLeft() { KeyFallback::Shared().PostShuttleLeft(); }
void PostShuttleStop() { KeyFallback::Shared().PostShuttleStop(); }
void PostShuttleRight() { KeyFallback::Shared().PostShuttleRight(); }
void NudgeForInitialFrame() { KeyFallback::Shared().NudgeForInitialFrame(); }

}  // namespace Glasswing
