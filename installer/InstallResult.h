// The result of the administrator step: 0 for success, -128 when the user dismissed the prompt,
// any other value a failure with its message.
#pragma once

#include <string>

namespace Glasswing::Installer {

inline constexpr int kInstallCancelled = -128;

struct InstallResult {
  int code = 0;
  std::string detail;  // empty on success
};

}  // namespace Glasswing::Installer
