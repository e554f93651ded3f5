/*
 * Keeps arrival statistics on video frames and decodes them on a worker thread, so the caller of
 * OnFrame does not wait for the decoder. OnFrame judges each frame by its number, notes its
 * arrival and queues it; Run takes it off the queue, DecodeOne feeds the decoder and Count tallies
 * the pictures that come out. mutex_ guards the queue and the statistics, and is released while
 * decoding and while calling the next sink or onPicture. Picture totals are final only after Stop,
 * since the decoder may hold pictures back until it is drained.
 */
#include "phone/DecodingSink.h"

#include <algorithm>
#include <cstdio>

namespace Glasswing::Phone {

DecodingSink::DecodingSink(DecodingSinkConfig config) : config_(config) {
  // Started in the constructor body, when the members that Run uses have been initialized.
  worker_ = std::thread([this] { Run(); });
}

DecodingSink::~DecodingSink() { Stop(); }

void DecodingSink::OnFrame(const MediaFrame& frame) {
  if (frame.type == MediaType::Video) {
    std::lock_guard<std::mutex> lock(mutex_);
    DecodeStats& s = stats_;
    ++s.frames;
    if (frame.keyframe) ++s.keyframes;
    // The 16-bit subtraction handles wraparound: 65535 to 0 gives step 1. The first frame has no
    // predecessor and counts as in order.
    const auto step =
        lastNumber_ ? static_cast<uint16_t>(frame.frameNumber - *lastNumber_) : uint16_t{1};
    // Steps in the lower half of the range are ahead, the rest behind. From 13 back to 12 the step
    // is 65535, so it is out of order, as is a repeated number with step 0.
    const bool forward = step != 0 && step < 0x8000;
    if (step == 1) {
      ++s.inOrder;
    } else if (forward) {
      ++s.skippedAhead;
      // From 10 to 13 the step is 3, and two numbers, 11 and 12, are missing. A late arrival does
      // not lower this total again.
      s.framesMissing += step - 1u;
    } else {
      ++s.outOfOrder;
    }
    // An out-of-order frame does not move the reference back: the frames after it are judged
    // against the latest number seen.
    if (forward) lastNumber_ = frame.frameNumber;
    // Once the limit is reached, later arrivals are not sampled, so the latency figures describe
    // the first frames.
    if (arrivals_.size() < config_.maxLatencySamples)
      arrivals_.push_back({frame.pts, frame.completedMicros});
    if (stopping_) {
      // Counted above; the decoder is gone or going.
    } else if (queue_.size() >= config_.maxQueuedFrames) {
      // The new frame is dropped, not the oldest queued one. It still counts as received, but gets
      // no tag and never reaches the decoder.
      ++s.queueOverflow;
    } else {
      queue_.push_back({frame, nextTag_++});
      changed_.notify_all();
    }
  }
  // Called after the lock is released, so the next sink may query this one without deadlock.
  // Frames of other types are passed on too.
  if (config_.next != nullptr) config_.next->OnFrame(frame);
}

void DecodingSink::OnFrameLost(MediaType type, uint16_t frameNumber) {
  if (type == MediaType::Video) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.lostReported;
  }
  if (config_.next != nullptr) config_.next->OnFrameLost(type, frameNumber);
}

void DecodingSink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Run leaves its loop only when the queue is empty, so this waits for the queued frames to be
  // decoded. A second call finds nothing to join.
  if (worker_.joinable()) worker_.join();
}

bool DecodingSink::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ covers the frame already taken off the queue but still being decoded; an empty queue
  // alone would report idle too early.
  return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

DecodeStats DecodingSink::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void DecodingSink::SetComputerEpoch(const EpochEstimate& epoch) {
  std::lock_guard<std::mutex> lock(mutex_);
  epoch_ = epoch;
}

std::optional<EpochEstimate> DecodingSink::ComputerEpoch() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return epoch_;
}

