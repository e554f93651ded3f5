// The setup window on a real X display: the test starts its own X server, opens the window from
// another thread as the host's callback may, lets the window layer's screen output show it, takes
// an xwd screenshot and finds the window in it pixel for pixel as drawn offscreen, with a QR code
// that a real decoder reads off the screenshot as the pairing link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "appkit/Outputs.h"
#include "appkit/testing/XServer.h"
#include "mainqueue/MainQueue.h"
#include "net/TrustedPeers.h"
#include "net/tests/TempHome.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/FakeControlServer.h"
#include "ui/SetupWindow.h"
#include "ui/WindowEnvironment.h"
#include "ui/tests/PixelProbe.h"
#include "ui/tests/PumpUntil.h"
#include "ui/tests/QrReaders.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

using Testing::PumpUntil;

// Pixels of the window's offscreen picture that the screenshot shows otherwise at its place, beyond
// the tolerance per channel.
int Mismatches(const AppKit::Testing::Screenshot& shot, const AppKit::Image& image,
               AppKit::Point origin, int tolerance) {
  int bad = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const AppKit::Rgba8 got =
          shot.Pixel(static_cast<int>(origin.x) + x, static_cast<int>(origin.y) + y);
      if (!Testing::Near(image.Pixel(x, y), got, tolerance)) ++bad;
    }
  }
  return bad;
}

TEST(SetupScreenTest, TheWindowAppearsOnAnXDisplay) {
  Testing::TempHome home;  // the identity and trusted files, and the screenshot
  AppKit::Testing::XServer server(1280, 1024);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  setenv("DISPLAY", server.Display().c_str(), 1);
  unsetenv("GW_WINDOW_OUTPUT");
  setenv("NO_AT_BRIDGE", "1", 1);
  MainQueue::Main().BindToCurrentThread();

  ASSERT_TRUE(
      UpsertTrustedPeer({"PHONE-1", "Ana's iPhone", std::string(64, 'b'), "2026-03-05T10:00:00Z"},
                        HostInfo::Premiere));
  Testing::FakeNet net;
  SharedTransport::Options options;
  options.server = Testing::FakeControlServer::Over(net);
  options.host = [] { return HostInfo::Premiere; };
  options.probeNetworkFlags = [](const std::string&) { return uint8_t{0}; };
  SharedTransport hub(std::move(options));
  WindowEnvironment env;
  env.hub = &hub;
  env.host = [] { return HostInfo::Premiere; };
  env.scanAddresses = [] { return std::vector<SetupWindow::LocalAddr>{{"en0", "192.168.1.20"}}; };
  env.routeAddress = [] { return std::string("192.168.1.20"); };
  env.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
  SetWindowEnvironment(&env);

  std::thread([] { OpenSetupDialog(nullptr); }).join();
  ASSERT_TRUE(PumpUntil([] { return GWSetupWindowController::Current() != nullptr; }));
  GWSetupWindowController& w = *GWSetupWindowController::Current();
  AppKit::ContentWindow& window = w.Window();
  AppKit::ScreenOutput* screen = AppKit::ScreenOutput::Current();
  ASSERT_NE(screen, nullptr) << "no screen output on " << server.Display();
  ASSERT_TRUE(PumpUntil([&] { return screen->Draws(window) > 0; }));
  EXPECT_EQ(window.Origin().x, (1280 - 600) / 2);

  const AppKit::Image offscreen = window.Render();
  std::optional<AppKit::Testing::Screenshot> shot;
  int mismatches = -1;
  PumpUntil(
      [&] {
        shot = AppKit::Testing::TakeScreenshot(server.Display(), home.SupportDir() / "screen.xwd");
        mismatches = shot ? Mismatches(*shot, offscreen, window.Origin(), 24) : -1;
        return mismatches == 0;
      },
      10s);
  ASSERT_TRUE(shot) << "xwd could not take the screenshot";
  // The X server's rasteriser smooths the edges of strokes and ovals at half-point positions (the
  // phone icons, the switch's knob) a few levels differently; nothing else may differ at all.
  EXPECT_EQ(mismatches, 0) << "of " << offscreen.Width() * offscreen.Height() << " pixels";
  const int pixels = offscreen.Width() * offscreen.Height();
  EXPECT_LT(Mismatches(*shot, offscreen, window.Origin(), 2), pixels / 1000);

  // The QR code as a phone's camera would see it on this screen.
  const AppKit::Point o = window.Origin();
  const SetupWindow::Rect tile = w.CurrentLayout().qrTile;
  Testing::GrayImage gray;
  gray.width = static_cast<int>(tile.w) + 16;
  gray.height = static_cast<int>(tile.h) + 16;
  for (int y = 0; y < gray.height; ++y) {
    for (int x = 0; x < gray.width; ++x) {
      const AppKit::Rgba8 p = shot->Pixel(static_cast<int>(o.x + tile.x) - 8 + x,
                                          static_cast<int>(o.y + tile.y) - 8 + y);
      gray.pixels.push_back(static_cast<uint8_t>((p.r * 299 + p.g * 587 + p.b * 114) / 1000));
    }
  }
  const Testing::Payloads read = Testing::ReadWithZbar(gray);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(std::string(read[0].begin(), read[0].end()), w.QrPayload());

  window.PerformClose();
  PumpUntil([] { return false; }, 50ms);
  SetWindowEnvironment(nullptr);
}

}  // namespace
}  // namespace Glasswing
