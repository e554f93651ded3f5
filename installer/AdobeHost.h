// An Adobe host application that the host scan found, and the result of turning the plug-ins on.
#pragma once

#include <string>

namespace Glasswing::Installer {

struct AdobeHost {
  std::string id;    // "pr:25.0", "ae:24.6"
  std::string name;  // the application's folder name under the applications folder
  bool ready = false;
  bool enabled = false;

  std::string App() const { return id.rfind("ae:", 0) == 0 ? "aftereffects" : "premiere"; }
};

// "pr:" or "ae:", two digits, a dot and one or two digits ("pr:25.0"), nothing else.
inline bool IsHostId(const std::string& id) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (id.size() != 7 && id.size() != 8) return false;
  if (id.compare(0, 3, "pr:") != 0 && id.compare(0, 3, "ae:") != 0) return false;
  if (!digit(id[3]) || !digit(id[4]) || id[5] != '.' || !digit(id[6])) return false;
  return id.size() == 7 || digit(id[7]);
}

struct EnableResult {
  int code = 0;  // 0 for success
  std::string text;
};

}  // namespace Glasswing::Installer
