#include "appkit/Workspace.h"

namespace AppKit {

Workspace& Workspace::Shared() {
  // Never destroyed: a window may still ask during static destruction.
  static Workspace* workspace = new Workspace();
  return *workspace;
}

bool Workspace::OpenURL(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back(url);
  return false;
}

std::vector<std::string> Workspace::OpenedURLs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

}  // namespace AppKit
