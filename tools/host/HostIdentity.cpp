/*
 * Maps the played host to its names and, when the running executable has the wrong one, starts the
 * same program again under the right one. RerunAsHost makes a private folder, links or copies the
 * executable into it, forks and executes it with an adjusted library path, then waits and cleans
 * up. While it waits, gChild tells the SIGTERM handler which process to signal. The parent
 * restores its signal handling before it returns.
 */
#include "host/HostIdentity.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/HostInfo.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace StandInHost {
namespace {

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The environment for the copy: the program finds its shared libraries relative to where it is
// installed, which the copy is not, so the folder they were loaded from goes first in the
// loader's search path.
std::vector<std::string> CopyEnvironment() {
  std::vector<std::string> env;
  std::string folder;
  Dl_info info{};
  // dladdr names the file that holds the given function, here the one MainQueue::Main was loaded
  // from; its folder is where the copy must look.
  if (dladdr(reinterpret_cast<void*>(&MainQueue::Main), &info) != 0 && info.dli_fname) {
    folder = info.dli_fname;
    const size_t slash = folder.rfind('/');
    // A name without a slash gives no folder, and the environment is then passed on unchanged.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  }
  const char* search = std::getenv("LD_LIBRARY_PATH");
  if (!folder.empty()) {
    // An existing search path is kept behind the new folder. When it is unset or empty no colon is
    // added, because the loader reads an empty entry as the current directory.
    env.push_back("LD_LIBRARY_PATH=" + folder +
                  (search && *search ? ":" + std::string(search) : ""));
  }
  for (char** e = environ; *e; ++e) {
    // The old variable is dropped only when a new one was put in above, so the child sees a single
    // value.
    if (folder.empty() || std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*e);
  }
  return env;
}

HostInfo::HostApp AppOf(PlayedHost host) {
  switch (host) {
    case PlayedHost::Premiere:
      return HostInfo::Premiere;
    case PlayedHost::AfterEffects:
      return HostInfo::AfterEffects;
    case PlayedHost::MediaEncoder:
      return HostInfo::MediaEncoder;
    default:
      return HostInfo::UnknownHost;
  }
}

// The child of RerunAsHost, for the SIGTERM forwarder; 0 when none. Lock-free, hence usable from
// a signal handler.
std::atomic<pid_t> gChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Limited to an atomic load and kill, both of which are allowed in a signal handler.
void ForwardTerm(int) {
  const pid_t child = gChild.load();
  if (child > 0) kill(child, SIGTERM);
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool CopyFile(const std::string& from, const std::string& to, std::string& error) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = ErrnoText("open executable");
    return false;
  }
  // O_EXCL refuses a file that already exists, and mode 0700 lets the owner execute the copy.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (out < 0) {
    error = ErrnoText("create copy");
    close(in);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the rest of the block is offered again from where
    // it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The text is made before the descriptors are closed, since close could change errno.
  if (!ok) error = ErrnoText("copy executable");
  close(in);
  // A write error may show up only at close, so a failure here also fails the copy. An earlier
  // error keeps its own text.
  if (close(out) != 0 && ok) {
    error = ErrnoText("close copy");
    ok = false;
  }
  return ok;
}

}  // namespace

bool ParsePlayedHost(std::string_view text, PlayedHost& out) {
  const std::string name = Lower(text);
  if (name == "premiere") {
    out = PlayedHost::Premiere;
  } else if (name == "aftereffects" || name == "ae") {
    out = PlayedHost::AfterEffects;
  } else if (name == "mediaencoder" || name == "ame") {
    out = PlayedHost::MediaEncoder;
  } else if (name == "other") {
    out = PlayedHost::Other;
  } else {
    return false;
  }
  return true;
}

const char* PlayedHostName(PlayedHost host) {
  switch (host) {
    case PlayedHost::Premiere:
      return "premiere";
    case PlayedHost::AfterEffects:
      return "aftereffects";
    case PlayedHost::MediaEncoder:
      return "mediaencoder";
    default:
      return "other";
  }
}

const char* ExecutableNameFor(PlayedHost host) {
  switch (host) {
    case PlayedHost::Premiere:
      return "Adobe Premiere Pro 2025";
    case PlayedHost::AfterEffects:
      return "After Effects";
    case PlayedHost::MediaEncoder:
      return "Adobe Media Encoder 2025";
    default:
      return "gw-host";
  }
}

// Other maps to UnknownHost, so it matches a path that the detection assigns to no known host.
bool ExecutableMatches(std::string_view path, PlayedHost host) {
  return HostInfo::Classify({}, path) == AppOf(host);
}

std::string RunningExecutable() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink adds no terminator and cuts a long path without an error, so a completely filled
  // buffer is treated as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

int RerunAsHost(PlayedHost host, int argc, char** argv, std::string& error) {
  const std::string self = RunningExecutable();
  if (self.empty()) {
    error = "cannot read the running executable's path";
    return -2;
  }
  // The child is started under a fitting name, so it stops here too and goes on as the host
  // instead of starting another child.
  if (ExecutableMatches(self, host)) return -1;

  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/gw-host-XXXXXX";
  // mkdtemp replaces the X characters in place, so folder holds the real name afterwards.
  if (!mkdtemp(folder.data())) {
    error = ErrnoText("mkdtemp");
    return -2;
  }
  const std::string copy = folder + "/" + ExecutableNameFor(host);
  // A hard link costs no copying but works only within one file system; when it fails, the
  // contents are copied.
  if (link(self.c_str(), copy.c_str()) != 0 && !CopyFile(self, copy, error)) {
    rmdir(folder.c_str());
    return -2;
  }
  auto cleanup = [&] {
    unlink(copy.c_str());
    rmdir(folder.c_str());
  };

  std::vector<char*> args;
  // The child gets the new path as its argv[0]; the remaining arguments are passed on as they
  // came.
  args.push_back(const_cast<char*>(copy.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  std::vector<std::string> environment = CopyEnvironment();
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not grow or go away before
  // execve.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // An interrupt from the terminal reaches the child too (same process group), so this process
  // ignores it and cleans up when the child has gone; a SIGTERM sent to it alone is passed on.
  struct sigaction ignore {};
  struct sigaction forward {};
  struct sigaction oldInt {
  }, oldTerm{};
  ignore.sa_handler = SIG_IGN;
  forward.sa_handler = ForwardTerm;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGTERM, &forward, &oldTerm);

  const pid_t child = fork();
  if (child < 0) {
    error = ErrnoText("fork");
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    cleanup();
    return -2;
  }
  if (child == 0) {
    // An ignored signal stays ignored across execve, so without this the child would not react to
    // an interrupt from the terminal.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    execve(copy.c_str(), args.data(), envp.data());
    // _exit skips the exit handlers and stream buffers inherited from the parent. The parent sees
    // 127, the status shells use for a command that could not be run.
    _exit(127);
  }
  gChild.store(child);
  int status = 0;
  // The SIGTERM handler is installed without SA_RESTART, so forwarding a signal interrupts the
  // wait, which then has to go on.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The child has been reaped and its number may be given to another process, so the handler must
  // no longer signal it.
  gChild.store(0);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  cleanup();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM, signal 15, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace StandInHost
}  // namespace Glasswing
