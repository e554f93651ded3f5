/*
 * Collects bytes in pending_ until they reach the length that the opcode's shape asks for, then
 * emits them as one message and starts afresh.
 */
#include "phone/ControlFramer.h"

#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {

// Needs a first byte with a known shape, which Feed checks before storing it. For a counted
// message with length byte 3 the total is 2 + 3 = 5.
size_t ControlFramer::NeededBytes() const {
  const auto shape = ComputerMessageShape(pending_[0]);
  switch (shape->kind) {
    case PayloadShape::Kind::Fixed:
      return 1u + shape->fixedLength;
    case PayloadShape::Kind::Counted:
      return pending_.size() < 2 ? 0 : 2u + pending_[1];
    case PayloadShape::Kind::Snapshot:
      return pending_.size() < 7 ? 0 : 7u + pending_[6];
  }
  return 0;
}

bool ControlFramer::Feed(const uint8_t* data, size_t length, std::vector<ControlMessage>& out) {
  for (size_t i = 0; i < length && !failed_; ++i) {
    if (pending_.empty() && !ComputerMessageShape(data[i])) {
      failed_ = true;
      failedOpcode_ = data[i];
      break;
    }
    pending_.push_back(data[i]);
    const size_t needed = NeededBytes();
    if (needed != 0 && pending_.size() == needed) {
      ControlMessage m;
      m.opcode = pending_[0];
      m.payload.assign(pending_.begin() + 1, pending_.end());
      out.push_back(std::move(m));
      pending_.clear();
    }
  }
  return !failed_;
}

}  // namespace Glasswing::Phone
