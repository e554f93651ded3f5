/*
 * Gives the installer its view of running Adobe hosts, their icons and the plug-in install. The
 * process list is filtered through Blocks, both to list the blocking apps and to build a signature
 * of their pids. The first observer starts a timer chain in which Watch compares that signature
 * with the last one, tells the observers when it differs and queues itself again.
 */
#include "MacSystem.h"

#include "appkit_gtk/Icons.h"
#include "appkit_gtk/RunningApplications.h"

namespace Glasswing::Installer {

// Searching with rfind at position 0 is a prefix test: "com.adobe.PremierePro.24" matches, while
// After Effects must match exactly.
bool MacSystem::Blocks(const std::string& id) {
  return id.rfind("com.adobe.PremierePro", 0) == 0 || id == "com.adobe.AfterEffects" ||
         id.rfind("com.adobe.ame.application", 0) == 0;
}

std::vector<RunningApplication> MacSystem::BlockingApps() {
  std::vector<RunningApplication> apps;
  for (const AppKitGtk::RunningApplicationInfo& app : AppKitGtk::RunningApplications()) {
    if (!app.bundleIdentifier || !Blocks(*app.bundleIdentifier)) continue;
    apps.push_back(RunningApplication{static_cast<int>(app.pid), app.localizedName,
                                      app.bundleIdentifier, AppKitGtk::IconDataURL(app.bundle)});
  }
  return apps;
}

std::optional<std::string> MacSystem::IconDataURL(const std::string& path) {
  if (auto it = icons_.find(path); it != icons_.end()) return it->second;
  std::optional<std::string> url = AppKitGtk::IconDataURL(path);
  // Only an icon that was found is stored, so a failed lookup is tried again on the next call.
  if (url) icons_.emplace(path, *url);
  return url;
}

bool MacSystem::FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

InstallResult MacSystem::InstallPlugins() {
  InstallResult result = Mac::InstallPlugins(paths_, log_);
  // The user's copies are trashed only after the install returned 0; after a failure they stay in
  // place.
  if (result.code == 0) Mac::TrashUserCopies(paths_, log_);
  return result;
}

bool MacSystem::QuitApplication(const RunningApplication& app) {
  return AppKitGtk::RequestTerminate(static_cast<pid_t>(app.pid));
}

std::optional<std::string> MacSystem::OpenApplication(const std::string& path) {
  return AppKitGtk::LaunchApplication(path);
}

std::string MacSystem::BlockingSignature() {
  std::string signature;
  for (const AppKitGtk::RunningApplicationInfo& app : AppKitGtk::RunningApplications()) {
    if (app.bundleIdentifier && Blocks(*app.bundleIdentifier)) {
      // Pids 412 and 530 give "412,530,". A host that restarts between two readings under a new
      // pid therefore still counts as a change.
      signature += std::to_string(app.pid) + ",";
    }
  }
  return signature;
}

// The desktop announces no launches or ends here: the process list is read once a second and a
// change is reported as one.
void MacSystem::ObserveApplications(std::function<void()> changed) {
  observers_.push_back(std::move(changed));
  // One timer chain serves all observers; a second chain would double the polling.
  if (observers_.size() > 1) return;
  lastSignature_ = BlockingSignature();
  queue_.After(1.0, [this] { Watch(); });
}

void MacSystem::Watch() {
  std::string signature = BlockingSignature();
  if (signature != lastSignature_) {
    lastSignature_ = signature;
    for (const auto& observer : observers_) observer();
  }
  queue_.After(1.0, [this] { Watch(); });
}

}  // namespace Glasswing::Installer
