// Linux side of the socket helpers. Linux has no SO_NOSIGPIPE: every TCP send passes MSG_NOSIGNAL,
// and the self-test, which must use a plain send, holds SIGPIPE off for its own thread instead.
#include "foundation/SocketPlatform.h"

#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace GWSocket::Platform {

int SocketTypeFlags() { return SOCK_CLOEXEC; }

int DisableSigPipe(int /*fd*/) { return 0; }

int KeepIdleOption() { return TCP_KEEPIDLE; }

bool UseReusePort() { return false; }

int AcceptConnection(int listener, sockaddr_in* address, socklen_t* length) {
  return ::accept4(listener, reinterpret_cast<sockaddr*>(address), length, SOCK_CLOEXEC);
}

namespace {

// Blocks SIGPIPE for the calling thread while it lives. On destruction a SIGPIPE that arrived
// meanwhile (and was not already pending before) is taken off the thread's pending set, then the
// old mask comes back, so the signal is never delivered.
class ScopedSigPipeHold {
 public:
  ScopedSigPipeHold() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) {
      pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    held_ = pthread_sigmask(SIG_BLOCK, &pipeOnly_, &oldMask_) == 0;
  }

  ~ScopedSigPipeHold() {
    if (!held_) {
      return;
    }
    if (!pendingBefore_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeOnly_, nullptr, &noWait) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }

  ScopedSigPipeHold(const ScopedSigPipeHold&) = delete;
  ScopedSigPipeHold& operator=(const ScopedSigPipeHold&) = delete;

  bool Held() const { return held_; }

 private:
  sigset_t pipeOnly_{};
  sigset_t oldMask_{};
  bool pendingBefore_ = false;
  bool held_ = false;
};

}  // namespace

bool SelfTestNoSigPipe(std::string& out) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    out = "socketpair() failed";
    return false;
  }
  long rc = 0;
  int err = 0;
  {
    ScopedSigPipeHold hold;
    ::close(ends[1]);
    if (!hold.Held()) {
      ::close(ends[0]);
      out = "pthread_sigmask(SIGPIPE) failed — not sending (would risk SIGPIPE)";
      return false;
    }
    // Plain send (flags 0): only the held signal protects the process here.
    const unsigned char zeros[64] = {};
    (void)::send(ends[0], zeros, sizeof zeros, 0);
    rc = static_cast<long>(::send(ends[0], zeros, sizeof zeros, 0));
    err = errno;
    ::close(ends[0]);
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "SIGPIPE held for the thread; survived send-after-peer-close rc=%ld errno=%d%s", rc,
                err, (rc < 0 && err == EPIPE) ? " (EPIPE, no signal)" : "");
  out = text;
  return true;
}

}  // namespace GWSocket::Platform
