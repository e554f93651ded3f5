/*
 * Queues whole frames from several threads and sends their datagrams from one thread at the
 * current bitrate. An enqueue call sizes its group before locking, places or refuses it under
 * mutex_, then wakes the sender and reports losses after unlocking. Loop takes one group at a time
 * off the front and passes each datagram through WaitForTokens before calling the send callable.
 * The queue, its two counts and queuedBytes_ must change together under mutex_, and running_ is
 * what tells both waits of the sender to end.
 */
#include "net/Pacer.h"

#include <algorithm>
#include <utility>

#include "encode/FrameJitter.h"
#include "foundation/Log.h"
#include "foundation/ThreadBoundary.h"

namespace Glasswing {
namespace {

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("pacer");
  return handle;
}

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Pacer::Pacer() = default;

// A std::thread destroyed while still joinable terminates the process, so the sender is joined
// here if the owner did not call Stop.
Pacer::~Pacer() { Stop(); }

void Pacer::Start(SendFn videoSend, SendFn audioSend) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  // Returning here also keeps a second Start from replacing the callables, which the running
  // sender reads without a lock.
  if (running_.load()) return;
  videoSend_ = std::move(videoSend);
  audioSend_ = std::move(audioSend);
  bucket_.Reset(TokenBucket::Clock::now());
  // Set before the thread exists, because Loop returns as soon as it sees false.
  running_.store(true);
  // A send callback that throws ends the pacing (queued frames then overflow and are dropped),
  // not the host.
  if (!StartGuardedThread(thread_, Log(), "pacer", [this] { Loop(); })) {
    running_.store(false);
    return;
  }
  GW_LOG_INFO(Log(), "Pacer started bitrate=%u bps", bitrate_.load());
}

void Pacer::Stop() {
  // Held through the join, so a concurrent Start waits until the old thread is gone. A send
  // callable must not call Stop: the sender would be joining itself.
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  if (!running_.load()) return;
  {
    // Cleared under the mutex so that the sender cannot test the flag and then miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    running_.store(false);
    queue_.clear();
    videoQueued_ = 0;
    audioQueued_ = 0;
    queuedBytes_.store(0);
    chains_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Released only after the join, since Loop calls them without holding a mutex.
  videoSend_ = nullptr;
  audioSend_ = nullptr;
  GW_LOG_INFO(Log(), "Pacer stopped dropped=%llu failed=%llu bytes=%llu",
              static_cast<unsigned long long>(totalDropped_.load()),
              static_cast<unsigned long long>(failedSends_.load()),
              static_cast<unsigned long long>(sentBytes_.load()));
}

// Groups discarded here are not added to totalDropped_ and mark no chain as broken, so
// TakeVideoChainBroken does not report them. A group that the sender has already taken off the
// queue is still sent.
void Pacer::ClearQueue() {
  size_t groups = 0;
  size_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups = queue_.size();
    bytes = queuedBytes_.load();
    queue_.clear();
    videoQueued_ = 0;
    audioQueued_ = 0;
    queuedBytes_.store(0);
  }
  if (groups > 0) {
    GW_LOG_INFO(Log(), "Pacer queue cleared: %zu frame groups (%zu bytes) discarded", groups,
                bytes);
  }
}

void Pacer::SetBitrate(uint32_t bitsPerSecond) {
  bitrate_.store(bitsPerSecond);
  // A sender waiting for tokens at the old rate re-plans at once. Taking the mutex orders this
  // wake-up after its test of the rate.
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
}

void Pacer::SetMaxVideoPending(size_t n) {
  // For example, 1 becomes 2 and 9 becomes 5. A lower limit evicts nothing by itself; the next
  // video frame to be enqueued applies it.
  maxVideoPending_.store(std::clamp(n, kMinVideoPending, kDefaultMaxVideoPending));
}

void Pacer::SetMaxVideoQueuedBytes(size_t n) { maxVideoQueuedBytes_.store(n); }

Pacer::Backlog Pacer::GetBacklog() const {
  Backlog backlog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    backlog.videoFrames = videoQueued_;
    backlog.audioFrames = audioQueued_;
  }
  // Read outside the mutex, so these two may be slightly newer than the frame counts above.
  backlog.queuedBytes = queuedBytes_.load();
  backlog.totalDropped = totalDropped_.load();
  return backlog;
}

void Pacer::EnqueueVideoFrame(Datagrams datagrams, bool keyframe, const void* chainKey) {
  EnqueueImpl(true, std::move(datagrams), keyframe, chainKey);
}

void Pacer::EnqueueAudioFrame(Datagrams datagrams) {
  EnqueueImpl(false, std::move(datagrams), true, nullptr);
}

