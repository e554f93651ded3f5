/*
 * Finds the bundle around the running executable and reads its version, building each path from
 * the bundle's folder by a fixed layout.
 */
#include "Bundle.h"

#include "appkit_gtk/RunningApplications.h"

namespace Glasswing::Installer {

Bundle Bundle::At(const std::filesystem::path& path) {
  return Bundle{path, path / "Contents" / "Resources", path / "Contents" / "Info.plist"};
}

std::optional<Bundle> Bundle::Main() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  std::filesystem::path macos = exe.parent_path();
  std::filesystem::path contents = macos.parent_path();
  // For "/opt/Install Tidescope.app/Contents/MacOS/setup" both names match and the bundle is
  // "/opt/Install Tidescope.app"; the ".app" ending itself is not checked.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  Bundle bundle = At(contents.parent_path());
  if (!std::filesystem::is_directory(bundle.resources, error)) return std::nullopt;
  return bundle;
}

std::string BundleVersion(const Bundle& bundle) {
  return AppKitGtk::BundleInfoString(bundle.path, "CFBundleShortVersionString").value_or("0.0.0");
}

}  // namespace Glasswing::Installer
