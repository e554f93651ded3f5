/*
 * Turns a file or an application bundle into a PNG data URL: IconDataURL chooses the picture,
 * ImageDataURL loads, scales and encodes it. Each pixbuf is released right after its last use,
 * before the result made from it is checked, so the early returns have no pixbuf left to release.
 */
#include "appkit_gtk/Icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "appkit_gtk/RunningApplications.h"

namespace AppKitGtk {

std::optional<std::string> ImageDataURL(const std::filesystem::path& picture) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
  if (image == nullptr) return std::nullopt;
  // The whole picture into 64 x 64, replacing what is there (alpha kept as it is).
  GdkPixbuf* drawn = gdk_pixbuf_scale_simple(image, 64, 64, GDK_INTERP_BILINEAR);
  g_object_unref(image);
  if (drawn == nullptr) return std::nullopt;
  gchar* png = nullptr;
  gsize size = 0;
  gboolean saved = gdk_pixbuf_save_to_buffer(drawn, &png, &size, "png", nullptr, nullptr);
  g_object_unref(drawn);
  if (!saved) return std::nullopt;
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
  g_free(png);
  // The string copies the encoded text, so the GLib buffer can be freed next.
  std::string url = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  return url;
}

std::optional<std::string> IconDataURL(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  if (!std::filesystem::is_directory(path, error)) return ImageDataURL(path);
  const std::filesystem::path resources = path / "Contents" / "Resources";
  if (std::optional<std::string> file = BundleInfoString(path, "CFBundleIconFile")) {
    std::filesystem::path icon = resources / *file;
    if (!icon.has_extension()) icon += ".png";
    // A named icon that cannot be read is no failure yet; AppIcon.png is tried next.
    if (std::optional<std::string> url = ImageDataURL(icon)) return url;
  }
  return ImageDataURL(resources / "AppIcon.png");
}

}  // namespace AppKitGtk
