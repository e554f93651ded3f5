/*
 * Runs one thread that polls two UDP sockets and a wake pipe, drains waiting datagrams into the
 * FrameAssembler of their stream and then lets overdue frames expire. Each pass collects its
 * results in local Outputs, which HandAndPublish gives to the sink before it copies the counters
 * that readers and waiters see. mutex_ stays held while the sink runs, with sinkMutex_ taken
 * inside it, so a sink must not call any method that locks mutex_. Stopping joins the thread,
 * flushes, and only then closes the descriptors.
 */
#include "phone/MediaReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Glasswing::Phone {
namespace {

// Bursts of a large keyframe arrive faster than one read loop on a busy machine; a deep buffer
// keeps loopback from dropping what the test meant to deliver.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
// Upper limit for one poll, so Expire still runs about 20 times a second when no datagram comes.
constexpr int kPollMillis = 50;
// Above the 65507 bytes an IPv4 UDP payload can hold, so recvfrom never cuts a datagram short.
constexpr size_t kMaxDatagram = 65536;

// Returns the descriptor or -1, and writes boundPort only on success. With port 0 the kernel picks
// one, which getsockname reads back.
int BindUdp(const std::string& address, uint16_t port, uint16_t& boundPort) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return -1;
  // Non-blocking because DrainSocket reads until recvfrom fails; a blocking socket would hold the
  // thread there once it is empty.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int size = kReceiveBufferBytes;
  // SO_RCVBUFFORCE may exceed the system's limit but needs a privilege; without it SO_RCVBUF takes
  // what the limit allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  boundPort = ntohs(sa.sin_port);
  return fd;
}

FrameAssembler::Config AssemblerConfig(MediaType type, const MediaReceiverConfig& c) {
  FrameAssembler::Config a;
  a.type = type;
  a.lossTimeoutMicros = c.lossTimeoutMicros;
  a.maxPendingFrames = c.maxPendingFrames;
  return a;
}

}  // namespace

MediaReceiver::MediaReceiver(MediaReceiverConfig config, IFrameSink* sink)
    : config_(std::move(config)),
      sink_(sink),
      buffer_(kMaxDatagram),
      video_(AssemblerConfig(MediaType::Video, config_)),
      audio_(AssemblerConfig(MediaType::Audio, config_)),
      lossRng_(config_.lossSeed) {}

MediaReceiver::~MediaReceiver() { Stop(); }

int64_t MediaReceiver::Now() const {
  if (config_.nowMicros) return config_.nowMicros();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The -1 marks a closed slot, so a repeated call cannot close a number the system has since given
// to something else.
void MediaReceiver::CloseAll() {
  for (int* fd : {&videoFd_, &audioFd_, &wakeRead_, &wakeWrite_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool MediaReceiver::Start() {
  if (thread_.joinable()) return true;
  videoFd_ = BindUdp(config_.bindAddress, config_.videoPort, videoPort_);
  audioFd_ = BindUdp(config_.bindAddress, config_.audioPort, audioPort_);
  int pipeFds[2] = {-1, -1};
  if (videoFd_ < 0 || audioFd_ < 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseAll();
    videoPort_ = audioPort_ = 0;
    return false;
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  {
    // Left true by an earlier Stop, the flag would make the new thread return at once.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { ReceiveLoop(); });
  return true;
}

void MediaReceiver::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The flag is set before this byte goes out, so the woken loop finds it on its next pass. The
  // byte itself is never read.
  const uint8_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(wakeWrite_, &one, 1);
  thread_.join();
  Flush();
  CloseAll();
}

void MediaReceiver::AcceptOnlyFrom(std::optional<std::array<uint8_t, 4>> address) {
  std::lock_guard<std::mutex> lock(mutex_);
  acceptFrom_ = address;
}

MediaStats MediaReceiver::VideoStats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return publishedVideo_;
}

MediaStats MediaReceiver::AudioStats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return publishedAudio_;
}

void MediaReceiver::Flush() {
  FrameAssembler::Output videoOut;
  FrameAssembler::Output audioOut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    video_.Flush(videoOut);
    audio_.Flush(audioOut);
  }
  HandAndPublish(videoOut, audioOut);
}

void MediaReceiver::HandAndPublish(FrameAssembler::Output& videoOut,
                                   FrameAssembler::Output& audioOut) {
  {
    // Under the statistics mutex, so that whoever reads the sink and then the statistics, or the
    // other way round, never finds one ahead of the other.
    std::lock_guard<std::mutex> lock(mutex_);
    Hand(MediaType::Video, videoOut);
    Hand(MediaType::Audio, audioOut);
    publishedVideo_ = video_.Stats();
    publishedAudio_ = audio_.Stats();
  }
  changed_.notify_all();
}

// `done` is tested at once and again after each notify, with mutex_ held, so it must use its
// arguments and not call VideoStats or AudioStats.
bool MediaReceiver::WaitUntil(const std::function<bool(const MediaStats&, const MediaStats&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(publishedVideo_, publishedAudio_); });
}

void MediaReceiver::Hand(MediaType type, const FrameAssembler::Output& out) {
  if (sink_ == nullptr || (out.frames.empty() && out.lost.empty())) return;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  for (const auto& f : out.frames) sink_->OnFrame(f);
  for (uint16_t n : out.lost) sink_->OnFrameLost(type, n);
}

void MediaReceiver::DrainSocket(int fd, FrameAssembler& assembler, FrameAssembler::Output& out) {
  std::vector<uint8_t>& buffer = buffer_;
  for (;;) {
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: drained
    }
    const int64_t now = Now();
    std::lock_guard<std::mutex> lock(mutex_);
    MediaStats& s = assembler.MutableStats();
    ++s.datagrams;
    if (acceptFrom_ && std::memcmp(&from.sin_addr.s_addr, acceptFrom_->data(), 4) != 0) {
      ++s.foreignSource;
      continue;
    }
    if (config_.lossRate > 0) {
      // The top 53 bits divided by 2^53 give u in [0, 1), so a rate of 1 drops everything and 0.25
      // about one in four. Both streams draw from one generator, so the order of reading affects
      // which datagrams a seed drops.
      const double u = static_cast<double>(lossRng_() >> 11) * (1.0 / 9007199254740992.0);
      if (u < config_.lossRate) {
        ++s.droppedBySimulation;
        assembler.NoteSimulatedLoss(buffer.data(), static_cast<size_t>(n));
        continue;
      }
    }
    assembler.Feed(buffer.data(), static_cast<size_t>(n), now, out);
  }
}

void MediaReceiver::ReceiveLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // revents start at 0, so after an EINTR neither socket is read and the pass goes straight to
    // expiry.
    pollfd fds[3] = {{videoFd_, POLLIN, 0}, {audioFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int ready = ::poll(fds, 3, kPollMillis);
    if (ready < 0 && errno != EINTR) return;

    FrameAssembler::Output videoOut;
    FrameAssembler::Output audioOut;
    if (fds[0].revents & POLLIN) DrainSocket(videoFd_, video_, videoOut);
    if (fds[1].revents & POLLIN) DrainSocket(audioFd_, audio_, audioOut);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The clock is read under mutex_ here, so a custom nowMicros must not call back into the
      // receiver.
      const int64_t now = Now();
      video_.Expire(now, videoOut);
      audio_.Expire(now, audioOut);
    }
    HandAndPublish(videoOut, audioOut);
  }
}

}  // namespace Glasswing::Phone
