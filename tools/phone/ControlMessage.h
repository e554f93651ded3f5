// One message received on the control connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Glasswing::Phone {

struct ControlMessage {
  uint8_t opcode = 0;
  // The payload exactly as it followed the opcode on the wire: for a counted message this starts
  // with its length byte.
  std::vector<uint8_t> payload;
  int64_t receivedMicros = 0;  // steady clock, when the last byte arrived (0 when not known)

  // The n bytes after the length byte of a counted payload (empty for other shapes).
  std::vector<uint8_t> CountedBody() const {
    if (payload.empty()) return {};
    return std::vector<uint8_t>(payload.begin() + 1, payload.end());
  }
  std::string CountedText() const {
    if (payload.empty()) return {};
    return std::string(payload.begin() + 1, payload.end());
  }
};

}  // namespace Glasswing::Phone
