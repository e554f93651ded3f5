// A private X server for tests: Xvfb on a display number it picks itself among the free ones
// (-displayfd), no TCP, a 24-bit screen; and a real screenshot of its root window taken by xwd,
// read back into pixels.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appkit/Image.h"

namespace AppKit::Testing {

class XServer {
 public:
  // Starts the server and waits (up to ten seconds) until it says which display it took. Now and
  // then Xvfb ends at start-up without a display (its keymap compiler failing on a loaded
  // machine); such a start is tried again, three times in all. The server's standard error goes to
  // log when one is given (each start appends to it), else nowhere.
  XServer(int width = 1280, int height = 800, const std::filesystem::path& log = {});
  // Ends the server and waits for it.
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", empty when the server did not start (Error() says why).
  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

 private:
  // One start: true once the server reported its display.
  bool Start(const std::string& screen, const std::filesystem::path& log);

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// An RGB picture, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<Rgba8> pixels;

  Rgba8 Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Takes a screenshot of the display's root window with xwd (into file, which is kept) and reads
// the XWD file back; nullopt when xwd fails or the file is not a 24-bit colour image.
std::optional<Screenshot> TakeScreenshot(const std::string& display,
                                         const std::filesystem::path& file);

// The XWD file's picture (true or direct colour, 24-bit depth, either byte order).
std::optional<Screenshot> ReadXwd(const std::filesystem::path& file);

}  // namespace AppKit::Testing
