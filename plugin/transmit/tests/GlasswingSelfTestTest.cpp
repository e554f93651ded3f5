// The self-tests end to end, with the programs a user runs: the stand-in host plays Glasswing.so,
// the test phone (trusted beforehand by glasswing-trust) asks for every self-test with its test
// markers and reads each result line back from the host's log.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "phone/SelfTestResults.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GlasswingSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gw-selftest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "copies");
  }
  void TearDown() override {
    StopHost();
    fs::remove_all(dir_);
  }

  // Starts program with args in the test's HOME; standard output and error go to files.
  pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::string& name,
              const char* logOutput) {
    const std::string out = (dir_ / (name + ".out")).string();
    const std::string err = (dir_ / (name + ".log")).string();
    const pid_t child = fork();
    if (child == 0) {
      setenv("HOME", (dir_ / "home").c_str(), 1);
      setenv("TMPDIR", (dir_ / "copies").c_str(), 1);
      setenv("GW_LOG_OUTPUT", logOutput, 1);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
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

  bool WaitForHostLine(const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      if (ReadFile(dir_ / "host.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path dir_;
  pid_t host_ = -1;
};

TEST_F(GlasswingSelfTest, ThePhoneRunsEverySelfTestInTheModuleAndPrintsItsResult) {
  const std::string token = (dir_ / "token").string();
  ASSERT_EQ(Wait(Spawn(GW_TRUST_PROGRAM,
                       {"--host", "premiere", "--token-file", token, "--name", "Self-test Phone",
                        "--discoverable", "off"},
                       "trust", "none")),
            0)
      << ReadFile(dir_ / "trust.log");

  host_ = Spawn(GW_HOST_PROGRAM,
                {"--module", GW_GLASSWING_MODULE, "--host", "premiere", "--size", "320x240",
                 "--fps", "30", "--duration", "120", "--audio", "none"},
                "host", "stderr");
  ASSERT_TRUE(WaitForHostLine("Listening on :47100")) << ReadFile(dir_ / "host.log");

  const std::string log = (dir_ / "host.log").string();
  const int phone = Wait(Spawn(
      GW_PHONE_PROGRAM,
      {"--port", "47100", "--token-file", token, "--no-media", "--clock-pings", "0", "--quiet",
       "--duration", "0.1", "--selftest", "all", "--selftest", "P0.2", "--computer-log", log},
      "phone", "none"));
  const std::string out = ReadFile(dir_ / "phone.out");
  StopHost();

  EXPECT_EQ(phone, 5) << out;  // P0.2 names no test
  EXPECT_NE(out.find("pairing: trusted"), std::string::npos) << out;
  for (const std::string& id : Phone::KnownSelfTestIds()) {
    EXPECT_NE(out.find("selftest " + id + ": PASS — "), std::string::npos) << id << "\n" << out;
  }
  EXPECT_NE(out.find("selftest NH.1: PASS — round-trip ok, longer body ok, truncated rejected, "
                     "short body rejected\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("selftest P0.2: FAIL — unknown self-test id 'P0.2'\n"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace Glasswing
