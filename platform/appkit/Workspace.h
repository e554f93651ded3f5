// Stand-in for the system's workspace, as far as the plug-in's windows use it: opening a URL (a
// web page in the default browser, or a page of the system settings). Nothing on this platform
// handles those URLs, so a request opens nothing: it is recorded, for the program and its tests to
// see what was asked, and answered false (no application took it).
//
// Threads: any (one mutex guards the record). Shared by every module of the process, like the
// Application.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace AppKit {

class Workspace {
 public:
  static Workspace& Shared();

  // Records the request; false: nothing opened it.
  bool OpenURL(const std::string& url);
  // Every URL asked for so far, in order.
  std::vector<std::string> OpenedURLs() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace AppKit
