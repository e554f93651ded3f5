// The push-to-decode benchmark's table: the last 256 frames a transmit instance took from the
// host, by their 32-bit pts, with the time each was taken. The encoded output and the phone's
// acknowledgement look their frame up to log how long it took to get there.
//
// Threads: Record on the host's push thread, Find on the encoder's output thread and the phone's
// control reader. One mutex, a leaf: nothing is called while it is held.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Glasswing {

class FrameBench {
 public:
  static constexpr size_t kEntries = 256;

  struct Entry {
    uint32_t pts = 0;
    uint64_t timeUs = 0;  // microseconds since the PtsClock epoch; 0 = empty
    bool gpu = false;
  };

  // Writes the next entry round-robin (the oldest is overwritten).
  void Record(uint64_t pts, uint64_t timeUs, bool gpu);
  // The first entry, in table order, with this pts and a time that is set and not later than
  // nowUs.
  std::optional<Entry> Find(uint32_t pts, uint64_t nowUs) const;

 private:
  mutable std::mutex mutex_;
  std::array<Entry, kEntries> entries_{};
  uint64_t written_ = 0;
};

// A phone's acknowledgement of a decoded benchmark frame, carried in a test marker:
// "gpu-ack pts=<decimal>[... decode_us=<decimal>...]".
struct BenchAck {
  uint32_t pts = 0;
  uint64_t phoneDecodeUs = 0;  // 0 when the text carries no decode time
};

inline constexpr char kBenchAckPrefix[] = "gpu-ack pts=";

// nullopt for a text without the prefix, without a number after it, or with a pts above 32 bits.
std::optional<BenchAck> ParseBenchAck(const std::string& text);

}  // namespace Glasswing
