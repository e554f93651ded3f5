/*
 * Checks the log layer inside the test process, through capture sinks and direct calls to the
 * formatting and setting functions, and in forked children whose standard error is read back
 * through a pipe. The children are there because a process reads each variable only once. The
 * fixture switches the output off, which leaves the sinks working while the logged lines stay out
 * of the test's own output. Sockets bound in a temporary directory take the place of the system
 * log's, so the results do not depend on a daemon of the machine.
 */
#include "oslog/OsLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class OsLogTest : public ::testing::Test {
 protected:
  void SetUp() override { OsLog::SetOutput(OsLog::Output::None); }
  // Puts back the default, not whatever output was set before the test.
  void TearDown() override { OsLog::SetOutput(OsLog::Output::Stderr); }
};

TEST_F(OsLogTest, HandlesAreInternedPerSubsystemAndCategory) {
  const OsLog::Handle* a = OsLog::Create("com.glasswing.plugin", "pacer");
  const OsLog::Handle* b = OsLog::Create("com.glasswing.plugin", "pacer");
  const OsLog::Handle* c = OsLog::Create("com.glasswing.plugin", "network");
  // The pointers are compared, not the contents: callers may keep a handle and expect later calls
  // to return the same one.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(c->category, "network");
}

TEST_F(OsLogTest, MarkersAreStripped) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"%{public}s=%d", "%s=%d"},
      {"%{private}s and %{public}llu", "%s and %llu"},
      {"100%% done %{public}s", "100%% done %s"},
      {"unclosed %{public", "unclosed %{public"},
      {"", ""},
  };
  // The doubled percent sign must come through doubled, since the result is still a format; a
  // marker that is never closed stays as written.
  for (const auto& c : cases) EXPECT_EQ(OsLog::StripMarkers(c.in), c.out) << c.in;
}

TEST_F(OsLogTest, CaptureSeesEveryLevelWithFormattedText) {
  OsLog::CaptureSink sink;
  const OsLog::Handle* log = OsLog::Create("com.glasswing.plugin", "test");
  // Output is off and debug lines are too by default, yet the line has to be formatted, because
  // the installed sink makes WriteV skip its early return.
  GW_LOG_DEBUG(log, "debug %d", 1);
  GW_LOG_INFO(log, "peer id=%{public}s", "abc");
  GW_LOG_ERROR(log, "failed: %{public}s (%u)", "EPIPE", 32u);
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, OsLog::Level::Debug);
  EXPECT_EQ(records[1].message, "peer id=abc");
  EXPECT_EQ(records[2].message, "failed: EPIPE (32)");
  EXPECT_EQ(records[2].category, "test");
  EXPECT_TRUE(sink.Contains("EPIPE", "test"));
  EXPECT_FALSE(sink.Contains("EPIPE", "other"));
}

TEST_F(OsLogTest, LongMessagesAreNotCut) {
  OsLog::CaptureSink sink;
  // With the "!" the message has 5001 characters, far beyond WriteV's 512-byte buffer, so it takes
  // the second formatting pass. The closing mark shows that the last character is not lost to the
  // terminating null.
  const std::string big(5000, 'x');
  GW_LOG_INFO(OsLog::Create("s", "c"), "%{public}s!", big.c_str());
  ASSERT_EQ(sink.Records().size(), 1u);
  EXPECT_EQ(sink.Records()[0].message, big + "!");
}

TEST_F(OsLogTest, SinkStopsCollectingWhenDestroyed) {
  OsLog::CaptureSink outer;
  {
    OsLog::CaptureSink inner;
    GW_LOG_INFO(OsLog::Create("s", "c"), "both");
    EXPECT_EQ(inner.Count("both"), 1u);
  }
  // The inner sink is gone by now. Had its destructor not taken it off the list, this line would
  // be delivered to a destroyed object.
  GW_LOG_INFO(OsLog::Create("s", "c"), "outer only");
  EXPECT_EQ(outer.Count("both"), 1u);
  EXPECT_EQ(outer.Count("outer only"), 1u);
}

