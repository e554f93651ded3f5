// The phone's transport commands through the real programs, as a user runs them: gw-host plays the
// built Glasswing.so (with the host's control plug-in beside it, or without one) paused, and
// glasswing-phone, trusted beforehand by glasswing-trust, sends a list of commands and judges from
// the timecodes of the frames that follow whether the host did what each says. The commands take
// the hub's road in the module: the control plug-in's bridge, else the host's keys.
//
// NETNS: the module listens on its host's fixed control port and sends to 47101/47102.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/ChildProcess.h"
#include "foundation/tests/FileText.h"
#include "foundation/tests/TempDir.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::ReadFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// gw-host's report of the control plug-in it loaded ("control plug-in: PATH started" and the
// like), "" when it loaded none.
std::string ControlPluginLine(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("control plug-in: ", 0) == 0) return line;
  }
  return {};
}

// True once something listens on the TCP port (from /proc/net/tcp: local address, state 0A).
bool Listening(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the header
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) {
      return true;
    }
  }
  return false;
}

// gw-host in the background, its standard output and error in files of the test's folder.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::string& dir) : dir_(dir) {
    const std::string copies = dir + "/copies";  // where the host puts its renamed copy
    mkdir(copies.c_str(), 0700);
    pid_ = Testing::SpawnChild(GW_HOST_PROGRAM, args,
                               {{"TMPDIR", copies.c_str()}, {"GW_LOG_OUTPUT", "stderr"}},
                               dir + "/host.out", dir + "/host.log");
  }
  ~HostProcess() { Stop(); }

  // Without reaping it: its exit status stays for Wait.
  bool Running() const {
    siginfo_t info{};
    return pid_ > 0 &&
           waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  // Until something listens on the port (up to 10 s); false when the host ended first.
  bool WaitUntilListening(uint16_t port) const {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !Listening(port) && Running() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    return Listening(port);
  }
  // Until the host ends by itself; its exit status (128 + the signal when one ended it).
  int Wait() {
    if (pid_ > 0) status_ = Testing::WaitChild(pid_);
    pid_ = -1;
    return status_;
  }
  // SIGTERM, as a user's Ctrl-C: the host disposes of its instance and shuts the module down.
  int Stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return Wait();
  }
  std::string Out() const { return ReadFile(dir_ + "/host.out"); }
  std::string Log() const { return ReadFile(dir_ + "/host.log"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A home of the test's folder in which glasswing-trust made the phone trusted by the plug-in of
// gw-host's host, and the phone's token file beside it.
struct TrustedPhone {
  std::string home;
  std::string token;
  Testing::ChildResult trust;  // glasswing-trust's run: exit code 0 when it worked
};

TrustedPhone TrustThePhone(const Testing::TempDir& dir, const char* host) {
  TrustedPhone phone{(dir.Path() / "home").string(), (dir.Path() / "token").string(), {}};
  mkdir(phone.home.c_str(), 0700);
  phone.trust = Testing::RunChild(GW_TRUST_PROGRAM,
                                  {"--host", host, "--token-file", phone.token, "--name",
                                   "Program Phone", "--discoverable", "off"},
                                  {{"HOME", phone.home.c_str()}, {"GW_LOG_OUTPUT", "none"}});
  return phone;
}

TEST(TransportProgramTest, ThePhonesCommandsMoveTheHostOnEveryRoad) {
  struct Case {
    const char* name;
    const char* host;
    uint16_t port;
    const char* plugins;        // gw-host --plugins: null for the module's folder
    const char* controlPlugin;  // the one gw-host reports, null for none
  };
  const Case cases[] = {
      {"Premiere Pro, bridge", "premiere", 47100, nullptr, "GlasswingCtrl"},
      {"Premiere Pro, keys", "premiere", 47100, "none", nullptr},
      {"After Effects, bridge", "aftereffects", 47110, nullptr, "GlasswingAE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testing::TempDir dir;
    const TrustedPhone trusted = TrustThePhone(dir, c.host);
    ASSERT_EQ(trusted.trust.exitCode, 0) << trusted.trust.output;

    const Testing::ScopedEnv homeForTheHost("HOME", trusted.home.c_str());  // its child inherits it
    std::vector<std::string> hostArgs = {
        "--module", GW_GLASSWING_MODULE, "--host", c.host,     "--size", "320x240", "--duration",
        "120",      "--audio",           "none",   "--paused", "--hold", "--quiet"};
    if (c.plugins != nullptr) hostArgs.insert(hostArgs.end(), {"--plugins", c.plugins});
    HostProcess host(hostArgs, dir.Path().string());
    ASSERT_TRUE(host.WaitUntilListening(c.port)) << host.Log();

    const Testing::ChildResult phone =
        Testing::RunChild(GW_PHONE_PROGRAM,
                          {"--port", std::to_string(c.port), "--token-file", trusted.token,
                           "--quiet", "--no-decode", "--duration", "0.1", "--clock-pings", "0",
                           "--transport-gap", "0.8", "--transport", "play,pause,step,step-5,start"},
                          {{"HOME", trusted.home.c_str()}, {"GW_LOG_OUTPUT", "none"}});
    EXPECT_EQ(host.Stop(), 0) << host.Out();
    EXPECT_EQ(phone.exitCode, 0) << phone.output;
    EXPECT_NE(phone.output.find("pairing: trusted"), std::string::npos) << phone.output;
    EXPECT_NE(phone.output.find("transport: the host followed 5 of 5 commands"), std::string::npos)
        << phone.output;

    // The road the commands took: the control plug-in the host loaded, or key presses the
    // plug-in posted into the host's windows.
    const std::string out = host.Out();
    const std::string loaded = ControlPluginLine(out);
    const size_t keys = Count(host.Log(), "posted NSEvent keyCode=");
    if (c.controlPlugin != nullptr) {
      const std::string started = std::string("/") + c.controlPlugin + " started";
      EXPECT_TRUE(loaded.size() > started.size() &&
                  loaded.compare(loaded.size() - started.size(), started.size(), started) == 0)
          << out;
      EXPECT_EQ(keys, 0u) << "no key press while the bridge answers";
    } else {
      EXPECT_EQ(loaded, "") << out;
      EXPECT_GE(keys, 5u) << "one press a command at least";
    }
  }
}

// A phone that connects while the host plays leaves it playing: nothing it does on connecting
// (the new-client sequence's nudge for a first frame included) may move or stop the playhead, on
// either road. The host plays 3 s on its own clock; every frame period is pushed, or skipped on a
// loaded machine, unless something paused it.
TEST(TransportProgramTest, APhoneConnectingWhileTheHostPlaysLeavesItPlaying) {
  struct Case {
    const char* name;
    const char* plugins;  // gw-host --plugins: null for the module's folder (GlasswingCtrl)
  };
  for (const Case c : {Case{"bridge", nullptr}, Case{"keys", "none"}}) {
    SCOPED_TRACE(c.name);
    Testing::TempDir dir;
    const TrustedPhone trusted = TrustThePhone(dir, "premiere");
    ASSERT_EQ(trusted.trust.exitCode, 0) << trusted.trust.output;

    const Testing::ScopedEnv homeForTheHost("HOME", trusted.home.c_str());
    std::vector<std::string> hostArgs = {
        "--module", GW_GLASSWING_MODULE, "--host", "premiere", "--size", "320x240", "--fps",
        "30",       "--duration",        "3",      "--audio",  "none",   "--quiet"};
    if (c.plugins != nullptr) hostArgs.insert(hostArgs.end(), {"--plugins", c.plugins});
    HostProcess host(hostArgs, dir.Path().string());
    ASSERT_TRUE(host.WaitUntilListening(47100)) << host.Log();

    const Testing::ChildResult phone =
        Testing::RunChild(GW_PHONE_PROGRAM,
                          {"--port", "47100", "--token-file", trusted.token, "--quiet",
                           "--no-decode", "--duration", "1", "--clock-pings", "0"},
                          {{"HOME", trusted.home.c_str()}, {"GW_LOG_OUTPUT", "none"}});
    // A paused host would wait for ever: it has 30 s to end its 3 s on its own.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         host.Running() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(host.Running()) << "the host stopped playing: " << host.Log();
    EXPECT_EQ(host.Stop(), 0) << host.Out();
    EXPECT_EQ(phone.exitCode, 0) << phone.output;
    EXPECT_NE(phone.output.find("pairing: trusted"), std::string::npos) << phone.output;

    const std::string out = host.Out();
    long pushed = -1;
    long skipped = -1;
    const size_t at = out.find("frames pushed: ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "frames pushed: %ld (skipped %ld", &pushed, &skipped),
              2)
        << out;
    EXPECT_GE(pushed + skipped, 90 * 8 / 10) << out;
    const std::string log = host.Log();
    EXPECT_EQ(Count(log, "new client nudge (initial frame)"), 0u) << log;
    EXPECT_EQ(Count(log, "posted NSEvent keyCode="), 0u);
  }
}

}  // namespace
}  // namespace Glasswing
