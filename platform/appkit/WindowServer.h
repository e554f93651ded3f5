// The window layer's record of its drawn windows (ContentWindow) and of the outputs that show
// them, which observe every window's changes through it, and the size of the screen the windows
// are placed on.
//
// Threads: the main thread only.
#pragma once

#include <vector>

#include "appkit/Geometry.h"

namespace AppKit {

class ContentWindow;

// Told of every content window's changes, on the main thread.
class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  virtual void WindowShown(ContentWindow&) {}
  virtual void WindowHidden(ContentWindow&) {}
  // The first request to draw again since the window was last drawn.
  virtual void WindowNeedsDisplay(ContentWindow&) {}
  // Content size or origin changed.
  virtual void WindowChanged(ContentWindow&) {}
  virtual void WindowDestroyed(ContentWindow&) {}
};

class WindowServer {
 public:
  static WindowServer& Shared();

  // Every content window that exists, oldest first.
  const std::vector<ContentWindow*>& Windows() const { return windows_; }

  Size ScreenSize() const { return screen_; }
  void SetScreenSize(Size size) { screen_ = size; }

  void AddObserver(WindowObserver* observer);
  void RemoveObserver(WindowObserver* observer);

  // Called by the windows. The first window starts the outputs the environment asks for.
  void Register(ContentWindow* window);
  void Unregister(ContentWindow* window);
  template <class F>
  void Broadcast(F&& tell) {
    const std::vector<WindowObserver*> observers = observers_;  // an observer may leave
    for (WindowObserver* o : observers) tell(*o);
  }

 private:
  std::vector<ContentWindow*> windows_;
  std::vector<WindowObserver*> observers_;
  Size screen_{1440, 900};
};

}  // namespace AppKit
