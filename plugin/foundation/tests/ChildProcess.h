// Runs a program in a child process and collects its standard output and exit status. For values
// a process reads once (its environment, its host), each variant runs in a fresh process.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace Glasswing::Testing {

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string output;
};

// Environment entries for a child: each is set, or with a null value removed, in the child only.
using ChildEnv = std::vector<std::pair<std::string, const char*>>;

// In a forked child: applies env, then runs program with args; never returns.
[[noreturn]] inline void ExecChild(const std::string& program, const std::vector<std::string>& args,
                                   const ChildEnv& env) {
  for (const auto& [name, value] : env) {
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const ChildEnv& env = {}) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    ExecChild(program, args, env);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, n);
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// Starts program with args and env in a child whose standard output and error go to the files out
// and err (exit code 126 when they cannot be opened). Returns the child's id, or -1.
inline pid_t SpawnChild(const std::string& program, const std::vector<std::string>& args,
                        const ChildEnv& env, const std::string& out, const std::string& err) {
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    ExecChild(program, args, env);
  }
  return child;
}

// Waits for a child: its exit code, 128 + the signal that ended it, or -1 when it cannot wait.
inline int WaitChild(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends a running child (SIGTERM), waits for it and forgets it.
inline void StopChild(pid_t& child) {
  if (child > 0) {
    kill(child, SIGTERM);
    WaitChild(child);
    child = -1;
  }
}

}  // namespace Glasswing::Testing
