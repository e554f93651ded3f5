// Sums the pacer's drops between two overflow log lines and lets at most one caller a second write
// the line. Lock-free: enqueueing threads add to it concurrently.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Glasswing {

class OverflowTally {
 public:
  // A line is due once the last one is more than this old.
  static constexpr int64_t kIntervalNanos = 999'999'999;

  struct Totals {
    size_t video = 0;
    size_t audio = 0;
    size_t bytes = 0;
  };

  // Adds one call's drops at `nowNanos` (steady clock, never 0). Returns the sums since the last
  // line, zeroing them, when this caller is the one to log now; otherwise nothing.
  std::optional<Totals> Add(size_t video, size_t audio, size_t bytes, int64_t nowNanos);

 private:
  std::atomic<size_t> video_{0};
  std::atomic<size_t> audio_{0};
  std::atomic<size_t> bytes_{0};
  std::atomic<int64_t> lastLogNanos_{0};  // 0: never logged
};

}  // namespace Glasswing
