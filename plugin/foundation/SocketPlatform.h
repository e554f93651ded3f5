// What the socket helpers do differently per system. GWSocket.cpp holds the common code; one
// SocketPlatform<System>.cpp implements this header. Internal to GWSocket: nothing else includes
// it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace GWSocket::Platform {

// Flags OR'd into socket()'s type argument (close-on-exec where the system takes it there).
int SocketTypeFlags();

// Keeps a send on fd from raising SIGPIPE by a socket option where the system has one
// (SO_NOSIGPIPE); returns the setsockopt result, 0 where sends rely on MSG_NOSIGNAL alone.
int DisableSigPipe(int fd);

// The TCP option that sets the keep-alive idle time (TCP_KEEPALIVE on macOS, TCP_KEEPIDLE on
// Linux).
int KeepIdleOption();

// Whether a listener also gets SO_REUSEPORT. On Linux that option lets a second process bind the
// same port and the kernel then splits incoming phones between the two, so it stays off there.
bool UseReusePort();

// accept() that gives the new descriptor the same close-on-exec treatment as SocketTypeFlags().
int AcceptConnection(int listener, sockaddr_in* address, socklen_t* length);

// The body of GWSocket::SelfTestNoSigPipe for this system.
bool SelfTestNoSigPipe(std::string& out);

}  // namespace GWSocket::Platform
