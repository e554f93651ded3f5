/*
 * Formats the totals of a finished run as an indented text block, one line per topic. It only
 * reads its input and returns a string, leaving the printing to the caller. Decoder, latency and
 * clock data are optional, and a line that lacks its data says so instead of showing zeros.
 */
#include "phone/PhoneSummary.h"

#include <cstdio>

namespace Glasswing::Phone {
namespace {

using ull = unsigned long long;

// Time between the first and last arrival. It is 0 with no arrivals or a single one, so callers
// must test it before dividing.
double Seconds(const MediaStats& s) {
  return s.lastArrivalMicros > s.firstArrivalMicros
             ? (s.lastArrivalMicros - s.firstArrivalMicros) / 1e6
             : 0.0;
}

}  // namespace

std::string FormatSummary(const PhoneSummaryInput& in) {
  const MediaStats& v = in.video;
  std::string out;
  char line[512];
  // The arguments reach snprintf unconverted, which is why the calls cast counters to match %llu.
  // A line over 511 characters is cut, not overrun.
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  const double seconds = Seconds(v);
  // Received includes incomplete frames, which have no figure of their own, so complete plus
  // rebuilt can be less than the total.
  add("  video frames received  %llu  (complete %llu, rebuilt by parity %llu, lost %llu)\n",
      static_cast<ull>(v.framesComplete + v.framesRecovered + v.framesIncomplete),
      static_cast<ull>(v.framesComplete), static_cast<ull>(v.framesRecovered),
      static_cast<ull>(v.framesLost));
  add("  datagrams              %llu  (%llu dropped by the simulated %.1f%% loss, %llu data "
      "fragments rebuilt "
      "from parity, %llu after their frame was whole)\n",
      static_cast<ull>(v.datagrams), static_cast<ull>(v.droppedBySimulation), in.lossRate * 100.0,
      static_cast<ull>(v.fragmentsRebuilt), static_cast<ull>(v.late));
  if (in.decode) {
    const DecodeStats& d = *in.decode;
    std::string sizes;
    // Joins the picture sizes with commas, as in "1920x1080, 1280x720"; an empty list is shown as
    // "-".
    for (const auto& [size, count] : d.sizes) {
      char part[48];
      std::snprintf(part, sizeof part, "%s%dx%d", sizes.empty() ? "" : ", ", size.first,
                    size.second);
      sizes += part;
    }
    add("  decoded                %llu  (%s %s; %llu in order, %llu out of order, %llu with "
        "damage)\n",
        static_cast<ull>(d.decoded), VideoCodecName(d.codec), sizes.empty() ? "-" : sizes.c_str(),
        static_cast<ull>(d.inOrder), static_cast<ull>(d.outOfOrder), static_cast<ull>(d.corrupt));
  } else {
    add("  decoded                off\n");
  }
  // Bytes to megabits: 25,000,000 bytes over 10 s is 25e6 * 8 / 10 / 1e6 = 20.00 Mb/s.
  add("  bitrate                %.2f Mb/s  (%.1f frames/s over %.1f s)\n",
      seconds > 0 ? static_cast<double>(v.bytes) * 8.0 / seconds / 1e6 : 0.0,
      seconds > 0 ? static_cast<double>(v.FramesDelivered()) / seconds : 0.0, seconds);
  // Both are needed, and the other branch tells which is missing: with a clock but no latency
  // there were no frames.
  if (in.latency && in.epoch) {
    add("  push-to-arrival        p50 %.2f ms, p99 %.2f ms  (min %.2f, max %.2f over %llu frames; "
        "clock within "
        "%lld us)\n",
        in.latency->p50Micros / 1000.0, in.latency->p99Micros / 1000.0,
        in.latency->minMicros / 1000.0, in.latency->maxMicros / 1000.0,
        static_cast<ull>(in.latency->samples), static_cast<long long>(in.epoch->uncertaintyMicros));
  } else {
    add("  push-to-arrival        unknown  (%s)\n",
        in.epoch ? "no frames" : "no pong placed the computer's clock");
  }
  // Without samples the average is 0, avoiding a division by zero.
  const double transitAvg = v.transitSamples ? static_cast<double>(v.transitTotalMicros) /
                                                   static_cast<double>(v.transitSamples)
                                             : 0.0;
  add("  send-to-arrival        avg %.2f ms, max %.2f ms  (per datagram, from its sendTime)\n",
      transitAvg / 1000.0, v.transitMaxMicros / 1000.0);
  add("  audio blocks           %llu  (lost %llu)\n", static_cast<ull>(in.audio.FramesDelivered()),
      static_cast<ull>(in.audio.framesLost));
  return out;
}

}  // namespace Glasswing::Phone
