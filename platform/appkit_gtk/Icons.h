// Application and file icons as "data:image/png;base64,..." URLs of 64 x 64 PNG pictures. An
// application bundle's icon is its Info dictionary's CFBundleIconFile (".png" added when it has
// no extension) in Contents/Resources, else Contents/Resources/AppIcon.png; any other file's icon
// is the file itself when it is a picture. Drawn with gdk-pixbuf (no display needed).
//
// Threads: any; nothing is cached here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace AppKitGtk {

// None when there is no file, no icon, or drawing fails.
std::optional<std::string> IconDataURL(const std::filesystem::path& path);

// The picture file drawn at 64 x 64 as a data URL; none when it cannot be read.
std::optional<std::string> ImageDataURL(const std::filesystem::path& picture);

}  // namespace AppKitGtk
