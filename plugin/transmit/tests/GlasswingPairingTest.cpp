// Code pairing end to end with the programs a user runs: the stand-in host plays Glasswing.so,
// whose pairing handshake shows the code in its pairing panel on the host's main thread; the test
// phone reads the six digits off the panel (the window snapshot's text, what a screen reader
// reads), is paired and trusted, and comes back by its hello proof with no panel at all.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/FileText.h"
#include "foundation/tests/ProgramRun.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::ReadFile;
using Testing::StopChild;
using Testing::WaitChild;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class GlasswingPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Ok());
    dir_ = run_.Dir();
    fs::create_directories(dir_ / "windows");
  }
  void TearDown() override { StopHost(); }

  // Starts program with args; standard output and error go to files named after it.
  pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::string& name) {
    const std::string windows = (dir_ / "windows").string();
    // The host's windows: offscreen, and written where the phone's user can read them.
    return run_.Spawn(
        program, args, name,
        {{"GW_WINDOW_OUTPUT", "offscreen"}, {"GW_WINDOW_SNAPSHOTS", windows.c_str()}});
  }

  void StopHost() { StopChild(host_); }

  bool WaitFor(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  int RunPhone(const std::string& name) {
    return WaitChild(Spawn(GW_PHONE_PROGRAM,
                           {"--port", "47100", "--token-file", (dir_ / "token").string(), "--name",
                            "Module Phone", "--no-media", "--clock-pings", "0", "--quiet",
                            "--duration", "0.1", "--code-from-window", PanelFile().string()},
                           name));
  }

  fs::path PanelFile() const { return dir_ / "windows" / "Tidescope.txt"; }

  Testing::ProgramRun run_{"/tmp/gw-pairing-XXXXXX"};
  fs::path dir_;
  pid_t host_ = -1;
};

TEST_F(GlasswingPairingTest, ThePhonePairsWithTheCodeOnThePanelAndComesBackByItsProof) {
  // No DNS-SD from the test, and no phone trusted beforehand.
  ASSERT_EQ(
      WaitChild(Spawn(GW_TRUST_PROGRAM, {"--host", "premiere", "--discoverable", "off"}, "trust")),
      0)
      << ReadFile(dir_ / "trust.log");
  host_ = Spawn(GW_HOST_PROGRAM,
                {"--module", GW_GLASSWING_MODULE, "--host", "premiere", "--size", "320x240",
                 "--fps", "30", "--duration", "120", "--audio", "none"},
                "host");
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(dir_ / "host.log").find("Listening on :47100") != std::string::npos;
  })) << ReadFile(dir_ / "host.log");

  const int first = RunPhone("phone1");
  const std::string paired = ReadFile(dir_ / "phone1.out");
  EXPECT_EQ(first, 0) << paired << ReadFile(dir_ / "phone1.log");
  EXPECT_NE(paired.find("pairing: paired (after a code challenge)"), std::string::npos) << paired;
  // The handshake is over: the panel goes from the host's screen.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(PanelFile()); }));

  const int second = RunPhone("phone2");
  const std::string trusted = ReadFile(dir_ / "phone2.out");
  EXPECT_EQ(second, 0) << trusted << ReadFile(dir_ / "phone2.log");
  EXPECT_NE(trusted.find("pairing: trusted\n"), std::string::npos) << trusted;

  StopHost();
  const std::string log = ReadFile(dir_ / "host.log");
  // In a sanitizer build the host process reports there too (its windows drew in it).
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer", "runtime error:"}) {
    EXPECT_EQ(log.find(report), std::string::npos) << log;
  }
  EXPECT_EQ(Count(log, "pairing dialog shown for iPhone name=Module Phone"), 1u) << log;
  EXPECT_NE(log.find("pair: OK id="), std::string::npos) << log;
  EXPECT_NE(log.find("pair: trusted reconnect id="), std::string::npos) << log;
  // The phone is stored for the host it paired with.
  std::string peers;
  for (const auto& entry :
       fs::directory_iterator(dir_ / "home" / "Library" / "Application Support" / "Glasswing")) {
    if (entry.path().filename().string().rfind("trusted", 0) == 0) peers += ReadFile(entry.path());
  }
  EXPECT_NE(peers.find("Module Phone"), std::string::npos) << peers;
}

}  // namespace
}  // namespace Glasswing
