// The one sender of media datagrams. Transmit instances hand it whole frames as groups of
// ready-made datagrams; a sender thread releases them one by one through a token bucket at the
// current bitrate, so that a large keyframe does not leave as one burst.
//
// The queue stays short when the phone or the network falls behind: at most maxVideoPending video
// and 4 audio groups wait, audio stands ahead of every video group, and overflow evicts only a
// video frame whose loss does not break decoding (the frame right before a keyframe of the same
// source). When a frame that later frames depend on must be refused, its source's chain is marked
// broken: later non-keyframes of that source are refused until a keyframe comes, and
// TakeVideoChainBroken tells the source once so that it can force one.
//
// Threads: Enqueue*, GetBacklog, TakeVideoChainBroken, ClearQueue and SetBitrate may be called from
// any thread; Start and Stop from one owner at a time. The send callables run on the sender thread
// only. One mutex guards the queue, its two counts and the chains; it is never held while sending
// (the sender waits for tokens on the condition variable, which releases it).
//
// Datagram buffers come from the pacer's pool (TakeDatagrams) and go back to it once sent, so a
// steady stream allocates none; groups dropped from the queue free theirs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/DatagramPool.h"
#include "net/OverflowTally.h"
#include "net/TokenBucket.h"

namespace Glasswing {

class Pacer {
 public:
  using Datagram = DatagramPool::Datagram;
  using Datagrams = DatagramPool::Datagrams;
  // Puts one datagram on the wire; true = sent.
  using SendFn = std::function<bool(const uint8_t* data, size_t length)>;

  static constexpr uint32_t kInitialBitrate = 15'000'000;
  static constexpr size_t kDefaultMaxVideoPending = 5;
  static constexpr size_t kMinVideoPending = 2;
  static constexpr size_t kMaxAudioPending = 4;
  // The longest single wait for tokens: a wait re-reads the rate at least this often, and one rate
  // change or Stop ends it at once.
  static constexpr std::chrono::milliseconds kMaxWaitSlice{50};

  struct FrameGroup {
    bool isVideo = false;
    size_t bytes = 0;                // sum of the datagram lengths
    Datagrams packets;               // in send order
    bool keyframe = true;            // audio groups carry true
    const void* chainKey = nullptr;  // the sending transmit instance; null for audio
  };

  // One video source's state; an entry exists only while a flag is set.
  struct Chain {
    const void* key = nullptr;
    bool broken = false;
    bool brokenUnreported = false;
  };

  struct Backlog {
    size_t videoFrames = 0;
    size_t audioFrames = 0;
    size_t queuedBytes = 0;
    uint64_t totalDropped = 0;
  };

  Pacer();
  ~Pacer();
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // Starts the sender thread with both send callables; no effect while running.
  void Start(SendFn videoSend, SendFn audioSend);
  // Stops and joins the sender, empties the queue and the chains, forgets the callables. A group
  // already being sent is cut short. No effect unless running; a later Start runs again.
  void Stop();
  // Discards every queued group; the chains and the counters stay.
  void ClearQueue();

  void SetBitrate(uint32_t bitsPerSecond);
  uint32_t Bitrate() const { return bitrate_.load(); }
  // Clamped to 2..5.
  void SetMaxVideoPending(size_t n);
  // 0 = no byte cap (the default).
  void SetMaxVideoQueuedBytes(size_t n);

  Backlog GetBacklog() const;

  void EnqueueVideoFrame(Datagrams datagrams, bool keyframe, const void* chainKey);
  void EnqueueAudioFrame(Datagrams datagrams);

  // True once after the source's chain broke (then false until it breaks again).
  bool TakeVideoChainBroken(const void* chainKey);

  // `count` empty datagram buffers for one frame group, from the buffers of groups already sent.
  Datagrams TakeDatagrams(size_t count) { return pool_.Take(count); }
  size_t PooledDatagrams() const { return pool_.KeptBuffers(); }

 private:
  struct DropCount {
    size_t video = 0;
    size_t audio = 0;
    size_t bytes = 0;
  };

  void EnqueueImpl(bool isVideo, Datagrams datagrams, bool keyframe, const void* chainKey);
  void EnqueueVideoLocked(FrameGroup group, DropCount& dropped);
  void EnqueueAudioLocked(FrameGroup group, DropCount& dropped);
  bool EvictOneVideoLocked(bool incomingKeyframe, const void* incomingKey, DropCount& dropped);
  Chain* FindChainLocked(const void* key);
  void PruneChainsLocked();
  void LogOverflow(const DropCount& dropped);
  // Waits until the bucket holds `bytes` and takes them; false when the pacer stopped meanwhile.
  bool WaitForTokens(size_t bytes);
  void Loop();

  std::atomic<size_t> maxVideoPending_{kDefaultMaxVideoPending};
  std::atomic<size_t> maxVideoQueuedBytes_{0};
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> bitrate_{kInitialBitrate};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FrameGroup> queue_;  // every audio group ahead of every video group
  size_t videoQueued_ = 0;
  size_t audioQueued_ = 0;
  std::vector<Chain> chains_;

  // Set by Start before the sender thread exists, cleared by Stop after it ended.
  SendFn videoSend_;
  SendFn audioSend_;
  // The sender thread's (and Start's, before the thread exists).
  TokenBucket bucket_;

  std::atomic<uint64_t> totalDropped_{0};
  std::atomic<uint64_t> failedSends_{0};
  std::atomic<uint64_t> sentBytes_{0};
  OverflowTally overflow_;
  std::atomic<size_t> queuedBytes_{0};
  DatagramPool pool_;

  // Serialises Start and Stop.
  std::mutex lifecycleMutex_;
};

}  // namespace Glasswing
