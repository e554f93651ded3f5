// The installer's bundle, kept as a folder: "Install Tidescope.app/Contents" holds the program in
// "MacOS", the Info dictionary "Info.plist" and the resources in "Resources" (the page folder "ui",
// the two scripts and the "plugins" folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Glasswing::Installer {

struct Bundle {
  std::filesystem::path path;       // ".../Install Tidescope.app"
  std::filesystem::path resources;  // path / "Contents/Resources"
  std::filesystem::path info;       // path / "Contents/Info.plist"

  // The bundle that holds the running program; none when the program is not inside one.
  static std::optional<Bundle> Main();
  static Bundle At(const std::filesystem::path& path);
};

// The Info dictionary's "CFBundleShortVersionString" when it is there and a string, else "0.0.0".
std::string BundleVersion(const Bundle& bundle);

}  // namespace Glasswing::Installer
