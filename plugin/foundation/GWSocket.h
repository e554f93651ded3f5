// Thin IPv4 layer over BSD sockets for the control server, the pairing handshake and the transport
// self-tests. It knows nothing of the control protocol: it creates the TCP listener and the UDP
// sender, accepts and tunes control connections, moves exact byte counts and reports errors as
// text.
//
// The plug-in runs inside a host application, so no operation here may raise SIGPIPE: every TCP
// send passes MSG_NOSIGNAL (and, where the system has it, every TCP socket carries SO_NOSIGPIPE).
//
// Every function keeps no state and may be called from any thread at once. Descriptors are created
// close-on-exec, so that a process the host or the plug-in starts does not inherit the control
// port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace GWSocket {

// A socket handle: the descriptor widened to 64 bits; kInvalid means "no socket".
using Handle = int64_t;
inline constexpr Handle kInvalid = -1;

// Send time-out of a control connection. A phone whose app is suspended keeps ACKing, so keep-alive
// never fires and a blocking send would wait forever under the control-send mutex, stalling every
// sender (the host's playback thread among them). A few seconds is far above any healthy LAN stall.
inline constexpr int kControlSendTimeoutMs = 3000;

// Size asked for the UDP sender's send buffer (a burst of video datagrams; the kernel may cap it).
inline constexpr int kUdpSendBufferBytes = 4 * 1024 * 1024;

// Hooks for a platform whose socket library must be started and stopped; nothing to do here.
void Init();
void Shutdown();

// Connections the system completes and holds for the accept loop. The accept loop takes them within
// microseconds, so a phone normally never waits here; but under a flood of connections (a host on
// the network reconnecting as fast as it is cut off) a queue of one would be full nearly every time
// the phone's SYN arrives, and the phone would be turned away at the door, retrying ever later.
inline constexpr int kListenBacklog = 64;

// TCP listener on 0.0.0.0:port (port 0: any free port), backlog kListenBacklog, blocking.
// SO_REUSEADDR lets a restarted server bind while old connections sit in TIME_WAIT. Linux gets no
// SO_REUSEPORT: there it would let a second process share the port and split the phones between the
// two. -1 on failure; a failed bind or listen closes the socket it made.
Handle CreateTcpListener(uint16_t port);

// Unbound, non-blocking UDP socket with a 4 MiB send buffer; -1 when socket() fails.
Handle CreateUdpSocket();

// Accepts one connection (blocking). Stores the peer's IPv4 (network order) and port (host order)
// through whichever pointers are non-null. -1 on failure.
Handle Accept(Handle listener, uint32_t* ip, uint16_t* port);

// close(). -1: returns 0 and does nothing.
//
// Waking a thread blocked in RecvAll: on Linux a close() from another thread does not wake it, and
// a close while the other thread may still use the number races with the number's reuse. Wake it
// with ShutdownRead/ShutdownBoth instead, and let the socket's owner Close it once that thread has
// left.
int Close(Handle fd);

// shutdown(SHUT_RD): wakes a thread blocked in RecvAll on fd. -1: returns 0.
int ShutdownRead(Handle fd);
// shutdown(SHUT_WR): used on a displaced client. -1: nothing.
void ShutdownWrite(Handle fd);
// shutdown(SHUT_RDWR) without closing: wakes the connection's blocked reader and makes every later
// send fail at once; used on a connection whose framing a failed send has broken, and to stop a
// reader. -1: nothing.
void ShutdownBoth(Handle fd);

// Tunes an accepted control connection, in this order: TCP_NODELAY, SO_KEEPALIVE, keep-alive idle
// time, interval and probe count, then a send time-out of sendTimeoutMs (0 = none). Returns the
// result of the probe-count setsockopt, or when that succeeded, of the send time-out.
int ConfigureTcpClient(Handle fd, int idleSeconds, int intervalSeconds, int probeCount,
                       int sendTimeoutMs = kControlSendTimeoutMs);

// SO_SNDTIMEO in milliseconds (0 = block without limit); the setsockopt result.
int SetSendTimeout(Handle fd, int milliseconds);

// Receives exactly n bytes. False when the peer closes, the read side is shut down or an error
// other than EINTR occurs before all n arrived. n = 0 is true without a call.
bool RecvAll(Handle fd, void* buf, size_t n);

// Sends exactly n bytes with MSG_NOSIGNAL. False when any send fails (other than EINTR, which is
// retried) or the send time-out expires; bytes may already have gone out then. n = 0 is true.
bool SendAll(Handle fd, const void* data, size_t n);

// One sendto of a datagram to ip (network order):port (host order). The byte count, -2 when the
// non-blocking send buffer is full, -1 for any other error (errno left for LastError*).
long SendTo(Handle fd, const void* data, size_t n, uint32_t ip, uint16_t port);

// True when fd becomes readable (or has a hang-up or error pending) within timeoutMs. Uses poll, so
// descriptors of any value work. An interrupted wait resumes for the time left.
bool WaitReadable(Handle fd, int timeoutMs);

// Dotted quad of an IPv4 address in network order.
std::string IPv4ToString(uint32_t ip);

// Local IPv4 address (network order) of a connected socket; 0 when unknown or not IPv4.
uint32_t LocalIPv4(Handle fd);

// strerror(errno) and errno; call on the failing thread right after the failing call.
std::string LastErrorMessage();
int LastErrorCode();

// Proves that a send to a closed peer fails with an error instead of killing the process. Writes a
// one-line report to out; false when the protection could not be put in place (nothing was sent).
bool SelfTestNoSigPipe(std::string& out);

}  // namespace GWSocket
