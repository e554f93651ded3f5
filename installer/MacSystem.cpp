#include "MacSystem.h"

#include "appkit_gtk/RunningApplications.h"

namespace Glasswing::Installer {

bool MacSystem::Blocks(const std::string& id) {
  return id.rfind("com.adobe.PremierePro", 0) == 0 || id == "com.adobe.AfterEffects" ||
         id.rfind("com.adobe.ame.application", 0) == 0;
}

std::vector<RunningApplication> MacSystem::BlockingApps() {
  std::vector<RunningApplication> apps;
  for (const AppKitGtk::RunningApplicationInfo& app : AppKitGtk::RunningApplications()) {
    if (!app.bundleIdentifier || !Blocks(*app.bundleIdentifier)) continue;
    apps.push_back(RunningApplication{app.localizedName, app.bundleIdentifier, std::nullopt});
  }
  return apps;
}

std::optional<std::string> MacSystem::IconDataURL(const std::string&) {
  return std::nullopt;  // application icons are not drawn by this build
}

}  // namespace Glasswing::Installer