// Clears only the report. The chain stays broken until a keyframe is enqueued, so the source's
// other frames are still refused after this returns true. If a keyframe came first, the report is
// still given once and the entry is then removed.
bool Pacer::TakeVideoChainBroken(const void* chainKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  Chain* chain = FindChainLocked(chainKey);
  if (chain == nullptr || !chain->brokenUnreported) return false;
  chain->brokenUnreported = false;
  PruneChainsLocked();
  return true;
}

void Pacer::EnqueueImpl(bool isVideo, Datagrams datagrams, bool keyframe, const void* chainKey) {
  // An empty frame changes nothing: even if flagged as a keyframe, it does not repair its source's
  // chain.
  if (datagrams.empty()) return;
  FrameGroup group;
  group.isVideo = isVideo;
  for (const auto& datagram : datagrams) group.bytes += datagram.size();
  group.packets = std::move(datagrams);
  group.keyframe = keyframe;
  group.chainKey = chainKey;

  DropCount dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isVideo) {
      EnqueueVideoLocked(std::move(group), dropped);
    } else {
      EnqueueAudioLocked(std::move(group), dropped);
    }
  }
  // One wake-up is enough because only the sender thread waits on this condition variable.
  wake_.notify_one();
  // Called after unlocking, because LogOverflow locks mutex_ itself and the mutex is not
  // recursive.
  if (dropped.video + dropped.audio > 0) LogOverflow(dropped);
}

// Makes room by evicting, or refuses the incoming frame and marks its chain broken. With a limit
// of 5 and five queued non-keyframes of one source, a sixth non-keyframe finds nothing evictable
// and is refused, while a keyframe pushes out the newest of the five. Evictions made before a
// refusal are not undone.
void Pacer::EnqueueVideoLocked(FrameGroup group, DropCount& dropped) {
  const void* key = group.chainKey;
  const bool keyframe = group.keyframe;
  const size_t bytes = group.bytes;

  bool refuse = false;
  if (Chain* chain = FindChainLocked(key)) {
    if (keyframe) {
      // Cleared before it is known whether the keyframe fits; if it does not, the chain is marked
      // broken again below.
      chain->broken = false;
    } else if (chain->broken) {
      refuse = true;  // decoding this source needs a keyframe first
    }
  }
  if (!refuse) {
    bool room = true;
    while (room && videoQueued_ >= maxVideoPending_.load()) {
      room = EvictOneVideoLocked(keyframe, key, dropped);
    }
    const size_t byteCap = maxVideoQueuedBytes_.load();
    // The cap counts queued audio bytes too. Once no video is queued the frame goes in whatever
    // its size, so a keyframe larger than the whole cap can still be sent.
    while (room && byteCap != 0 && queuedBytes_.load() + bytes > byteCap && videoQueued_ > 0) {
      room = EvictOneVideoLocked(keyframe, key, dropped);
    }
    if (room) {
      queue_.push_back(std::move(group));
      ++videoQueued_;
      queuedBytes_.fetch_add(bytes);
    } else {
      Chain* chain = FindChainLocked(key);
      if (chain == nullptr) {
        chains_.push_back(Chain{key, false, false});
        chain = &chains_.back();
      }
      // A refused keyframe breaks the chain as well, since the frames after it would depend on it.
      chain->broken = true;
      chain->brokenUnreported = true;
      refuse = true;
    }
  }
  if (refuse) {
    ++dropped.video;
    dropped.bytes += bytes;
    totalDropped_.fetch_add(1);
  }
  PruneChainsLocked();
}

// New audio is never refused; the oldest makes way. With four groups queued, the first is removed
// and the new one brings the count back to four.
void Pacer::EnqueueAudioLocked(FrameGroup group, DropCount& dropped) {
  while (audioQueued_ >= kMaxAudioPending) {
    // Audio stands at the front, so the first audio group is the oldest.
    const auto oldest =
        std::find_if(queue_.begin(), queue_.end(), [](const FrameGroup& g) { return !g.isVideo; });
    if (oldest == queue_.end()) break;
    queuedBytes_.fetch_sub(oldest->bytes);
    --audioQueued_;
    ++dropped.audio;
    dropped.bytes += oldest->bytes;
    totalDropped_.fetch_add(1);
    queue_.erase(oldest);
  }
  // Looked up after the evictions, because erasing from a deque invalidates iterators. Inserting
  // before the first video group keeps audio in order and in front: A1 A2 V1 becomes A1 A2 A3 V1.
  // Without video this is the end of the queue.
  const auto firstVideo =
      std::find_if(queue_.begin(), queue_.end(), [](const FrameGroup& g) { return g.isVideo; });
  const size_t bytes = group.bytes;
  queue_.insert(firstVideo, std::move(group));
  ++audioQueued_;
  queuedBytes_.fetch_add(bytes);
}