TEST_F(OsLogTest, ConcurrentWritersLoseNothing) {
  OsLog::CaptureSink sink;
  const OsLog::Handle* log = OsLog::Create("s", "threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i) GW_LOG_INFO(log, "t%d i%d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // The total of 1600 shows that no record was lost; the order among threads is left open.
  EXPECT_EQ(sink.Records().size(), 8u * 200u);
}

TEST_F(OsLogTest, ALineCarriesTheTimeAndTheWritersThreadId) {
  using namespace std::chrono;
  OsLog::Record r{"com.glasswing.plugin", "encoder", OsLog::Level::Info, "configure 1920x1080"};
  // sys_days stands for midnight UTC, so the expected text is the same in every time zone.
  r.time = sys_days{year{2025} / May / 1} + hours{9} + minutes{30} + milliseconds{123};
  r.threadId = 4242;
  EXPECT_EQ(OsLog::FormatLine(r),
            "2025-05-01T09:30:00.123Z [tid 4242] [com.glasswing.plugin:encoder] info: "
            "configure 1920x1080");
  // The last second of a year checks that the milliseconds are not rounded into the next one, and
  // 7 ms that they are padded to "007".
  r.time = sys_days{year{1999} / December / 31} + hours{23} + minutes{59} + seconds{59} +
           milliseconds{7};
  r.level = OsLog::Level::Error;
  EXPECT_EQ(OsLog::FormatLine(r),
            "1999-12-31T23:59:59.007Z [tid 4242] [com.glasswing.plugin:encoder] error: "
            "configure 1920x1080");

  // A written record is stamped with its writer's thread and the time it was written.
  OsLog::CaptureSink sink;
  long writer = 0;
  // The two readings enclose the write, so the record's time can be checked without knowing it
  // exactly.
  const auto before = system_clock::now();
  std::thread([&] {
    // Taken inside the thread, since gettid names its caller. The later comparison with the test's
    // own id shows that the record carries the writer's.
    writer = static_cast<long>(gettid());
    GW_LOG_INFO(OsLog::Create("s", "c"), "from a thread");
  }).join();
  const auto after = system_clock::now();
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "from a thread");
  EXPECT_EQ(records[0].threadId, writer);
  EXPECT_NE(records[0].threadId, static_cast<long>(gettid()));
  EXPECT_GE(records[0].time, before);
  EXPECT_LE(records[0].time, after);
}

// A local datagram socket that a test binds, standing in for the system log's.
class ListeningSocket {
 public:
  explicit ListeningSocket(int type) {
    char dir[] = "/tmp/gw-oslog-XXXXXX";
    // mkdtemp writes the generated name into the array it is given, which is why that is a local
    // copy and not a literal. The new directory has no file yet that could make bind fail.
    dir_ = mkdtemp(dir) ? dir : "";
    path_ = dir_ + "/log";
    fd_ = ::socket(AF_UNIX, type, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path_.c_str());
    // A stream socket accepts connections only after listen; a datagram socket can be connected to
    // as soon as it is bound.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
             (type != SOCK_STREAM || ::listen(fd_, 1) == 0);
  }
  ~ListeningSocket() {
    Close();
    std::filesystem::remove_all(dir_);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close do nothing. The destructor calls it again after a test has, and by then
    // the number could belong to another descriptor.
    fd_ = -1;
  }
  bool Bound() const { return bound_; }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(OsLogTest, OutputAndDebugSettingsWithTheirProblems) {
  ListeningSocket daemon(SOCK_DGRAM);
  ASSERT_TRUE(daemon.Bound());
  // Lies in the test's own directory, where nothing creates it.
  const std::string missing = std::string(daemon.Path()) + ".missing";
  struct OutputCase {
    const char* value;
    const char* socket;
    OsLog::Output want;
    std::string problem;
  };
  // The rows for "file" and "Syslog" name a socket that does listen, so their fallback can come
  // only from the value. The rows that do not ask for syslog name the missing one and still report
  // no problem.
  const OutputCase outputs[] = {
      {nullptr, missing.c_str(), OsLog::Output::Stderr, ""},
      {"", missing.c_str(), OsLog::Output::Stderr, ""},
      {"stderr", missing.c_str(), OsLog::Output::Stderr, ""},
      {"none", missing.c_str(), OsLog::Output::None, ""},
      {"syslog", daemon.Path(), OsLog::Output::Syslog, ""},
      {"syslog", missing.c_str(), OsLog::Output::Stderr,
       "GW_LOG_OUTPUT=syslog, but no system log listens on " + missing + "; logging to stderr"},
      {"file", daemon.Path(), OsLog::Output::Stderr,
       "GW_LOG_OUTPUT='file' is not stderr, syslog or none; logging to stderr"},
      {"Syslog", daemon.Path(), OsLog::Output::Stderr,
       "GW_LOG_OUTPUT='Syslog' is not stderr, syslog or none; logging to stderr"},
  };
  for (const auto& c : outputs) {
    // Starts non-empty to show that the call clears it when there is nothing to report.
    std::string problem = "stale";
    EXPECT_EQ(OsLog::OutputFromValue(c.value, c.socket, problem), c.want)
        << (c.value ? c.value : "(unset)");
    EXPECT_EQ(problem, c.problem);
  }

  struct DebugCase {
    const char* value;
    bool want;
    std::string problem;
  };
  const DebugCase debugs[] = {
      {nullptr, false, ""},
      {"", false, ""},
      {"0", false, ""},
      {"1", true, ""},
      {"yes", false, "GW_LOG_DEBUG='yes' is not 0 or 1; debug lines stay off"},
  };
  for (const auto& c : debugs) {
    std::string problem = "stale";
    EXPECT_EQ(OsLog::DebugFromValue(c.value, problem), c.want) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(problem, c.problem);
  }
}

TEST_F(OsLogTest, SyslogCountsAsListeningOnlyWhileADaemonHoldsItsSocket) {
  // SyslogListening tries both types in turn; with a stream socket the datagram attempt fails and
  // the second one has to succeed.
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    ListeningSocket daemon(type);
    ASSERT_TRUE(daemon.Bound());
    EXPECT_TRUE(OsLog::SyslogListening(daemon.Path())) << type;
    daemon.Close();  // the file stays, nobody reads it
    EXPECT_FALSE(OsLog::SyslogListening(daemon.Path())) << type;
  }
  EXPECT_FALSE(OsLog::SyslogListening("/nonexistent/log"));
  // Two hundred characters do not fit a socket address, so the answer is false before any socket
  // is made.
  EXPECT_FALSE(OsLog::SyslogListening(std::string(200, 'x').c_str()));
}