std::optional<LatencySummary> DecodingSink::Latency(size_t skipFrames) const {
  std::vector<int64_t> values;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without an epoch the computer's pts can't be compared with local arrival times. Only raw
    // arrivals are stored, so a newer epoch applies to earlier frames as well.
    if (!epoch_) return std::nullopt;
    values.reserve(arrivals_.size());
    for (size_t i = skipFrames; i < arrivals_.size(); ++i) {
      values.push_back(
          PushToArrivalMicros(epoch_->epochMicros, arrivals_[i].pts, arrivals_[i].arrivalMicros));
    }
  }
  return SummarizeLatency(values);
}

void DecodingSink::Run() {
  std::vector<DecodedPicture> pictures;
  for (;;) {
    Queued q;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopping, and everything queued is decoded
      q = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so WaitIdle cannot see an empty queue with busy_ still
      // false.
      busy_ = true;
    }
    pictures.clear();
    DecodeOne(q, pictures);
    Count(pictures);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
  pictures.clear();
  // Drained and counted before the reset, because Count asks decoder_ for the codec to book the
  // pictures under.
  if (decoder_) decoder_->Drain(pictures);
  Count(pictures);
  decoder_.reset();
  changed_.notify_all();
}

void DecodingSink::DecodeOne(Queued& q, std::vector<DecodedPicture>& pictures) {
  const MediaFrame& f = q.frame;
  // Only keyframes are examined for their codec. If none is recognized, the current decoder stays
  // and gets the frame.
  const VideoCodec codec =
      f.keyframe ? DetectCodec(f.data.data(), f.data.size()) : VideoCodec::Unknown;
  uint64_t failures = 0;
  uint64_t changes = 0;
  if (codec != VideoCodec::Unknown) {
    if (!decoder_ || decoder_->Codec() != codec) {
      if (decoder_) {
        // The old decoder's held-back pictures are counted under its own codec.
        decoder_->Drain(pictures);
        Count(pictures);
        pictures.clear();
        ++changes;
      }
      decoder_ = VideoDecoder::Create(codec, config_.decoderThreads);
      // On failure decoder_ is empty and seenKeyframe_ becomes false, so frames count as
      // beforeKeyframe until a later keyframe yields a decoder.
      if (!decoder_) ++failures;
      if (decoder_ && config_.onPicture) decoder_->KeepLuma(true);
    }
    seenKeyframe_ = decoder_ != nullptr;
  }
  bool refused = false;
  bool skipped = false;
  if (seenKeyframe_ && decoder_) {
    refused = !decoder_->Decode(f.data.data(), f.data.size(), q.tag, pictures);
  } else {
    skipped = true;
  }
  // Results are gathered in locals and booked here, so the lock is not held during decoding. Count
  // takes the same mutex, so it must not be called from below this line.
  std::lock_guard<std::mutex> lock(mutex_);
  if (codec != VideoCodec::Unknown) stats_.codec = codec;
  stats_.decoderFailures += failures;
  stats_.codecChanges += changes;
  if (refused) ++stats_.decodeErrors;
  if (skipped) ++stats_.beforeKeyframe;
}

void DecodingSink::Count(const std::vector<DecodedPicture>& pictures) {
  if (pictures.empty()) return;
  const VideoCodec codec = decoder_ ? decoder_->Codec() : VideoCodec::Unknown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DecodedPicture& p : pictures) {
      ++stats_.decoded;
      if (p.corrupt) ++stats_.corrupt;
      // Compared with the highest tag so far: for tags 5, 7, 6 only the 6 is counted, and the mark
      // stays at 7.
      if (p.tag <= lastPictureTag_) ++stats_.picturesOutOfOrder;
      lastPictureTag_ = std::max(lastPictureTag_, p.tag);
      ++stats_.sizes[{p.width, p.height}];
      ++stats_.codecs[codec];
      stats_.lastWidth = p.width;
      stats_.lastHeight = p.height;
    }
  }
  // Runs on the worker thread without the lock, so the callback may call Stats, but a slow one
  // holds up decoding.
  if (config_.onPicture) {
    for (const DecodedPicture& p : pictures) config_.onPicture(p);
  }
}

