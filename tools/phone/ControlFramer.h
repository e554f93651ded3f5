// Cuts the byte stream of the control connection into messages, by the computer's opcode table
// (ControlOpcodes.h). Bytes may arrive in any split; a message is produced only once its payload
// is complete. An opcode the computer never sends leaves the stream without a known boundary, so
// the framer stops for good and reports it.
//
// Not thread-safe: one reader feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "phone/ControlMessage.h"

namespace Glasswing::Phone {

class ControlFramer {
 public:
  // Appends the bytes and moves every message they complete to `out`. Returns false once an
  // unknown opcode was met (now or earlier); messages before it are still delivered.
  bool Feed(const uint8_t* data, size_t length, std::vector<ControlMessage>& out);

  bool Failed() const { return failed_; }
  uint8_t FailedOpcode() const { return failedOpcode_; }
  // Bytes of a message that has begun but not ended (a connection closing now cut it short).
  bool InsideMessage() const { return !pending_.empty(); }

 private:
  // How many bytes the message in pending_ needs in all (opcode included), or 0 when that is not
  // known yet (the length byte has not arrived).
  size_t NeededBytes() const;

  std::vector<uint8_t> pending_;  // opcode + payload bytes of the message being read
  bool failed_ = false;
  uint8_t failedOpcode_ = 0;
};

}  // namespace Glasswing::Phone