// What a process writes to standard error when it logs one info and one debug line with these
// variables set (each read once, at the first line).
std::string StderrOfAChildWith(const std::vector<std::pair<const char*, const char*>>& env) {
  int out[2];
  if (::pipe(out) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::unsetenv("GW_LOG_OUTPUT");
    ::unsetenv("GW_LOG_DEBUG");
    // The inherited values were removed just before, so only the case's own settings count. They
    // must be in place before the first log line, which reads them.
    for (const auto& [name, value] : env) ::setenv(name, value, 1);
    GW_LOG_INFO(OsLog::Create("com.glasswing.plugin", "main"), "an info line");
    GW_LOG_DEBUG(OsLog::Create("com.glasswing.plugin", "main"), "a debug line");
    // Needed because _exit flushes no stdio buffers. It also skips the exit handlers and static
    // destructors that the child has inherited from the test program.
    std::fflush(stderr);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  // Ends when read returns 0, which needs every write end closed, the parent's own included.
  // Reading comes before waitpid so that a child with more output than the pipe holds cannot block
  // while the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// The lines without their time and thread.
std::vector<std::string> WithoutPrefix(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // A last line without a newline gives npos; substr then takes the rest, and the step below
    // ends the loop.
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // Finds the join between thread and subsystem: in "[tid 42] [s:c] info: x" the match starts at
    // the first closing bracket, and two characters on begins "[s:c] info: x".
    const size_t bracket = line.find("] [");
    lines.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// A forked child also inherits settings its parent has already read, so the expected lines need a
// parent that has neither logged nor set an output before.
TEST(OsLogProcess, TheVariablesAreReadAtTheFirstLineAndTheirProblemsReported) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> lines;
  };
  // A complaint comes before the info line, because WriteV reads both settings before it prints.
  // That is why the debug variable's problem shows up although the first line is no debug line.
  const Case cases[] = {
      {{}, {"[com.glasswing.plugin:main] info: an info line"}},
      {{{"GW_LOG_OUTPUT", "none"}}, {}},
      {{{"GW_LOG_DEBUG", "1"}},
       {"[com.glasswing.plugin:main] info: an info line",
        "[com.glasswing.plugin:main] debug: a debug line"}},
      {{{"GW_LOG_OUTPUT", "stdout"}},
       {"[oslog:settings] error: GW_LOG_OUTPUT='stdout' is not stderr, syslog or none; logging "
        "to stderr",
        "[com.glasswing.plugin:main] info: an info line"}},
      {{{"GW_LOG_DEBUG", "on"}},
       {"[oslog:settings] error: GW_LOG_DEBUG='on' is not 0 or 1; debug lines stay off",
        "[com.glasswing.plugin:main] info: an info line"}},
  };
  for (const auto& c : cases) {
    const std::string text = StderrOfAChildWith(c.env);
    EXPECT_EQ(WithoutPrefix(text), c.lines) << text;
    if (!text.empty()) {
      // Looks at the part that WithoutPrefix cuts off: a year from 2000 to 2099 at the start, and
      // the stamp's "Z" directly before the thread id.
      EXPECT_EQ(text.substr(0, 2), "20") << text;
      EXPECT_NE(text.find("Z [tid "), std::string::npos) << text;
    }
  }
}

}  // namespace
