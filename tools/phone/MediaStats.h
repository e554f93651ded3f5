// What the phone counts for one media stream.
#pragma once

#include <cstdint>
#include <string>

namespace Glasswing::Phone {

struct MediaStats {
  // Datagrams.
  uint64_t datagrams = 0;            // read from the socket
  uint64_t droppedBySimulation = 0;  // thrown away by the simulated loss before assembly
  uint64_t foreignSource = 0;        // from an address other than the computer's: ignored
  uint64_t bytes = 0;                // bytes of the datagrams that reached assembly
  uint64_t dataFragments = 0;
  uint64_t parityFragments = 0;
  uint64_t malformed = 0;     // not a media datagram, or of the other stream's type
  uint64_t conflicting = 0;   // disagrees with the other datagrams of its frame
  uint64_t duplicates = 0;    // the same fragment again
  uint64_t late = 0;          // for a frame already rebuilt or given up
  uint64_t sequenceGaps = 0;  // datagram sequence numbers skipped (a receiver report's loss count)

  // Frames.
  uint64_t framesComplete = 0;    // every data fragment arrived
  uint64_t framesRecovered = 0;   // rebuilt with parity
  uint64_t framesLost = 0;        // framesIncomplete + framesNeverSeen
  uint64_t framesIncomplete = 0;  // some datagrams came, too few to rebuild
  uint64_t framesNeverSeen = 0;   // frame numbers skipped without a single datagram
  // Lost frames of which the simulated loss took data and more fragments than their parity
  // covers; with simulated loss alone on the way, every lost frame is one of these.
  uint64_t framesLostBeyondParity = 0;
  uint64_t fragmentsRebuilt = 0;  // data fragments rebuilt from parity
  uint64_t decodeFailures = 0;    // cm256 refused to rebuild
  uint64_t keyframes = 0;
  uint64_t frameBytes = 0;  // bytes of the frames handed on

  // Timing (receiver clock, microseconds).
  int64_t firstArrivalMicros = 0;
  int64_t lastArrivalMicros = 0;
  uint64_t assemblySamples = 0;  // first datagram of a frame to the frame handed on
  int64_t assemblyMinMicros = 0;
  int64_t assemblyMaxMicros = 0;
  int64_t assemblyTotalMicros = 0;
  uint64_t transitSamples = 0;  // arrival minus the datagram's sendTime trailer
  int64_t transitMinMicros = 0;
  int64_t transitMaxMicros = 0;
  int64_t transitTotalMicros = 0;

  uint64_t FramesDelivered() const { return framesComplete + framesRecovered; }
};

// A block of lines for people, e.g.
//   video: frames 120 complete, 3 recovered by parity, 1 lost (0 never seen); 350 datagrams ...
std::string FormatStats(const char* label, const MediaStats& s);

// One status line for the video stream, its bitrate over the last `seconds` (the bytes between
// `before` and `now`), e.g.
//   video 120 frames (118 complete, 2 rebuilt by parity, 0 lost), 4.21 Mb/s
std::string FormatStatusLine(const MediaStats& now, const MediaStats& before, double seconds);

}  // namespace Glasswing::Phone
