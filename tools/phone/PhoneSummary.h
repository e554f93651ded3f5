// The short account of a run that glasswing-phone prints with --summary: what a person watching a
// stream wants to know, in a few aligned lines.
#pragma once

#include <optional>
#include <string>

#include "phone/DecodingSink.h"
#include "phone/MediaStats.h"

namespace Glasswing::Phone {

struct PhoneSummaryInput {
  MediaStats video;
  MediaStats audio;
  std::optional<DecodeStats> decode;  // none when decoding was off
  std::optional<LatencySummary> latency;
  std::optional<EpochEstimate> epoch;
  double lossRate = 0;  // the simulated loss asked for
};

std::string FormatSummary(const PhoneSummaryInput& in);

}  // namespace Glasswing::Phone
