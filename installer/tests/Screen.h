// The X server's own picture of the screen (the root window), saved as PNG, and simple colour
// counts over it, for tests that check what a window really shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Glasswing::Installer::Testing {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3

  // Pixels within tolerance of the colour on every channel, inside the rectangle (whole screen by
  // default).
  size_t CountNear(uint8_t r, uint8_t g, uint8_t b, int tolerance, int x = 0, int y = 0, int w = -1,
                   int h = -1) const;
};

// Connects to $DISPLAY (once per process), grabs the root window and saves it as PNG at file (and
// in $GW_TEST_SCREENSHOTS when set, for a person to look at). Empty on failure.
Screenshot GrabScreen(const std::filesystem::path& file);

// The geometry of the first top-level window whose title is title; false when there is none.
bool FindWindow(const std::string& title, int& x, int& y, int& width, int& height,
                unsigned long* id = nullptr);

// Asks the window to close as its close button would (WM_DELETE_WINDOW).
bool CloseWindow(unsigned long id);

}  // namespace Glasswing::Installer::Testing
