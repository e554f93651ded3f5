// The outputs of the window layer beside the offscreen rendering every window has.
//
//  - The screen: each shown window as a real X11 window (GTK 3 hosts the Cairo drawing and
//    brings the mouse and the keys back). Started when a display is there: DISPLAY is set and
//    GW_WINDOW_OUTPUT is not "offscreen". GTK's events are taken from GLib's default main context
//    by a main-queue timer every 10 ms, so it works whichever loop the main thread runs (the
//    main queue's own, or GLib's serving the queue).
//  - The snapshot folder, for a program without a screen (the headless demo): with
//    GW_WINDOW_SNAPSHOTS=DIR, every shown window is written to DIR after it changes, as
//    NAME.png (its picture) and NAME.txt (what a screen reader reads of it); NAME is the window's
//    identifier, else its title. Both files are replaced whole (a temporary sibling, then a
//    rename); a hidden or destroyed window's files are removed.
//
// StartOutputs starts what the environment asks for, once; the WindowServer calls it when the
// first window is made. Both outputs work from the main queue.
//
// Threads: the main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "appkit/Timer.h"
#include "appkit/WindowServer.h"

namespace AppKit {

void StartOutputs();

class ScreenOutput final : public WindowObserver {
 public:
  // Opens the display (GTK); null when there is none.
  static std::unique_ptr<ScreenOutput> Start();
  // The one StartOutputs started, or null.
  static ScreenOutput* Current();
  ~ScreenOutput() override;

  // How often the window was drawn on the screen.
  int Draws(const ContentWindow& window) const;

  void WindowShown(ContentWindow& window) override;
  void WindowHidden(ContentWindow& window) override;
  void WindowNeedsDisplay(ContentWindow& window) override;
  void WindowChanged(ContentWindow& window) override;
  void WindowDestroyed(ContentWindow& window) override;

  struct Native;

 private:
  ScreenOutput() = default;
  Native* NativeFor(ContentWindow& window);
  std::map<const ContentWindow*, Native*> natives_;
  std::unique_ptr<Timer> pump_;  // takes GTK's events off GLib's default context
};

class SnapshotOutput final : public WindowObserver {
 public:
  explicit SnapshotOutput(std::filesystem::path folder);
  ~SnapshotOutput() override;

  // Writes every shown window that changed since it was last written.
  void Flush();

  void WindowShown(ContentWindow& window) override { Schedule(window); }
  void WindowHidden(ContentWindow& window) override;
  void WindowNeedsDisplay(ContentWindow& window) override { Schedule(window); }
  void WindowChanged(ContentWindow& window) override { Schedule(window); }
  void WindowDestroyed(ContentWindow& window) override;

 private:
  void Schedule(ContentWindow& window);
  void Remove(const ContentWindow& window);

  std::filesystem::path folder_;
  std::map<const ContentWindow*, std::string> written_;  // window -> the name its files have
  std::map<const ContentWindow*, bool> dirty_;
  bool flushQueued_ = false;
  // Expires with the output: a flush still queued then does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace AppKit
