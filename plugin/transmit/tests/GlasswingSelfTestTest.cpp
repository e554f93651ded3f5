// The self-tests end to end, with the programs a user runs: the stand-in host plays Glasswing.so,
// the test phone (trusted beforehand by glasswing-trust) asks for every self-test with its test
// markers and reads each result line back from the host's log.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/FileText.h"
#include "foundation/tests/ProgramRun.h"
#include "phone/SelfTestResults.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::ReadFile;
using Testing::StopChild;
using Testing::WaitChild;

class GlasswingSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Ok());
    dir_ = run_.Dir();
  }
  void TearDown() override { StopHost(); }

  // Starts program with args in the test's HOME; standard output and error go to files.
  pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::string& name,
              const char* logOutput) {
    return run_.Spawn(program, args, name, {{"GW_LOG_OUTPUT", logOutput}});
  }

  void StopHost() { StopChild(host_); }

  bool WaitForHostLine(const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      if (ReadFile(dir_ / "host.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  Testing::ProgramRun run_{"/tmp/gw-selftest-XXXXXX"};
  fs::path dir_;
  pid_t host_ = -1;
};

TEST_F(GlasswingSelfTest, ThePhoneRunsEverySelfTestInTheModuleAndPrintsItsResult) {
  const std::string token = (dir_ / "token").string();
  ASSERT_EQ(WaitChild(Spawn(GW_TRUST_PROGRAM,
                            {"--host", "premiere", "--token-file", token, "--name",
                             "Self-test Phone", "--discoverable", "off"},
                            "trust", "none")),
            0)
      << ReadFile(dir_ / "trust.log");

  host_ = Spawn(GW_HOST_PROGRAM,
                {"--module", GW_GLASSWING_MODULE, "--host", "premiere", "--size", "320x240",
                 "--fps", "30", "--duration", "120", "--audio", "none"},
                "host", "stderr");
  ASSERT_TRUE(WaitForHostLine("Listening on :47100")) << ReadFile(dir_ / "host.log");

  const std::string log = (dir_ / "host.log").string();
  const int phone = WaitChild(Spawn(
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
