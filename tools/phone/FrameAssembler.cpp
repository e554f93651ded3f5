/*
 * Turns datagrams into whole frames. Feed first expires old frames, then parses the datagram,
 * updates the sequence and transit figures, finds or opens the Pending entry for its frame number,
 * stores the fragment and tries to complete the frame. A frame leaves pending_ through Deliver or
 * GiveUp, and both enter its number and pts in finished_, so that a straggler can be told from a
 * reused number. Frames and losses are appended to the caller's Output, which is not cleared here.
 */
#include "phone/FrameAssembler.h"

#include <cm256cc/cm256.h>

#include <algorithm>
#include <cstring>

#include "phone/ByteOrder.h"

namespace Glasswing::Phone {
namespace {

// Frame numbers and sequence numbers wrap; a jump further than this either way is taken as a new
// numbering (the computer restarted), not as loss.
constexpr int kFrameResyncDistance = 1024;
constexpr int64_t kSequenceResyncDistance = 1 << 20;
// Transit times outside this range mean the two clocks are not the same clock.
constexpr int64_t kMaxPlausibleTransitMicros = 10'000'000;

// The first sample sets both minimum and maximum whatever they held before, so the count may only
// go up after the comparisons.
void AddSample(uint64_t& samples, int64_t& minV, int64_t& maxV, int64_t& total, int64_t v) {
  if (samples == 0 || v < minV) minV = v;
  if (samples == 0 || v > maxV) maxV = v;
  total += v;
  ++samples;
}

}  // namespace

FrameAssembler::FrameAssembler(Config config)
    : config_(config), cm256_(std::make_unique<CM256>()) {}

FrameAssembler::~FrameAssembler() = default;

bool FrameAssembler::ParityAvailable() const { return cm256_->isInitialized(); }

// With 10 expected, 13 adds three gaps and makes 14 the next; 11 arriving afterwards takes one gap
// back and leaves 14 expected.
void FrameAssembler::NoteSequence(uint32_t sequence) {
  if (!nextSequence_) {
    nextSequence_ = sequence + 1;
    return;
  }
  // The signed view of the 32-bit difference carries the count across the wrap: 1 after an
  // expected 0xFFFFFFFF gives 2, not a huge step back.
  const int64_t d = static_cast<int32_t>(sequence - *nextSequence_);
  if (d >= 0 && d < kSequenceResyncDistance) {
    stats_.sequenceGaps += static_cast<uint64_t>(d);
    nextSequence_ = sequence + 1;
  } else if (d < 0 && d > -kSequenceResyncDistance) {
    if (stats_.sequenceGaps > 0)
      --stats_.sequenceGaps;  // a late datagram fills a gap counted before
  } else {
    nextSequence_ = sequence + 1;
  }
}

// Feed calls this only when it opens a frame, so further fragments of a waiting frame do not move
// the expected number.
void FrameAssembler::NoteNewFrame(uint16_t frameNumber) {
  if (!nextFrameNumber_) {
    nextFrameNumber_ = static_cast<uint16_t>(frameNumber + 1);
    return;
  }
  // The subtraction is done in int, so it is cut to 16 bits before the sign is read: 1 against an
  // expected 65535 gives -65534, then 2.
  const int d = static_cast<int16_t>(static_cast<uint16_t>(frameNumber - *nextFrameNumber_));
  if (d >= 0 && d < kFrameResyncDistance) {
    stats_.framesNeverSeen += static_cast<uint64_t>(d);
    stats_.framesLost += static_cast<uint64_t>(d);
    // Must run before nextFrameNumber_ moves on, as the skipped numbers are counted from it. No
    // pts is known for a frame never seen, so the number alone has to match.
    for (int i = 0; i < d; ++i)
      CountSimulatedLoss(static_cast<uint16_t>(*nextFrameNumber_ + i), std::nullopt, +1);
    nextFrameNumber_ = static_cast<uint16_t>(frameNumber + 1);
  } else if (d < 0 && d > -kFrameResyncDistance) {
    // An older frame starting late was counted as never seen when a newer one began.
    if (stats_.framesNeverSeen > 0) {
      --stats_.framesNeverSeen;
      --stats_.framesLost;
      CountSimulatedLoss(frameNumber, std::nullopt, -1);
    }
  } else {
    // A resync counts no loss; numbering simply goes on from this frame.
    nextFrameNumber_ = static_cast<uint16_t>(frameNumber + 1);
  }
}

void FrameAssembler::NoteSimulatedLoss(const uint8_t* data, size_t length) {
  const auto d = ParseMediaDatagram(data, length);
  if (!d || d->type != config_.type) return;
  auto it = simulated_.find(d->frameNumber);
  if (it != simulated_.end() && it->second.pts != d->pts) {
    simulated_.erase(it);  // the numbering has come round
    // The map and the deque hold the same numbers. A leftover entry in the deque would later evict
    // the new record too early.
    simulatedOrder_.erase(
        std::find(simulatedOrder_.begin(), simulatedOrder_.end(), d->frameNumber));
    it = simulated_.end();
  }
  if (it == simulated_.end()) {
    SimulatedLoss loss;
    loss.pts = d->pts;
    loss.parityCount = d->ParityCount();
    it = simulated_.emplace(d->frameNumber, loss).first;
    simulatedOrder_.push_back(d->frameNumber);
    while (simulatedOrder_.size() > config_.finishedMemory) {
      simulated_.erase(simulatedOrder_.front());
      simulatedOrder_.pop_front();
    }
  }
  ++it->second.dropped;
  if (!d->IsParity()) ++it->second.dataDropped;
}

// Only a loss the simulation fully explains counts. If no data fragment was dropped, the frame
// could still have completed; if no more were dropped than there is parity, it could have been
// rebuilt. With 2 parity fragments, 3 dropped including one of data counts, 2 dropped does not.
void FrameAssembler::CountSimulatedLoss(uint16_t frameNumber, std::optional<uint32_t> pts, int by) {
  const auto it = simulated_.find(frameNumber);
  if (it == simulated_.end() || (pts && it->second.pts != *pts)) return;
  const SimulatedLoss& loss = it->second;
  if (loss.dataDropped == 0 || loss.dropped <= loss.parityCount) return;
  if (by > 0) {
    ++stats_.framesLostBeyondParity;
  } else if (stats_.framesLostBeyondParity > 0) {
    --stats_.framesLostBeyondParity;
  }
}

// A number already remembered gets the new pts but keeps its place in the eviction order, so it
// stands in the deque once.
void FrameAssembler::RememberFinished(uint16_t frameNumber, uint32_t pts) {
  if (finished_.find(frameNumber) == finished_.end()) finishedOrder_.push_back(frameNumber);
  finished_[frameNumber] = pts;
  while (finishedOrder_.size() > config_.finishedMemory) {
    finished_.erase(finishedOrder_.front());
    finishedOrder_.pop_front();
  }
}

// The number is taken by value because Feed passes the key of the very entry erased here. A number
// that is not waiting is ignored.
void FrameAssembler::GiveUp(uint16_t frameNumber, Output& out) {
  auto it = pending_.find(frameNumber);
  if (it == pending_.end()) return;
  const uint32_t pts = it->second.pts;
  RememberFinished(frameNumber, pts);
  pending_.erase(it);
  ++stats_.framesIncomplete;
  ++stats_.framesLost;
  CountSimulatedLoss(frameNumber, pts, +1);
  out.lost.push_back(frameNumber);
}

void FrameAssembler::Expire(int64_t nowMicros, Output& out) {
  // Numbers are collected first because GiveUp erases from pending_, which would invalidate the
  // loop's iterator.
  std::vector<uint16_t> old;
  for (const auto& [number, p] : pending_) {
    if (nowMicros - p.firstArrivalMicros > config_.lossTimeoutMicros) old.push_back(number);
  }
  for (uint16_t n : old) GiveUp(n, out);
}

// Reports losses by first arrival, ties by number. The map's own order would put frame 0 before
// 65535 after a wrap.
void FrameAssembler::Flush(Output& out) {
  std::vector<std::pair<int64_t, uint16_t>> all;
  for (const auto& [number, p] : pending_) all.emplace_back(p.firstArrivalMicros, number);
  std::sort(all.begin(), all.end());
  for (const auto& [t, n] : all) GiveUp(n, out);
}

// Every check comes before the first write, so a false return leaves the frame as it was. A
// duplicate returns true: it is counted, but its content is not compared.
bool FrameAssembler::Store(Pending& p, const MediaDatagram& d) {
  const size_t size = d.payloadLength;
  const uint16_t last = static_cast<uint16_t>(p.dataCount - 1);
  if (!d.IsParity()) {
    const uint16_t i = d.fragmentIndex;
    if (p.haveData[i]) {
      ++stats_.duplicates;
      return true;
    }
    // All data fragments but the last share one size C, and the last may be shorter. Whichever
    // arrives first sets the limit for the others: with C = 1000, a last fragment of 400 fits and
    // one of 1001 conflicts.
    if (i < last) {
      if (p.blockSize != 0 && size != p.blockSize) return false;
      if (p.blockSize == 0 && p.lastLength > static_cast<int>(size)) return false;
      p.blockSize = size;
    } else {
      if (p.blockSize != 0 && size > p.blockSize) return false;
      if (p.lastLength >= 0 && static_cast<int>(size) != p.lastLength) return false;
      p.lastLength = static_cast<int>(size);
    }
    p.data[i].assign(d.payload, d.payload + size);
    p.haveData[i] = true;
    ++p.dataReceived;
    ++stats_.dataFragments;
    return true;
  }

  const size_t k = d.fragmentIndex - p.dataCount;
  if (p.haveParity[k]) {
    ++stats_.duplicates;
    return true;
  }
  // A parity payload is two bytes giving the last data fragment's length, then a block of C bytes.
  // So 1002 bytes mean C = 1000, and the frame's exact end is known even if its last fragment
  // never comes.
  const size_t blockSize = size - 2;
  const int lastLength = ReadU16(d.payload);
  if (lastLength == 0 || static_cast<size_t>(lastLength) > blockSize) return false;
  if (p.blockSize != 0 && blockSize != p.blockSize) return false;
  if (p.lastLength >= 0 && lastLength != p.lastLength) return false;
  p.blockSize = blockSize;
  p.lastLength = lastLength;
  p.parity[k].assign(d.payload + 2, d.payload + size);
  p.haveParity[k] = true;
  ++p.parityReceived;
  ++stats_.parityFragments;
  return true;
}

bool FrameAssembler::Decode(Pending& p, std::vector<uint8_t>& frame, uint16_t& rebuilt) {
  const size_t c = p.blockSize;
  const size_t dCount = p.dataCount;
  // Block indexes are single bytes and run through data, then parity, so both together cannot
  // exceed 256.
  if (!cm256_->isInitialized() || c == 0 || p.lastLength < 0 || dCount + p.parityCount > 256)
    return false;

  // Zero filled so that a short last fragment is padded to C. The blocks point into this buffer,
  // so it must not be resized before the frame is copied out.
  std::vector<uint8_t> work(dCount * c, 0);
  std::vector<CM256::cm256_block> blocks(dCount);
  size_t b = 0;
  for (size_t i = 0; i < dCount; ++i) {
    if (!p.haveData[i]) continue;
    std::memcpy(work.data() + b * c, p.data[i].data(), p.data[i].size());
    blocks[b].Block = work.data() + b * c;
    blocks[b].Index = static_cast<unsigned char>(i);
    ++b;
  }
  // Takes just enough parity to bring the set to D blocks, the number cm256 decodes from.
  for (size_t k = 0; k < p.parityCount && b < dCount; ++k) {
    if (!p.haveParity[k]) continue;
    std::memcpy(work.data() + b * c, p.parity[k].data(), c);
    blocks[b].Block = work.data() + b * c;
    blocks[b].Index = static_cast<unsigned char>(dCount + k);
    ++b;
  }
  if (b < dCount) return false;

  CM256::cm256_encoder_params params{static_cast<int>(dCount), static_cast<int>(p.parityCount),
                                     static_cast<int>(c)};
  // Decoding works in place: a parity block's bytes become the missing data fragment and its Index
  // that fragment's number. The blocks are then complete but not in frame order.
  if (cm256_->cm256_decode(params, blocks.data()) != 0) return false;

  // D blocks with distinct indexes below D fill every slot, so no null pointer is left for the
  // copy below.
  std::vector<const uint8_t*> byIndex(dCount, nullptr);
  for (const auto& block : blocks) {
    if (block.Index >= dCount || byIndex[block.Index] != nullptr) return false;
    byIndex[block.Index] = static_cast<const uint8_t*>(block.Block);
  }
  frame.clear();
  frame.reserve((dCount - 1) * c + static_cast<size_t>(p.lastLength));
  for (size_t i = 0; i < dCount; ++i) {
    // The last fragment is cut back to its real length, dropping the padding: D = 3, C = 1000 and
    // a last length of 400 give 2400 bytes.
    const size_t n = i + 1 < dCount ? c : static_cast<size_t>(p.lastLength);
    frame.insert(frame.end(), byIndex[i], byIndex[i] + n);
  }
  rebuilt = static_cast<uint16_t>(dCount - p.dataReceived);
  return true;
}

// Leaves the Pending entry in place; Feed erases it once TryComplete reports done.
void FrameAssembler::Deliver(Pending& p, std::vector<uint8_t> frame, bool recovered,
                             uint16_t rebuilt, int64_t nowMicros, Output& out) {
  MediaFrame f;
  f.type = config_.type;
  f.frameNumber = p.frameNumber;
  f.pts = p.pts;
  f.keyframe = (p.frameFlags & 0x01) != 0;
  f.recovered = recovered;
  f.fragmentsRebuilt = rebuilt;
  f.dataFragments = p.dataCount;
  f.parityFragments = p.parityCount;
  f.data = std::move(frame);
  f.firstArrivalMicros = p.firstArrivalMicros;
  f.completedMicros = nowMicros;

  if (recovered) {
    ++stats_.framesRecovered;
    stats_.fragmentsRebuilt += rebuilt;
  } else {
    ++stats_.framesComplete;
  }
  if (f.keyframe) ++stats_.keyframes;
  stats_.frameBytes += f.data.size();
  AddSample(stats_.assemblySamples, stats_.assemblyMinMicros, stats_.assemblyMaxMicros,
            stats_.assemblyTotalMicros, nowMicros - p.firstArrivalMicros);
  RememberFinished(p.frameNumber, p.pts);
  out.frames.push_back(std::move(f));
}

void FrameAssembler::TryComplete(Pending& p, int64_t nowMicros, Output& out, bool& done) {
  done = false;
  // Needs no parity, so it also completes a frame marked undecodable earlier.
  if (p.dataReceived == p.dataCount) {
    std::vector<uint8_t> frame;
    for (const auto& piece : p.data) frame.insert(frame.end(), piece.begin(), piece.end());
    Deliver(p, std::move(frame), false, 0, nowMicros, out);
    done = true;
    return;
  }
  // The mark keeps a failed decode from being repeated, and counted again, with each further
  // fragment.
  if (p.undecodable || p.parityCount == 0 || p.dataReceived + p.parityReceived < p.dataCount)
    return;
  std::vector<uint8_t> frame;
  uint16_t rebuilt = 0;
  if (!Decode(p, frame, rebuilt)) {
    ++stats_.decodeFailures;
    p.undecodable = true;  // it may still complete when the missing data fragments come
    return;
  }
  Deliver(p, std::move(frame), true, rebuilt, nowMicros, out);
  done = true;
}

void FrameAssembler::Feed(const uint8_t* data, size_t length, int64_t nowMicros, Output& out) {
  // Expiring first means a fragment that comes after its frame's timeout finds the frame given up
  // and counts as late, instead of completing it.
  Expire(nowMicros, out);

  const auto d = ParseMediaDatagram(data, length);
  if (!d || d->type != config_.type) {
    ++stats_.malformed;
    return;
  }
  if (stats_.firstArrivalMicros == 0 && stats_.lastArrivalMicros == 0)
    stats_.firstArrivalMicros = nowMicros;
  stats_.lastArrivalMicros = nowMicros;
  stats_.bytes += length;
  NoteSequence(d->sequence);

  if (d->hasSendTime) {
    // Send times are 32 bits and wrap, so the clock is cut to the same width: 100 now against
    // 4294967196 sent is 200 microseconds.
    const int64_t transit = static_cast<int32_t>(static_cast<uint32_t>(nowMicros) - d->sendTime);
    if (transit >= 0 && transit < kMaxPlausibleTransitMicros) {
      AddSample(stats_.transitSamples, stats_.transitMinMicros, stats_.transitMaxMicros,
                stats_.transitTotalMicros, transit);
    }
  }

  // The trailer bit may differ between datagrams of one frame, so it is left out of the comparison
  // below.
  const uint8_t frameFlags = static_cast<uint8_t>(d->flags & ~0x02);
  auto finished = finished_.find(d->frameNumber);
  if (finished != finished_.end()) {
    if (finished->second == d->pts) {
      ++stats_.late;
      return;
    }
    // Same number, another frame: the numbering has come round (or the computer restarted).
    finished_.erase(finished);
    finishedOrder_.erase(std::find(finishedOrder_.begin(), finishedOrder_.end(), d->frameNumber));
  }

  auto it = pending_.find(d->frameNumber);
  if (it == pending_.end()) {
    NoteNewFrame(d->frameNumber);
    Pending p;
    p.frameNumber = d->frameNumber;
    p.pts = d->pts;
    p.frameFlags = frameFlags;
    p.dataCount = d->DataCount();
    p.parityCount = d->ParityCount();
    p.data.resize(p.dataCount);
    p.haveData.assign(p.dataCount, false);
    p.parity.resize(p.parityCount);
    p.haveParity.assign(p.parityCount, false);
    p.firstArrivalMicros = nowMicros;
    it = pending_.emplace(d->frameNumber, std::move(p)).first;
    while (pending_.size() > config_.maxPendingFrames) {
      auto oldest =
          std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.firstArrivalMicros < b.second.firstArrivalMicros;
          });
      // The frame just opened is not evicted, since `it` is still needed below.
      if (oldest == it) break;
      GiveUp(oldest->first, out);
    }
  } else if (it->second.pts != d->pts || it->second.frameFlags != frameFlags ||
             it->second.dataCount != d->DataCount()) {
    ++stats_.conflicting;
    return;
  }

  Pending& p = it->second;
  if (!Store(p, *d)) {
    ++stats_.conflicting;
    return;
  }
  bool done = false;
  TryComplete(p, nowMicros, out, done);
  if (done) pending_.erase(it);
}

}  // namespace Glasswing::Phone
