/*
 * Turns MediaStats snapshots into text: one function reports totals and averages over a stream's
 * whole life, the other a short line whose bitrate covers only the time between two snapshots.
 * Both work on the values passed in and keep no state.
 */
#include "phone/MediaStats.h"

#include <cstdio>

namespace Glasswing::Phone {

// Writes three lines, each starting with the label and ending in a newline. sequenceGaps and
// decodeFailures are not printed, so a caller who wants them must read the struct.
std::string FormatStats(const char* label, const MediaStats& s) {
  char buf[1024];
  // Zero when there is no span to divide by, as after a single datagram; both rates then print as
  // 0. With 120 frames and 5000000 bytes in 2000000 us, this gives 2.000 s, 60.0 frames/s and
  // 20.00 Mb/s.
  const double seconds = s.lastArrivalMicros > s.firstArrivalMicros
                             ? (s.lastArrivalMicros - s.firstArrivalMicros) / 1e6
                             : 0.0;
  const double fps = seconds > 0 ? static_cast<double>(s.FramesDelivered()) / seconds : 0.0;
  const double mbps = seconds > 0 ? static_cast<double>(s.bytes) * 8.0 / seconds / 1e6 : 0.0;
  const double assemblyAvg = s.assemblySamples ? static_cast<double>(s.assemblyTotalMicros) /
                                                     static_cast<double>(s.assemblySamples)
                                               : 0.0;
  const double transitAvg = s.transitSamples ? static_cast<double>(s.transitTotalMicros) /
                                                   static_cast<double>(s.transitSamples)
                                             : 0.0;
  // Arguments must follow the order of the format string, label included three times. The casts
  // match %llu and %lld, because a variadic call does not convert 64-bit types to the ones named
  // in the format.
  std::snprintf(
      buf, sizeof buf,
      "%s: frames %llu complete, %llu recovered by parity (%llu fragments rebuilt), %llu lost "
      "(%llu incomplete, %llu never seen; %llu beyond parity after simulated loss), %llu "
      "keyframes\n"
      "%s: datagrams %llu (%llu data, %llu parity), %llu bytes, %llu frame bytes; dropped: %llu "
      "simulated, %llu malformed, %llu conflicting, %llu duplicate, %llu late, %llu foreign\n"
      "%s: timing %.3f s, %.1f frames/s, %.2f Mb/s; assembly avg %.0f us (min %lld, max %lld); "
      "transit avg %.0f us (min %lld, max %lld, %llu samples)\n",
      label, static_cast<unsigned long long>(s.framesComplete),
      static_cast<unsigned long long>(s.framesRecovered),
      static_cast<unsigned long long>(s.fragmentsRebuilt),
      static_cast<unsigned long long>(s.framesLost),
      static_cast<unsigned long long>(s.framesIncomplete),
      static_cast<unsigned long long>(s.framesNeverSeen),
      static_cast<unsigned long long>(s.framesLostBeyondParity),
      static_cast<unsigned long long>(s.keyframes), label,
      static_cast<unsigned long long>(s.datagrams),
      static_cast<unsigned long long>(s.dataFragments),
      static_cast<unsigned long long>(s.parityFragments), static_cast<unsigned long long>(s.bytes),
      static_cast<unsigned long long>(s.frameBytes),
      static_cast<unsigned long long>(s.droppedBySimulation),
      static_cast<unsigned long long>(s.malformed), static_cast<unsigned long long>(s.conflicting),
      static_cast<unsigned long long>(s.duplicates), static_cast<unsigned long long>(s.late),
      static_cast<unsigned long long>(s.foreignSource), label, seconds, fps, mbps, assemblyAvg,
      static_cast<long long>(s.assemblyMinMicros), static_cast<long long>(s.assemblyMaxMicros),
      transitAvg, static_cast<long long>(s.transitMinMicros),
      static_cast<long long>(s.transitMaxMicros),
      static_cast<unsigned long long>(s.transitSamples));
  return buf;
}

// Only the byte count is compared with `before`; the frame numbers are totals so far. The first
// one adds lost frames to delivered ones: 118 complete, 2 rebuilt and 1 lost print as 121.
std::string FormatStatusLine(const MediaStats& now, const MediaStats& before, double seconds) {
  using ull = unsigned long long;
  // A counter that went backwards counts as no traffic, since the unsigned difference would wrap
  // to a huge rate. Otherwise 1000000 new bytes in 2 s give 4.00 Mb/s.
  const double bytes =
      now.bytes >= before.bytes ? static_cast<double>(now.bytes - before.bytes) : 0.0;
  const double mbps = seconds > 0 ? bytes * 8.0 / seconds / 1e6 : 0.0;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "video %llu frames (%llu complete, %llu rebuilt by parity, %llu lost), %.2f Mb/s",
                static_cast<ull>(now.FramesDelivered() + now.framesLost),
                static_cast<ull>(now.framesComplete), static_cast<ull>(now.framesRecovered),
                static_cast<ull>(now.framesLost), mbps);
  return buf;
}

}  // namespace Glasswing::Phone
