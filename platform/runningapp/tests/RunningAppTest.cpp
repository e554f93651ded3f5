/*
 * Tests registration, lookup and activation over real sockets, first with both sides in this
 * process and finally with a separate probe process. Each test takes its own identifier from
 * UniqueId, so tests running in parallel do not meet on one socket name. The last test starts the
 * probe with fork and exec, follows it through two pipes and kills it to show that the name goes
 * away with the process.
 */
#include "runningapp/RunningApp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

// An identifier no other test process uses at the same time.
std::string UniqueId(const std::string& tag) {
  // The process id separates test processes and the counter separates calls within one, giving for
  // example com.glasswing.test.life.4711.0.
  static std::atomic<int> counter{0};
  return "com.glasswing.test." + tag + "." + std::to_string(getpid()) + "." +
         std::to_string(counter++);
}

TEST(RunningApp, RegisteredWhileTheHandleLives) {
  const std::string id = UniqueId("life");
  EXPECT_FALSE(RunningApp::IsRunning(id));
  {
    auto registration = RunningApp::Register(id, {});
    ASSERT_NE(registration, nullptr);
    EXPECT_TRUE(RunningApp::IsRunning(id));
    // The whole name has to match; a registered identifier does not answer for a longer one that
    // starts with it.
    EXPECT_FALSE(RunningApp::IsRunning(id + "x"));
  }
  EXPECT_FALSE(RunningApp::IsRunning(id));
  EXPECT_FALSE(RunningApp::Activate(id));
}

TEST(RunningApp, ActivateRunsTheCallbackBeforeItAnswers) {
  const std::string id = UniqueId("activate");
  // Atomic because the callback adds to it on the listener thread while the test thread reads it.
  std::atomic<int> calls{0};
  auto registration = RunningApp::Register(id, [&] { ++calls; });
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(RunningApp::Activate(id));
  // No waiting is needed: Activate returns true only after the answer, and that is sent after the
  // callback.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(RunningApp::IsRunning(id));  // a bare connect is no activation
  EXPECT_TRUE(RunningApp::Activate(id));
  EXPECT_EQ(calls.load(), 2);
}

TEST(RunningApp, ThrowingCallbackKeepsTheListener) {
  const std::string id = UniqueId("throw");
  std::atomic<int> calls{0};
  auto registration = RunningApp::Register(id, [&] {
    ++calls;
    throw std::runtime_error("window gone");
  });
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(RunningApp::Activate(id));
  // The second success shows that the listener thread outlived the first exception.
  EXPECT_TRUE(RunningApp::Activate(id));
  EXPECT_EQ(calls.load(), 2);
}

TEST(RunningApp, OneRegistrationPerIdentifier) {
  const std::string id = UniqueId("twice");
  auto first = RunningApp::Register(id, {});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(RunningApp::Register(id, {}), nullptr);
  // The destructor has closed the socket when reset returns, so the name can be taken again at
  // once.
  first.reset();
  EXPECT_NE(RunningApp::Register(id, {}), nullptr);
}

TEST(RunningApp, InvalidIdentifiersAreRefused) {
  // 81 letters are one over the limit. The explicit length 5 keeps the zero byte and the x in the
  // string instead of ending it at com.
  const std::string cases[] = {
      "", "com/glasswing", "com glasswing", std::string(81, 'a'), std::string("com\0x", 5), "..\n"};
  for (const std::string& id : cases) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(RunningApp::ValidBundleId(id));
    EXPECT_EQ(RunningApp::Register(id, {}), nullptr);
    EXPECT_FALSE(RunningApp::IsRunning(id));
    EXPECT_FALSE(RunningApp::Activate(id));
  }
  EXPECT_TRUE(RunningApp::ValidBundleId(std::string(80, 'a')));
  EXPECT_TRUE(RunningApp::ValidBundleId("com.glasswing.setup"));
}

// Another process registers; it is seen, activated, and once it is killed (no chance to clean
// up) it is no longer seen.
TEST(RunningApp, AnotherProcessIsSeenUntilItDies) {
  const std::string id = UniqueId("probe");
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    // Without this the child would hold the write end of its own input and would not see it close.
    close(toChild[1]);
    close(fromChild[0]);
    execl(GW_RUNNINGAPP_PROBE, GW_RUNNINGAPP_PROBE, id.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec failed; _exit skips the exit handlers and buffered output inherited
    // from the test process.
    _exit(127);
  }
  close(toChild[0]);
  // With the parent's copy closed, fgets returns null if the probe dies instead of blocking.
  close(fromChild[1]);
  FILE* out = fdopen(fromChild[0], "r");
  ASSERT_NE(out, nullptr);
  char line[64] = {};
  // The probe prints this after registering, so the checks below do not race with its start.
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "ready\n");
  EXPECT_TRUE(RunningApp::IsRunning(id));
  EXPECT_EQ(RunningApp::Register(id, {}), nullptr);
  EXPECT_TRUE(RunningApp::Activate(id));
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "activated\n");

  kill(pid, SIGKILL);
  int status = 0;
  // Once the process is reaped the kernel has closed its sockets, so the name is free for the
  // checks below.
  waitpid(pid, &status, 0);
  fclose(out);
  close(toChild[1]);
  EXPECT_FALSE(RunningApp::IsRunning(id));
  EXPECT_NE(RunningApp::Register(id, {}), nullptr);
}

}  // namespace
