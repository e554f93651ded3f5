// Rebuilds the frames of one media stream (video or audio) from their datagrams: collects the
// fragments of each frame number, hands a frame on once all its data fragments are in, rebuilds
// missing data fragments from parity with cm256 once any D of the D + P fragments are in, and gives
// up a frame that stays incomplete.
//
// A frame is given up when it has waited longer than the loss timeout since its first datagram,
// when more frames than maxPendingFrames are waiting (the oldest goes), or on Flush. Frame numbers
// that are skipped without a single datagram count as never seen. Late fragments of a frame already
// handed on or given up are counted and dropped.
//
// Not thread-safe: one thread feeds it (the media receiver holds its lock around every call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "phone/MediaDatagram.h"
#include "phone/MediaFrame.h"
#include "phone/MediaStats.h"

class CM256;

namespace Glasswing::Phone {

class FrameAssembler {
 public:
  struct Config {
    MediaType type = MediaType::Video;
    int64_t lossTimeoutMicros = 500000;
    size_t maxPendingFrames = 32;
    size_t finishedMemory = 256;  // frame numbers remembered to recognise late fragments
  };

  struct Output {
    std::vector<MediaFrame> frames;
    std::vector<uint16_t> lost;
  };

  explicit FrameAssembler(Config config);
  ~FrameAssembler();
  FrameAssembler(const FrameAssembler&) = delete;
  FrameAssembler& operator=(const FrameAssembler&) = delete;

  // One datagram as it came off the socket, at `nowMicros` on the receiver's clock.
  void Feed(const uint8_t* data, size_t length, int64_t nowMicros, Output& out);
  // Gives up the frames that have waited longer than the loss timeout.
  void Expire(int64_t nowMicros, Output& out);
  // Gives up every waiting frame (the stream ended).
  void Flush(Output& out);
  // A datagram the receiver threw away on purpose (simulated loss), noted per frame, so that a
  // frame given up later is known as one that lost more fragments than its parity covers.
  void NoteSimulatedLoss(const uint8_t* data, size_t length);

  size_t PendingFrames() const { return pending_.size(); }
  const MediaStats& Stats() const { return stats_; }
  MediaStats& MutableStats() { return stats_; }
  // Whether cm256 initialised; without it no frame is rebuilt from parity.
  bool ParityAvailable() const;

 private:
  struct Pending {
    uint16_t frameNumber = 0;
    uint32_t pts = 0;
    uint8_t frameFlags = 0;  // flags without the trailer bit
    uint16_t dataCount = 0;  // D
    uint16_t parityCount = 0;
    std::vector<std::vector<uint8_t>> data;
    std::vector<bool> haveData;
    std::vector<std::vector<uint8_t>> parity;  // recovery blocks, C bytes each
    std::vector<bool> haveParity;
    size_t dataReceived = 0;
    size_t parityReceived = 0;
    size_t blockSize = 0;  // C; 0 while unknown
    int lastLength = -1;   // size of data fragment D-1; -1 while unknown
    bool undecodable = false;
    int64_t firstArrivalMicros = 0;
  };

  // Checks a datagram against its frame and stores it. False: conflicting (counted).
  bool Store(Pending& p, const MediaDatagram& d);
  void TryComplete(Pending& p, int64_t nowMicros, Output& out, bool& done);
  bool Decode(Pending& p, std::vector<uint8_t>& frame, uint16_t& rebuilt);
  void Deliver(Pending& p, std::vector<uint8_t> frame, bool recovered, uint16_t rebuilt,
               int64_t nowMicros, Output& out);
  void GiveUp(uint16_t frameNumber, Output& out);
  void RememberFinished(uint16_t frameNumber, uint32_t pts);
  void NoteNewFrame(uint16_t frameNumber);
  void NoteSequence(uint32_t sequence);
  // Counts a lost frame in framesLostBeyondParity when the simulated loss explains it (`by` +1),
  // or takes it back out (`by` -1) when the frame turns up after all.
  void CountSimulatedLoss(uint16_t frameNumber, std::optional<uint32_t> pts, int by);

  // What the simulated loss took from one frame.
  struct SimulatedLoss {
    uint32_t pts = 0;
    uint16_t parityCount = 0;
    uint16_t dataDropped = 0;
    uint16_t dropped = 0;
  };

  Config config_;
  std::unique_ptr<CM256> cm256_;
  std::map<uint16_t, Pending> pending_;
  std::unordered_map<uint16_t, uint32_t> finished_;  // frame number -> pts
  std::deque<uint16_t> finishedOrder_;
  std::unordered_map<uint16_t, SimulatedLoss> simulated_;  // frame number -> its simulated loss
  std::deque<uint16_t> simulatedOrder_;
  std::optional<uint16_t> nextFrameNumber_;
  std::optional<uint32_t> nextSequence_;
  MediaStats stats_;
};

}  // namespace Glasswing::Phone
