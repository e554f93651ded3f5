// The phone's media side: two UDP sockets (video, audio), one receiver thread that reads both,
// optionally throws datagrams away at a given rate (simulated loss), rebuilds frames with a
// FrameAssembler per stream and hands them to an IFrameSink.
//
// Threads: Start and Stop on the owner's thread; the receiver thread calls the sink (so does Flush,
// on its caller's thread). Stats, Flush and the waits may be called from any thread. The sink
// mutex is taken without the state mutex held; the sink never runs under the state mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "phone/FrameAssembler.h"
#include "phone/MediaFrame.h"
#include "phone/MediaStats.h"

namespace Glasswing::Phone {

constexpr uint16_t kDefaultVideoPort = 47101;
constexpr uint16_t kDefaultAudioPort = 47102;

struct MediaReceiverConfig {
  std::string bindAddress = "127.0.0.1";   // dotted IPv4
  uint16_t videoPort = kDefaultVideoPort;  // 0: the system picks (tests)
  uint16_t audioPort = kDefaultAudioPort;
  double lossRate = 0.0;  // 0..1: share of datagrams thrown away before assembly
  uint64_t lossSeed = 1;
  int64_t lossTimeoutMicros = 500000;
  size_t maxPendingFrames = 32;
  // Receiver clock in microseconds; the default is the steady clock, the same clock the computer
  // writes into the sendTime trailer.
  std::function<int64_t()> nowMicros;
};

class MediaReceiver {
 public:
  // `sink` may be null; it must outlive the receiver.
  explicit MediaReceiver(MediaReceiverConfig config, IFrameSink* sink = nullptr);
  ~MediaReceiver();
  MediaReceiver(const MediaReceiver&) = delete;
  MediaReceiver& operator=(const MediaReceiver&) = delete;

  // Binds both sockets and starts the thread. False (nothing left open) when a bind fails.
  bool Start();
  // Joins the thread and closes the sockets; frames still incomplete are given up. Idempotent.
  void Stop();

  // The bound ports (useful with port 0); 0 before Start.
  uint16_t VideoPort() const { return videoPort_; }
  uint16_t AudioPort() const { return audioPort_; }

  // Only datagrams from this IPv4 address (network order) are taken; others are counted as
  // foreign. Unset: every sender is taken.
  void AcceptOnlyFrom(std::optional<std::array<uint8_t, 4>> address);

  MediaStats VideoStats() const;
  MediaStats AudioStats() const;

  // Gives up every incomplete frame now (the sender is done).
  void Flush();

  // Waits until `done(video, audio)` holds, checked after every batch of datagrams; false on
  // timeout.
  bool WaitUntil(const std::function<bool(const MediaStats& video, const MediaStats& audio)>& done,
                 std::chrono::milliseconds timeout) const;

 private:
  void ReceiveLoop();
  void DrainSocket(int fd, FrameAssembler& assembler, FrameAssembler::Output& out);
  void Hand(MediaType type, const FrameAssembler::Output& out);
  int64_t Now() const;
  void CloseAll();

  MediaReceiverConfig config_;
  IFrameSink* sink_;
  std::mutex
      sinkMutex_;  // one sink call at a time (receiver thread, Flush, Stop); taken inside mutex_
  std::vector<uint8_t> buffer_;  // receiver thread only
  int videoFd_ = -1;
  int audioFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  uint16_t videoPort_ = 0;
  uint16_t audioPort_ = 0;
  std::thread thread_;

  // Hands both outputs to the sink, then publishes the statistics and wakes the waiters.
  void HandAndPublish(FrameAssembler::Output& videoOut, FrameAssembler::Output& audioOut);

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  FrameAssembler video_;
  FrameAssembler audio_;
  // The statistics as of the last hand-over to the sink: what VideoStats, AudioStats and WaitUntil
  // report, so that a frame counted there has already reached the sink.
  MediaStats publishedVideo_;
  MediaStats publishedAudio_;
  std::mt19937_64 lossRng_;
  std::optional<std::array<uint8_t, 4>> acceptFrom_;
};

}  // namespace Glasswing::Phone
