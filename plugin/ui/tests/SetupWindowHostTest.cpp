// The setup window inside the stand-in host, with the programs a user runs: gw-host plays
// Glasswing.so headless and keeps pictures of its windows in a folder; the host's Setup button
// (--setup-window) and a phone's update request each bring the module's real setup window up on
// the host's main thread, and its picture carries the pairing link of this computer's identity.
#include <cairo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/FileText.h"
#include "foundation/tests/ProgramRun.h"
#include "net/InstallIdentity.h"
#include "ui/tests/LinkParse.h"
#include "ui/tests/QrReaders.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::ReadFile;
using Testing::StopChild;
using Testing::WaitChild;

// Every QR symbol in a PNG picture.
Testing::Payloads ReadQrCodes(const fs::path& png) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  Testing::Payloads found;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    Testing::GrayImage gray;
    gray.width = cairo_image_surface_get_width(surface);
    gray.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < gray.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < gray.width; ++x) {
        const uint32_t p = row[x];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        gray.pixels.push_back(static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000));
      }
    }
    found = Testing::ReadWithZbar(gray);
  }
  cairo_surface_destroy(surface);
  return found;
}

class SetupWindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Ok());
    dir_ = run_.Dir();
  }
  void TearDown() override { StopHost(); }

  pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::string& name) {
    // Headless: the pictures are the only output.
    return run_.Spawn(program, args, name,
                      {{"DISPLAY", nullptr}, {"GW_WINDOW_SNAPSHOTS", nullptr}});
  }
  void StartHost(std::vector<std::string> extra) {
    std::vector<std::string> args = {
        "--module",          GW_GLASSWING_MODULE, "--host", "premiere", "--size",
        "320x240",           "--duration",        "120",    "--audio",  "none",
        "--window-pictures", Pictures().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    host_ = Spawn(GW_HOST_PROGRAM, args, "host");
  }
  void StopHost() { StopChild(host_); }
  static bool WaitFor(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  std::string HostLog() const { return ReadFile(dir_ / "host.log"); }
  fs::path Pictures() const { return dir_ / "windows"; }
  fs::path SetupPicture() const { return Pictures() / "com.glasswing.SetupDialog.png"; }
  fs::path SetupText() const { return Pictures() / "com.glasswing.SetupDialog.txt"; }

  // The window's picture holds one QR code: this computer's pairing link.
  void ExpectThePairingLinkOfThisComputer() {
    const char* oldHome = std::getenv("HOME");
    const std::string saved = oldHome != nullptr ? oldHome : "";
    setenv("HOME", (dir_ / "home").c_str(), 1);
    const InstallIdentity identity = LoadOrCreateInstallIdentity();
    setenv("HOME", saved.c_str(), 1);
    ASSERT_FALSE(identity.id.empty());
    const Testing::Payloads codes = ReadQrCodes(SetupPicture());
    ASSERT_EQ(codes.size(), 1u);
    const Testing::ParsedLink link =
        Testing::ParseLink(std::string(codes[0].begin(), codes[0].end()));
    ASSERT_TRUE(link.ok);
    EXPECT_EQ(link.scheme, "glasswing");
    EXPECT_EQ(link.host, "pair");
    EXPECT_EQ(link.items.at("id"), identity.id);
    EXPECT_EQ(link.items.at("name"), identity.name);
  }

  Testing::ProgramRun run_{"/tmp/gw-setup-host-XXXXXX"};
  fs::path dir_;
  pid_t host_ = -1;
};

TEST_F(SetupWindowHostTest, TheHostsSetupButtonOpensTheWindow) {
  StartHost({"--setup-window"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(SetupText()) && fs::exists(SetupPicture()); }))
      << HostLog();
  const std::string text = ReadFile(SetupText());
  EXPECT_EQ(text.rfind("window: Tidescope\n", 0), 0u) << text;
  EXPECT_NE(text.find("button: Close"), std::string::npos) << text;
  EXPECT_NE(text.find("Ready · waiting for iPhone"), std::string::npos) << text;  // it plays
  ExpectThePairingLinkOfThisComputer();
  StopHost();
  const std::string log = HostLog();
  EXPECT_NE(log.find("pressed the module's Setup button (0)"), std::string::npos) << log;
  EXPECT_EQ(log.find("not built in"), std::string::npos) << log;
}

TEST_F(SetupWindowHostTest, ThePhonesUpdateRequestOpensTheWindow) {
  StartHost({});
  ASSERT_TRUE(WaitFor([&] { return HostLog().find("Listening on :47100") != std::string::npos; }))
      << HostLog();
  EXPECT_FALSE(fs::exists(SetupPicture()));
  // A new phone pairs with the code on the panel, then asks for an update: nothing is ready in
  // this build, so the module opens its setup window.
  const int phone = WaitChild(
      Spawn(GW_PHONE_PROGRAM,
            {"--port", "47100", "--token-file", (dir_ / "token").string(), "--name", "Update Phone",
             "--no-media", "--clock-pings", "0", "--quiet", "--duration", "1", "--code-from-window",
             (Pictures() / "Tidescope.txt").string(), "--send", "update"},
            "phone"));
  EXPECT_EQ(phone, 0) << ReadFile(dir_ / "phone.out") << ReadFile(dir_ / "phone.log");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(SetupPicture()); })) << HostLog();
  ExpectThePairingLinkOfThisComputer();
  const std::string log = HostLog();
  EXPECT_NE(log.find("update: the iPhone asked to update, no installer ready, opening Setup"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace Glasswing
