/*
 * Keeps recent frame times in a ring under one mutex and parses the phone's acknowledgement, whose
 * pts is the key for looking a frame up again. Keys are 32 bits wide on both sides: Record
 * truncates the pts, the parser refuses a larger one.
 */
#include "transmit/FrameBench.h"

#include <cctype>
#include <limits>

namespace Glasswing {
namespace {

// The decimal digits at text[at...]; nullopt when there are none or the value passes 64 bits.
std::optional<uint64_t> DecimalAt(const std::string& text, size_t at) {
  uint64_t value = 0;
  size_t digits = 0;
  while (at + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[at + digits]))) {
    const uint64_t digit = static_cast<uint64_t>(text[at + digits] - '0');
    // Tests before multiplying, so value never wraps: after 1844674407370955161 a digit 5 still
    // fits, a 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

void FrameBench::Record(uint64_t pts, uint64_t timeUs, bool gpu) {
  std::lock_guard lock(mutex_);
  // The 257th record lands in entry 0 again.
  entries_[written_ % kEntries] = Entry{static_cast<uint32_t>(pts), timeUs, gpu};
  ++written_;
}

std::optional<FrameBench::Entry> FrameBench::Find(uint32_t pts, uint64_t nowUs) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    // Requiring timeUs <= nowUs keeps a caller's nowUs - timeUs from wrapping below zero.
    if (e.pts == pts && e.timeUs != 0 && e.timeUs <= nowUs) return e;
  }
  return std::nullopt;
}

std::optional<BenchAck> ParseBenchAck(const std::string& text) {
  constexpr size_t prefix = sizeof(kBenchAckPrefix) - 1;
  if (text.compare(0, prefix, kBenchAckPrefix) != 0) return std::nullopt;
  const std::optional<uint64_t> pts = DecimalAt(text, prefix);
  if (!pts || *pts > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  BenchAck ack;
  ack.pts = static_cast<uint32_t>(*pts);
  constexpr char kDecode[] = " decode_us=";
  const size_t decode = text.find(kDecode);
  if (decode != std::string::npos) {
    // A missing or overflowing decode time becomes 0 and does not reject the acknowledgement; only
    // the pts can.
    ack.phoneDecodeUs = DecimalAt(text, decode + sizeof(kDecode) - 1).value_or(0);
  }
  return ack;
}

}  // namespace Glasswing
