#include "net/OverflowTally.h"

namespace Glasswing {

std::optional<OverflowTally::Totals> OverflowTally::Add(size_t video, size_t audio, size_t bytes,
                                                        int64_t nowNanos) {
  video_.fetch_add(video);
  audio_.fetch_add(audio);
  bytes_.fetch_add(bytes);
  int64_t last = lastLogNanos_.load();
  if (last != 0 && nowNanos - last <= kIntervalNanos) return std::nullopt;
  // Of the callers that see the line due, the one that moves the time wins.
  if (!lastLogNanos_.compare_exchange_strong(last, nowNanos)) return std::nullopt;
  Totals totals;
  totals.video = video_.exchange(0);
  totals.audio = audio_.exchange(0);
  totals.bytes = bytes_.exchange(0);
  return totals;
}

}  // namespace Glasswing
