/*
 * Reads a control message's payload into the caller's buffer, the rule's shape deciding how many
 * reads that takes. ReadSessionPayload is the socket path: it looks up the session rule, runs
 * ReadControlPayload with RecvFromSocket as the byte source, then logs a failure. A delivered
 * result points into the buffer, so it must be used before the next read into it.
 */
#include "net/ControlPayloadReader.h"

#include "net/NetworkLog.h"

namespace Glasswing {

namespace {

ControlReadResult Truncated(const ControlMessageRule* rule, const char* name) {
  ControlReadResult result;
  result.status = ControlReadStatus::Truncated;
  result.rule = rule;
  // Rows such as PairingCode carry no truncated names, so the message name stands in and the log's
  // %s gets a real string.
  result.truncatedName = name != nullptr ? name : rule->name;
  return result;
}

ControlReadResult Delivered(const ControlMessageRule* rule, const uint8_t* data, size_t len) {
  ControlReadResult result;
  result.status = ControlReadStatus::Ok;
  result.rule = rule;
  result.data = len == 0 ? nullptr : data;
  result.len = len;
  return result;
}

bool RecvFromSocket(void* context, uint8_t* out, size_t n) {
  return GWSocket::RecvAll(*static_cast<const GWSocket::Handle*>(context), out, n);
}

}  // namespace

const ControlMessageRule* FindSessionRule(uint8_t opcode) {
  const ControlMessageRule* rule = FindFromPhoneRule(opcode);
  // A handshake opcode is treated like an unknown one here, so a ClientHello after promotion ends
  // in Unknown.
  return rule != nullptr && rule->stage == ControlStage::Session ? rule : nullptr;
}

ControlReadResult ReadControlPayload(const ControlMessageRule* rule, ControlReadExact readExact,
                                     void* context, ControlPayloadBuffer& buffer) {
  if (rule == nullptr || rule->shape == PayloadShape::ClientHello) {
    ControlReadResult unknown;
    unknown.rule = rule;
    return unknown;
  }
  uint8_t* const bytes = buffer.bytes.data();
  switch (rule->shape) {
    case PayloadShape::Fixed:
      // Called even when size is 0, so a byte source must return true for n = 0 without waiting
      // for input.
      if (!readExact(context, bytes, rule->size)) {
        return Truncated(rule, rule->truncatedFirst);
      }
      return Delivered(rule, bytes, rule->size);
    case PayloadShape::Counted: {
      if (!readExact(context, bytes, 1)) {
        return Truncated(rule, rule->truncatedFirst);
      }
      // The length byte stays in front of the body: n = 25 delivers 26 bytes starting at bytes[0].
      const size_t n = bytes[0];
      if (!readExact(context, bytes + 1, n)) {
        return Truncated(rule, rule->truncatedSecond);
      }
      return Delivered(rule, bytes, n + 1);
    }
    case PayloadShape::Snapshot: {
      const size_t head = rule->size;
      if (!readExact(context, bytes, head)) {
        return Truncated(rule, rule->truncatedFirst);
      }
      // The head's last byte counts the tail: with a 6-byte head and n = 10 the result is 16 bytes
      // long.
      const size_t n = bytes[head - 1];
      static_assert(kMaxControlPayload >= kSnapshotHeadSize + 255);
      if (!readExact(context, bytes + head, n)) {
        return Truncated(rule, rule->truncatedSecond);
      }
      return Delivered(rule, bytes, head + n);
    }
    case PayloadShape::ClientHello:
      break;
  }
  return {};
}

ControlReadResult ReadSessionPayload(GWSocket::Handle fd, uint8_t opcode,
                                     ControlPayloadBuffer& buffer) {
  ControlReadResult result =
      ReadControlPayload(FindSessionRule(opcode), RecvFromSocket, &fd, buffer);
  LogControlReadFailure(opcode, result);
  return result;
}

void LogControlReadFailure(uint8_t opcode, const ControlReadResult& result) {
  switch (result.status) {
    case ControlReadStatus::Ok:
      break;
    case ControlReadStatus::Unknown:
      GW_LOG_DEFAULT(NetworkLog(), "control: unknown opcode 0x%02x — dropping client",
                     static_cast<unsigned>(opcode));
      break;
    case ControlReadStatus::Truncated:
      GW_LOG_DEFAULT(NetworkLog(), "control: truncated %{public}s", result.truncatedName);
      break;
  }
}

}  // namespace Glasswing
