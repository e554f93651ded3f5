// The gw-host program as a child process: it runs under the played host's name, so that the
// plug-in's host detection (inside the loaded module) sees that host, and cleans up after itself.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct ChildRun {
  int status = -1;
  std::map<std::string, std::string> report;
  std::string out;  // standard output
  std::string err;  // standard error
};

std::string ReadAndRemove(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

std::string MakeTempDir() {
  char path[] = "/tmp/gw-host-test-XXXXXX";
  return mkdtemp(path) ? path : "";
}

int CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  }
  closedir(d);
  return n;
}

ChildRun RunHost(const std::vector<std::string>& args, const std::string& tmpdir,
                 const char* clock) {
  ChildRun run;
  const std::string reportPath = tmpdir + "/report.txt";
  const pid_t child = fork();
  if (child == 0) {
    setenv("GW_TEST_MODULE_REPORT", reportPath.c_str(), 1);
    setenv("GW_TEST_MODULE_CLOCK", clock, 1);
    // The copy the program makes of itself goes into a folder of its own inside this one.
    const std::string copies = tmpdir + "/copies";
    mkdir(copies.c_str(), 0700);
    setenv("TMPDIR", copies.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(GW_HOST_PROGRAM_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Files, not a terminal: status lines come as lines of their own.
    freopen((tmpdir + "/stdout.txt").c_str(), "w", stdout);
    freopen((tmpdir + "/stderr.txt").c_str(), "w", stderr);
    execv(GW_HOST_PROGRAM_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadAndRemove(tmpdir + "/stdout.txt");
  run.err = ReadAndRemove(tmpdir + "/stderr.txt");
  std::ifstream in(reportPath);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) run.report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return run;
}

TEST(HostProgram, TheModuleSeesTheHostThatIsPlayed) {
  struct Case {
    const char* host;
    const char* detected;  // HostInfo::HostApp
  };
  const Case cases[] = {{"premiere", "0"}, {"aftereffects", "1"}, {"ame", "2"}, {"other", "3"}};
  for (const Case& c : cases) {
    const std::string tmp = MakeTempDir();
    ASSERT_FALSE(tmp.empty());
    const ChildRun run = RunHost({"--module", GW_TEST_MODULE_PATH, "--host", c.host, "--size",
                                  "64x48", "--frames", "4", "--quiet"},
                                 tmp, "lockstep");
    EXPECT_EQ(run.status, 0) << c.host;
    auto value = [&](const char* key) {
      return run.report.count(key) ? run.report.at(key) : std::string("(missing)");
    };
    EXPECT_EQ(value("detected_host"), c.detected) << c.host;
    EXPECT_EQ(value("pushes"), "5") << c.host;
    EXPECT_EQ(value("pattern_mismatches"), "0") << c.host;
    // The renamed copy and its folder are gone.
    EXPECT_EQ(CountEntries(tmp + "/copies"), 0) << c.host;
    std::remove((tmp + "/report.txt").c_str());
    rmdir((tmp + "/copies").c_str());
    rmdir(tmp.c_str());
  }
}

TEST(HostProgram, PlaysInRealTimeOnARealPluginClock) {
  const std::string tmp = MakeTempDir();
  ASSERT_FALSE(tmp.empty());
  // Six frames at 60 fps: a tenth of a second of real time.
  const ChildRun run = RunHost({"--module", GW_TEST_MODULE_PATH, "--size", "64x48", "--fps", "60",
                                "--frames", "6", "--quiet"},
                               tmp, "realtime");
  auto value = [&](const char* key) {
    return run.report.count(key) ? run.report.at(key) : std::string("(missing)");
  };
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(value("detected_host"), "0");
  EXPECT_EQ(value("bad_frames"), "0");
  EXPECT_EQ(value("pattern_mismatches"), "0");
  EXPECT_EQ(value("audio_mismatches"), "0");
  EXPECT_NE(value("audio_pulled"), "0");
  std::remove((tmp + "/report.txt").c_str());
  rmdir((tmp + "/copies").c_str());
  rmdir(tmp.c_str());
}

TEST(HostProgram, ExitsWithAnErrorForABadCommandLineOrModule) {
  const std::string tmp = MakeTempDir();
  ASSERT_FALSE(tmp.empty());
  const ChildRun usage = RunHost({"--size", "big"}, tmp, "lockstep");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.rfind("gw-host: bad size 'big'", 0), 0u) << usage.err;

  // A module that cannot be played: one line on standard error, before anything plays, and no
  // report of zeros.
  const ChildRun module =
      RunHost({"--module", "/nonexistent.so", "--host", "other"}, tmp, "lockstep");
  EXPECT_EQ(module.status, 1);
  EXPECT_EQ(module.out, "");
  EXPECT_EQ(module.err.find("playing as"), std::string::npos) << module.err;
  EXPECT_EQ(module.err.rfind("gw-host: "), module.err.find("gw-host: ")) << module.err;
  EXPECT_NE(module.err.find("/nonexistent.so"), std::string::npos) << module.err;
  rmdir((tmp + "/copies").c_str());
  rmdir(tmp.c_str());
}

TEST(HostProgram, ShowsAStatusLineASecondAsPlainLinesWhenNotOnATerminal) {
  const std::string tmp = MakeTempDir();
  ASSERT_FALSE(tmp.empty());
  // 40 frames at 30 fps on the host's clock: more than a second of real time.
  const ChildRun run = RunHost({"--module", GW_TEST_MODULE_PATH, "--size", "64x48", "--frames",
                                "40", "--clock", "host", "--audio", "none"},
                               tmp, "lockstep");
  EXPECT_EQ(run.status, 0) << run.err;
  const size_t status = run.err.find("gw-host: status 1.");
  ASSERT_NE(status, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" frames pushed (", status), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_LT(run.err.find("playing as"), status);
  EXPECT_NE(run.out.find("module: ok\n"), std::string::npos) << run.out;
  std::remove((tmp + "/report.txt").c_str());
  rmdir((tmp + "/copies").c_str());
  rmdir(tmp.c_str());
}

}  // namespace
