// A private X server for one test (AppKit's test server, its log in home/xvfb.log), with DISPLAY
// and a private home and XDG folders pointed at the test's temporary folder, so neither GTK,
// WebKit nor fontconfig writes anywhere else. The server is stopped with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "appkit/testing/XServer.h"

namespace Glasswing::Installer::Testing {

class XvfbDisplay {
 public:
  explicit XvfbDisplay(const std::filesystem::path& home) {
    for (const char* folder : {".cache", ".config", ".local/share", "run"}) {
      std::filesystem::create_directories(home / folder);
    }
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "run/no-bus").string()).c_str(),
             1);

    server_.emplace(1024, 768, home / "xvfb.log");
    if (!server_->Display().empty()) ::setenv("DISPLAY", server_->Display().c_str(), 1);
  }

  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool Ok() const { return !server_->Display().empty(); }
  const std::string& Display() const { return server_->Display(); }

 private:
  std::optional<AppKit::Testing::XServer> server_;
};

}  // namespace Glasswing::Installer::Testing
