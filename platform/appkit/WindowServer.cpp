/*
 * Keeps two lists of borrowed pointers, windows and observers, in the order they were added.
 * Nothing here owns or deletes what it lists, so an entry must be taken out before its object
 * dies.
 */
#include "appkit/WindowServer.h"

#include <algorithm>

#include "appkit/Outputs.h"

namespace AppKit {

WindowServer& WindowServer::Shared() {
  // Never destroyed: windows held by statics may go after it.
  static WindowServer* server = new WindowServer();
  return *server;
}

void WindowServer::AddObserver(WindowObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void WindowServer::RemoveObserver(WindowObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void WindowServer::Register(ContentWindow* window) {
  windows_.push_back(window);
  // Listed first, so Windows() already holds the window while the outputs start.
  StartOutputs();
}

void WindowServer::Unregister(ContentWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

}  // namespace AppKit
