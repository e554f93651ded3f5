// Code pairing end to end with the programs a user runs: the stand-in host plays Glasswing.so,
// whose pairing handshake shows the code in its pairing panel on the host's main thread; the test
// phone reads the six digits off the panel (the window snapshot's text, what a screen reader
// reads), is paired and trusted, and comes back by its hello proof with no panel at all.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class GlasswingPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gw-pairing-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"home", "copies", "windows"}) fs::create_directories(dir_ / sub);
  }
  void TearDown() override {
    StopHost();
    fs::remove_all(dir_);
  }

  // Starts program with args; standard output and error go to files named after it.
  pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::string& name) {
    const std::string out = (dir_ / (name + ".out")).string();
    const std::string err = (dir_ / (name + ".log")).string();
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string home = (dir_ / "home").string();
    const std::string copies = (dir_ / "copies").string();
    const std::string windows = (dir_ / "windows").string();
    const pid_t child = fork();
    if (child == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TMPDIR", copies.c_str(), 1);
      setenv("GW_LOG_OUTPUT", "stderr", 1);
      // The host's windows: offscreen, and written where the phone's user can read them.
      setenv("GW_WINDOW_OUTPUT", "offscreen", 1);
      setenv("GW_WINDOW_SNAPSHOTS", windows.c_str(), 1);
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      execv(program, argv.data());
      _exit(127);
    }
    return child;
  }

  static int Wait(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void StopHost() {
    if (host_ > 0) {
      kill(host_, SIGTERM);
      Wait(host_);
      host_ = -1;
    }
  }

  bool WaitFor(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  int RunPhone(const std::string& name) {
    return Wait(Spawn(GW_PHONE_PROGRAM,
                      {"--port", "47100", "--token-file", (dir_ / "token").string(), "--name",
                       "Module Phone", "--no-media", "--clock-pings", "0", "--quiet", "--duration",
                       "0.1", "--code-from-window", PanelFile().string()},
                      name));
  }

  fs::path PanelFile() const { return dir_ / "windows" / "Tidescope.txt"; }

  fs::path dir_;
  pid_t host_ = -1;
};

TEST_F(GlasswingPairingTest, ThePhonePairsWithTheCodeOnThePanelAndComesBackByItsProof) {
  // No DNS-SD from the test, and no phone trusted beforehand.
  ASSERT_EQ(Wait(Spawn(GW_TRUST_PROGRAM, {"--host", "premiere", "--discoverable", "off"}, "trust")),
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
