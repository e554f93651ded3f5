// Icons drawn as 64 x 64 PNG data URLs from real picture files.
#include "appkit_gtk/Icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>

namespace AppKitGtk {
namespace {

namespace fs = std::filesystem;

// Decodes a data URL back into a picture; null when it is not a PNG data URL.
GdkPixbuf* Decode(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return nullptr;
  gsize size = 0;
  guchar* png = g_base64_decode(url.c_str() + prefix.size(), &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, png, size, nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  g_free(png);
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
  if (picture != nullptr) g_object_ref(picture);
  g_object_unref(loader);
  return picture;
}

TEST(Icons, BundleIconsAreDrawnAt64PixelsSquare) {
  std::string pattern = (fs::temp_directory_path() / "gw-icons-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path temp = pattern;
  fs::create_directories(temp / "Host.app/Contents/Resources");
  // A 200 x 100 red picture as the bundle's icon file (named without its extension).
  GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 200, 100);
  gdk_pixbuf_fill(red, 0xff0000ff);
  ASSERT_TRUE(gdk_pixbuf_save(red, (temp / "Host.app/Contents/Resources/HostIcon.png").c_str(),
                              "png", nullptr, nullptr));
  g_object_unref(red);
  std::ofstream(temp / "Host.app/Contents/Info.plist")
      << "<key>CFBundleIconFile</key><string>HostIcon</string>";

  std::optional<std::string> url = IconDataURL(temp / "Host.app");
  ASSERT_TRUE(url.has_value());
  GdkPixbuf* drawn = Decode(*url);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(drawn), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(drawn), 64);
  const guchar* pixel = gdk_pixbuf_get_pixels(drawn);
  EXPECT_EQ(pixel[0], 0xff);
  EXPECT_EQ(pixel[1], 0x00);
  g_object_unref(drawn);

  fs::create_directories(temp / "Plain.app/Contents");
  EXPECT_FALSE(IconDataURL(temp / "Plain.app").has_value());  // no icon at all
  EXPECT_FALSE(IconDataURL(temp / "Missing.app").has_value());
  std::ofstream(temp / "not-a-picture.txt") << "text";
  EXPECT_FALSE(IconDataURL(temp / "not-a-picture.txt").has_value());
  std::error_code ignored;
  fs::remove_all(temp, ignored);
}

}  // namespace
}  // namespace AppKitGtk
