// A frame sink that decodes the video it is given with libavcodec and keeps what a phone would
// want to know about it: how many frames came and in which order, how many pictures came out of the
// decoder, their sizes and codec, and each frame's pts with its arrival time for the
// push-to-arrival latency (see ComputerClock.h for the clock that takes).
//
// Frames are copied into a queue on the media receiver's thread and decoded on the sink's own
// worker, so decoding never holds up the receiver (whose arrival times the latency is made of).
// The codec is told by each keyframe's parameter sets; a keyframe of the other codec replaces the
// decoder. Frames ahead of the first keyframe cannot be decoded and are counted as skipped.
//
// Threads: OnFrame and OnFrameLost on the receiver's thread; Stats, WaitIdle, SetComputerEpoch and
// Latency on any thread; Stop on the owner's thread. `next` is called on the receiver's thread
// after this sink has taken the frame. Lock order: the receiver's sink mutex, then this sink's
// mutex; the decoder runs with no lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "phone/ComputerClock.h"
#include "phone/MediaFrame.h"
#include "phone/VideoDecoder.h"

namespace Glasswing::Phone {

struct DecodingSinkConfig {
  int decoderThreads = 4;        // libavcodec's workers per decoder
  size_t maxQueuedFrames = 600;  // beyond this a frame is dropped undecoded (counted)
  size_t maxLatencySamples = 1u << 20;
  IFrameSink* next = nullptr;  // also sees every frame and loss; must outlive the sink
  // Sees every decoded picture, with its luma plane, on the sink's worker thread; may be empty.
  std::function<void(const DecodedPicture&)> onPicture;
};

struct DecodeStats {
  // Video frames handed to the sink, and their order by frame number (16-bit, wrapping).
  uint64_t frames = 0;
  uint64_t keyframes = 0;
  uint64_t inOrder = 0;        // one more than the previous frame's number (or the first)
  uint64_t skippedAhead = 0;   // a later number than the next one: frames in between missing
  uint64_t framesMissing = 0;  // numbers skipped over by those
  uint64_t outOfOrder = 0;     // the same or an earlier number than the previous frame
  uint64_t lostReported = 0;   // frames the receiver gave up
  // Decoding.
  uint64_t decoded = 0;             // pictures out of the decoder
  uint64_t corrupt = 0;             // of which concealed damage
  uint64_t decodeErrors = 0;        // access units the decoder refused
  uint64_t beforeKeyframe = 0;      // skipped: no keyframe yet to start from
  uint64_t queueOverflow = 0;       // dropped: the decoder fell too far behind
  uint64_t decoderFailures = 0;     // a decoder could not be opened
  uint64_t codecChanges = 0;        // decoders replaced for a keyframe of the other codec
  uint64_t picturesOutOfOrder = 0;  // a picture of an earlier frame after a later one
  std::map<std::pair<int, int>, uint64_t> sizes;  // decoded pictures per (width, height)
  std::map<VideoCodec, uint64_t> codecs;          // decoded pictures per codec
  VideoCodec codec = VideoCodec::Unknown;         // of the last keyframe
  int lastWidth = 0;
  int lastHeight = 0;
};

struct LatencySummary {
  uint64_t samples = 0;
  int64_t minMicros = 0;
  int64_t p50Micros = 0;
  int64_t p99Micros = 0;
  int64_t maxMicros = 0;
  double meanMicros = 0;
};

class DecodingSink : public IFrameSink {
 public:
  explicit DecodingSink(DecodingSinkConfig config = {});
  ~DecodingSink() override;
  DecodingSink(const DecodingSink&) = delete;
  DecodingSink& operator=(const DecodingSink&) = delete;

  void OnFrame(const MediaFrame& frame) override;
  void OnFrameLost(MediaType type, uint16_t frameNumber) override;

  // Decodes what is queued, lets the decoder give out what it holds back, and ends the worker.
  // Frames that come later are counted but not decoded. Idempotent.
  void Stop();
  // True once every frame given so far has been through the decoder (held-back pictures aside).
  bool WaitIdle(std::chrono::milliseconds timeout) const;

  DecodeStats Stats() const;

  // The computer's epoch on this phone's steady clock (EstimateEpoch); until it is set, Latency
  // has nothing to say. The samples are kept, so a later estimate covers earlier frames too.
  void SetComputerEpoch(const EpochEstimate& epoch);
  std::optional<EpochEstimate> ComputerEpoch() const;
  // Push-to-arrival (arrival = the frame's last datagram) over the frames so far, leaving out the
  // first skipFrames (a warm-up).
  std::optional<LatencySummary> Latency(size_t skipFrames = 0) const;

 private:
  struct Queued {
    MediaFrame frame;
    int64_t tag = 0;
  };
  struct Arrival {
    uint32_t pts = 0;
    int64_t arrivalMicros = 0;
  };

  void Run();
  void DecodeOne(Queued& q, std::vector<DecodedPicture>& pictures);
  // Counts the pictures and hands them to onPicture (outside the lock).
  void Count(const std::vector<DecodedPicture>& pictures);

  DecodingSinkConfig config_;
  std::thread worker_;
  // Worker thread only.
  std::unique_ptr<VideoDecoder> decoder_;
  bool seenKeyframe_ = false;
  int64_t lastPictureTag_ = -1;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::deque<Queued> queue_;
  bool busy_ = false;  // the worker holds a frame out of the queue
  bool stopping_ = false;
  int64_t nextTag_ = 0;
  std::optional<uint16_t> lastNumber_;
  DecodeStats stats_;
  std::vector<Arrival> arrivals_;
  std::optional<EpochEstimate> epoch_;
};

// Lines for people, e.g.
//   decode: 600 frames in order (0 skipped ahead, 0 out of order), 600 decoded H.264 1280x720 ...
//   latency: push-to-arrival p50 4.1 ms, p99 9.8 ms (min 2.0, max 11.2, 600 frames; clock ±40 us)
std::string FormatDecodeStats(const DecodeStats& s);
std::string FormatLatency(const std::optional<LatencySummary>& latency,
                          const std::optional<EpochEstimate>& epoch);

// Percentiles by nearest rank over `values` (reordered); nullopt for none.
std::optional<LatencySummary> SummarizeLatency(std::vector<int64_t>& values);

}  // namespace Glasswing::Phone
