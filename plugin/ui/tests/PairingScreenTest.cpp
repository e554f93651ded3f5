// The pairing panel on a real X display: the test starts its own X server, lets the window layer
// show the panel there through its screen output, takes a real screenshot of the display with
// xwd, and finds the panel in it, pixel for pixel as the window layer draws it offscreen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "appkit/Application.h"
#include "appkit/ContentWindow.h"
#include "appkit/Outputs.h"
#include "appkit/testing/XServer.h"
#include "mainqueue/MainQueue.h"
#include "ui/PairingDialog.h"
#include "ui/tests/PixelProbe.h"
#include "ui/tests/PumpUntil.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

using Testing::PumpUntil;

std::shared_ptr<AppKit::ContentWindow> Panel() {
  for (const auto& w : AppKit::Application::Shared().Windows()) {
    if (w->ClassName() == "NSPanel" && w->IsVisible()) {
      return std::dynamic_pointer_cast<AppKit::ContentWindow>(w);
    }
  }
  return nullptr;
}

// Pixels of the window's offscreen picture that the screenshot shows differently at its place.
int Mismatches(const AppKit::Testing::Screenshot& shot, const AppKit::Image& image,
               AppKit::Point origin) {
  int bad = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const AppKit::Rgba8 want = image.Pixel(x, y);
      const AppKit::Rgba8 got =
          shot.Pixel(static_cast<int>(origin.x) + x, static_cast<int>(origin.y) + y);
      if (!Testing::Near(want, got, 2)) ++bad;
    }
  }
  return bad;
}

// The test's own folder, for the screenshot; removed at the end whatever happened.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/gw-ui-screen-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(PairingScreenTest, ThePanelAppearsOnAnXDisplay) {
  const TempFolder temp;
  const std::filesystem::path& folder = temp.Path();
  AppKit::Testing::XServer server(1280, 800);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  // Before the first window: the window layer opens this display for its screen output.
  setenv("DISPLAY", server.Display().c_str(), 1);
  unsetenv("GW_WINDOW_OUTPUT");
  setenv("NO_AT_BRIDGE", "1", 1);  // no session bus here for GTK's accessibility bridge
  MainQueue::Main().BindToCurrentThread();

  PairingDialog dialog;
  std::thread([&] { dialog.Show("306172", "Hal's iPhone", [] {}); }).join();
  ASSERT_TRUE(PumpUntil([] { return Panel() != nullptr; }));
  std::shared_ptr<AppKit::ContentWindow> panel = Panel();
  AppKit::ScreenOutput* screen = AppKit::ScreenOutput::Current();
  ASSERT_NE(screen, nullptr) << "no screen output on " << server.Display();
  ASSERT_TRUE(PumpUntil([&] { return screen->Draws(*panel) > 0; }));

  // Centred on the X screen's 1280 points, as on any screen.
  EXPECT_EQ(panel->Origin().x, (1280 - 380) / 2);
  const AppKit::Image offscreen = panel->Render();
  std::optional<AppKit::Testing::Screenshot> shot;
  int mismatches = -1;
  // The X server may take a moment to show what GTK drew: look until it does.
  PumpUntil(
      [&] {
        shot = AppKit::Testing::TakeScreenshot(server.Display(), folder / "screen.xwd");
        mismatches = shot ? Mismatches(*shot, offscreen, panel->Origin()) : -1;
        return mismatches == 0;
      },
      10s);
  ASSERT_TRUE(shot) << "xwd could not take the screenshot";
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(mismatches, 0) << "of " << offscreen.Width() * offscreen.Height() << " pixels";

  // And what that picture is: the panel's background, a code box, a white digit stroke.
  const AppKit::Point o = panel->Origin();
  EXPECT_TRUE(Testing::Near(shot->Pixel(static_cast<int>(o.x) + 5, static_cast<int>(o.y) + 5),
                            Testing::Rgb8(28, 28, 30)));
  int digitInk = 0;
  int boxFill = 0;
  for (const AppKit::TextRun& run : panel->TextRuns()) {
    if (run.text.size() != 1) continue;
    for (int y = static_cast<int>(run.rect.y); y < static_cast<int>(run.rect.MaxY()); ++y) {
      for (int x = static_cast<int>(run.rect.x); x < static_cast<int>(run.rect.MaxX()); ++x) {
        const AppKit::Rgba8 p = shot->Pixel(static_cast<int>(o.x) + x, static_cast<int>(o.y) + y);
        if (Testing::Near(p, Testing::Rgb8(245, 245, 247), 10)) ++digitInk;
        if (Testing::Near(p, Testing::Rgb8(44, 44, 46), 1)) ++boxFill;
      }
    }
  }
  EXPECT_GT(digitInk, 6 * 20);
  EXPECT_GT(boxFill, 6 * 100);

  dialog.Close();
  EXPECT_TRUE(PumpUntil([] { return Panel() == nullptr; }));
}

}  // namespace
}  // namespace Glasswing
