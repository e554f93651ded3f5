// Reads one control message's payload by its opcode's rule (ControlProtocol.h) and hands back
// exactly what the control reader passes on to the hub:
//   no payload   data null, len 0
//   fixed        data at the payload, len its size
//   counted      data at the length byte itself, len n + 1
//   snapshot     data at the 6-byte head, len 6 + n
// The whole payload is read before the result says Ok. The opcode byte itself is read by the
// caller, which needs it before deciding whether to read on (a displaced connection is not read
// further).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundation/GWSocket.h"
#include "net/ControlProtocol.h"

namespace Glasswing {

// Holds the longest payload; one per reader thread, reused for every message.
struct ControlPayloadBuffer {
  std::array<uint8_t, kMaxControlPayload> bytes{};
};

enum class ControlReadStatus : uint8_t {
  Ok,
  Unknown,    // the opcode is not in the table: the connection cannot be framed any further
  Truncated,  // the byte source ended inside the payload
};

struct ControlReadResult {
  ControlReadStatus status = ControlReadStatus::Unknown;
  const ControlMessageRule* rule = nullptr;
  const char* truncatedName = nullptr;  // Truncated: the name logged after "control: truncated "
  const uint8_t* data = nullptr;        // Ok: points into the caller's buffer (or null)
  size_t len = 0;
};

// Reads exactly n bytes into out; false when the source ended or failed first.
using ControlReadExact = bool (*)(void* context, uint8_t* out, size_t n);

// The rule the control reader applies after promotion: null for unknown opcodes and for the two
// that only the pairing handshake reads (ClientHello, PairingCode).
const ControlMessageRule* FindSessionRule(uint8_t opcode);

// Reads the payload of a message whose rule is given (null: Unknown, nothing read). ClientHello's
// field-by-field shape is not read here.
ControlReadResult ReadControlPayload(const ControlMessageRule* rule, ControlReadExact readExact,
                                     void* context, ControlPayloadBuffer& buffer);

// The control reader's step after an opcode byte from the phone: the payload by the session rule,
// through GWSocket::RecvAll. Unknown and Truncated results have been logged ("network").
ControlReadResult ReadSessionPayload(GWSocket::Handle fd, uint8_t opcode,
                                     ControlPayloadBuffer& buffer);

// The log line of a failed read: "control: unknown opcode 0x%02x — dropping client" or
// "control: truncated <name>". Nothing for Ok.
void LogControlReadFailure(uint8_t opcode, const ControlReadResult& result);

}  // namespace Glasswing
