// Fuzz target: the phone's control messages after pairing, framed as the control reader frames
// them: an opcode byte, then its payload by that opcode's rule, message after message, until the
// bytes end or a message cannot be framed. Each message the hub would be handed is checked
// against the rule it was read by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/ControlPayloadReader.h"
#include "oslog/OsLog.h"

namespace {

using namespace Glasswing;

struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

bool ReadExact(void* context, uint8_t* out, size_t n) {
  auto* source = static_cast<Source*>(context);
  if (source->size - source->at < n) {
    source->at = source->size;  // a connection that ends mid-message gives what it had
    return false;
  }
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
  return true;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OsLog::SetOutput(OsLog::Output::None);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Source source{data, size, 0};
  ControlPayloadBuffer buffer;
  while (source.at < source.size) {
    const uint8_t opcode = data[source.at++];
    const ControlMessageRule* rule = FindSessionRule(opcode);
    const size_t start = source.at;
    const ControlReadResult message = ReadControlPayload(rule, &ReadExact, &source, buffer);
    if (message.status == ControlReadStatus::Unknown) {
      Check(rule == nullptr && source.at == start);  // nothing read past an unknown opcode
      break;
    }
    if (message.status == ControlReadStatus::Truncated) {
      Check(message.truncatedName != nullptr && source.at == source.size);
      break;
    }
    Check(rule != nullptr && message.rule == rule);
    // The hub gets exactly the bytes that followed the opcode, out of the reader's buffer.
    Check(message.len == source.at - start);
    Check(message.len <= kMaxControlPayload);
    Check((message.len == 0) == (message.data == nullptr));
    if (message.data != nullptr) {
      Check(message.data == buffer.bytes.data());
      Check(std::memcmp(message.data, data + start, message.len) == 0);
    }
    switch (rule->shape) {
      case PayloadShape::Fixed:
        Check(message.len == rule->size);
        break;
      case PayloadShape::Counted:
        Check(message.len == 1u + message.data[0]);
        break;
      case PayloadShape::Snapshot:
        Check(message.len == kSnapshotHeadSize + message.data[kSnapshotHeadSize - 1]);
        break;
      case PayloadShape::ClientHello:
        Check(false);  // never a session message
        break;
    }
  }
  return 0;
}