std::optional<LatencySummary> SummarizeLatency(std::vector<int64_t>& values) {
  if (values.empty()) return std::nullopt;
  // Sorts the caller's vector in place, so its original order is lost.
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // Nearest rank: the smallest value with at least q of the samples at or below it.
  auto rank = [&](double q) {
    // Adding just under 1 before truncating rounds up. With 10 samples, p99 gives 9.9 + 0.999999,
    // so k = 10, the largest; p50 gives k = 5. The clamp keeps the index within the vector.
    size_t k = static_cast<size_t>(q * static_cast<double>(n) + 0.999999);
    return values[std::clamp<size_t>(k, 1, n) - 1];
  };
  LatencySummary s;
  s.samples = n;
  s.minMicros = values.front();
  s.maxMicros = values.back();
  s.p50Micros = rank(0.50);
  s.p99Micros = rank(0.99);
  double total = 0;
  for (int64_t v : values) total += static_cast<double>(v);
  s.meanMicros = total / static_cast<double>(n);
  return s;
}

std::string FormatDecodeStats(const DecodeStats& s) {
  std::string sizes;
  for (const auto& [size, count] : s.sizes) {
    // Large enough for the separator, two ints and a 64-bit count at their longest, 47 characters.
    char part[64];
    std::snprintf(part, sizeof part, "%s%dx%d: %llu", sizes.empty() ? "" : ", ", size.first,
                  size.second, static_cast<unsigned long long>(count));
    sizes += part;
  }
  std::string codecs;
  for (const auto& [codec, count] : s.codecs) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s: %llu", codecs.empty() ? "" : ", ",
                  VideoCodecName(codec), static_cast<unsigned long long>(count));
    codecs += part;
  }
  char buf[1024];
  std::snprintf(
      buf, sizeof buf,
      "decode: %llu frames (%llu keyframes): %llu in order, %llu after a gap (%llu numbers "
      "missing), %llu out of order; %llu given up by the receiver\n"
      "decode: %llu decoded (%llu concealed damage), %llu refused, %llu before the first "
      "keyframe, %llu dropped behind, %llu pictures out of order; codec %s; sizes {%s}; "
      "by codec {%s}\n",
      static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.keyframes),
      static_cast<unsigned long long>(s.inOrder), static_cast<unsigned long long>(s.skippedAhead),
      static_cast<unsigned long long>(s.framesMissing),
      static_cast<unsigned long long>(s.outOfOrder),
      static_cast<unsigned long long>(s.lostReported), static_cast<unsigned long long>(s.decoded),
      static_cast<unsigned long long>(s.corrupt), static_cast<unsigned long long>(s.decodeErrors),
      static_cast<unsigned long long>(s.beforeKeyframe),
      static_cast<unsigned long long>(s.queueOverflow),
      static_cast<unsigned long long>(s.picturesOutOfOrder), VideoCodecName(s.codec), sizes.c_str(),
      codecs.c_str());
  return buf;
}

std::string FormatLatency(const std::optional<LatencySummary>& latency,
                          const std::optional<EpochEstimate>& epoch) {
  // Tested first because Latency also returns nullopt without an epoch; the other order would
  // report that case as having no frames.
  if (!epoch) return "latency: push-to-arrival unknown (no pong placed the computer's clock)\n";
  if (!latency) return "latency: push-to-arrival: no frames\n";
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "latency: push-to-arrival p50 %.2f ms, p99 %.2f ms (min %.2f, mean %.2f, max %.2f; "
                "%llu frames; "
                "clock placed within %lld us from %d samples)\n",
                latency->p50Micros / 1000.0, latency->p99Micros / 1000.0,
                latency->minMicros / 1000.0, latency->meanMicros / 1000.0,
                latency->maxMicros / 1000.0, static_cast<unsigned long long>(latency->samples),
                static_cast<long long>(epoch->uncertaintyMicros), epoch->samples);
  return buf;
}

}  // namespace Glasswing::Phone