// A queued video frame may go when the next queued frame of its source is a keyframe (nothing
// depends on it any more), or when it is its source's newest and the incoming frame is that
// source's keyframe.
bool Pacer::EvictOneVideoLocked(bool incomingKeyframe, const void* incomingKey,
                                DropCount& dropped) {
  // Searches from the front, comparing each frame only with later ones of its own source. In the
  // order P of source 1, keyframe of source 2, keyframe of source 1, the first frame may go
  // although another source's frame lies between.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!it->isVideo) continue;
    const auto next = std::find_if(std::next(it), queue_.end(), [&](const FrameGroup& g) {
      return g.isVideo && g.chainKey == it->chainKey;
    });
    const bool evictable =
        next != queue_.end() ? next->keyframe : (incomingKeyframe && incomingKey == it->chainKey);
    if (!evictable) continue;
    queuedBytes_.fetch_sub(it->bytes);
    --videoQueued_;
    ++dropped.video;
    dropped.bytes += it->bytes;
    totalDropped_.fetch_add(1);
    // Invalidates the iterator, so the counters are updated first and the loop is left at once.
    queue_.erase(it);
    return true;
  }
  return false;
}

// The pointer goes into a vector: it is good only under mutex_ and until chains_ grows or is
// pruned.
Pacer::Chain* Pacer::FindChainLocked(const void* key) {
  for (auto& chain : chains_) {
    if (chain.key == key) return &chain;
  }
  return nullptr;
}

void Pacer::PruneChainsLocked() {
  std::erase_if(chains_, [](const Chain& c) { return !c.broken && !c.brokenUnreported; });
}

void Pacer::LogOverflow(const DropCount& dropped) {
  const auto totals = overflow_.Add(dropped.video, dropped.audio, dropped.bytes, SteadyNanos());
  if (!totals) return;
  size_t video = 0;
  size_t audio = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // These counts describe the queue at the time of logging, not at the time of the drops.
    video = videoQueued_;
    audio = audioQueued_;
  }
  GW_LOG_INFO(Log(),
              "Pacer overflow: dropped %zu video + %zu audio frame(s) in last ~1s (%zu bytes). "
              "video_queue=%zu audio_queue=%zu queuedBytes=%zu bitrate=%u bps total_dropped=%llu",
              totals->video, totals->audio, totals->bytes, video, audio, queuedBytes_.load(),
              bitrate_.load(), static_cast<unsigned long long>(totalDropped_.load()));
}

bool Pacer::WaitForTokens(size_t bytes) {
  while (running_.load()) {
    // Read once per round and used for both the request and the wait below, so a rate that changes
    // in between ends the wait immediately.
    const uint32_t rate = bitrate_.load();
    const TokenBucket::Result result = bucket_.Take(bytes, rate, TokenBucket::Clock::now());
    if (result.granted) return true;

    // A wait is cut into slices: a rate of 0 (or a tiny one) must not keep Stop waiting, and a
    // new rate ends the slice at once.
    const auto requested =
        result.noRate ? std::chrono::duration_cast<std::chrono::microseconds>(kMaxWaitSlice)
                      : std::min<std::chrono::microseconds>(
                            std::chrono::microseconds(result.waitMicros), kMaxWaitSlice);
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Returns the predicate's value: true on a stop or a new rate, false when the slice ran out.
      // Wake-ups from newly queued frames do not end the wait.
      interrupted = wake_.wait_for(lock, requested,
                                   [&] { return !running_.load() || bitrate_.load() != rate; });
    }
    // Only waits that ran their full time measure the oversleep, recorded in milliseconds: 2300 µs
    // slept for 2000 µs requested gives 0.3.
    if (!interrupted && !result.noRate) {
      const auto slept = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
      FrameJitter::Record(FrameJitter::Stage::SleepOver,
                          static_cast<double>((slept - requested).count()) / 1000.0);
    }
  }
  return false;
}

void Pacer::Loop() {
  for (;;) {
    FrameGroup group;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return !running_.load() || !queue_.empty(); });
      // Tested before the queue is used, so stopping does not drain what is left.
      if (!running_.load()) return;
      group = std::move(queue_.front());
      queue_.pop_front();
      if (group.isVideo) {
        --videoQueued_;
      } else {
        --audioQueued_;
      }
      // The counts drop when the group is taken, so the backlog does not include the group being
      // sent.
      queuedBytes_.fetch_sub(group.bytes);
    }
    const SendFn& send = group.isVideo ? videoSend_ : audioSend_;
    for (const Datagram& datagram : group.packets) {
      // Fails only when the pacer stops; the group's remaining datagrams are then skipped without
      // counting as failed.
      if (!WaitForTokens(datagram.size())) break;
      if (send && send(datagram.data(), datagram.size())) {
        sentBytes_.fetch_add(datagram.size());
      } else {
        // A failed send is not retried and its tokens stay spent; the loop goes on with the next
        // datagram of the group.
        failedSends_.fetch_add(1);
      }
    }
    pool_.Give(std::move(group.packets));
  }
}

}  // namespace Glasswing
