// The calls the transport hub makes on a registered transmit instance. TransmitInstance implements
// them; the hub holds plain pointers from the instance's construction to the first step of its
// destruction and never owns one.
//
// Threads: OnControlEvent, OnNewClient and OnSendFailure run with the hub's instance-list mutex
// held (on a phone's control reader, or on the thread whose media send failed); OnControlEvent also
// runs on the constructing host thread when the hub replays the phone's cached settings, without
// that mutex. None of them may call back into the hub's registry (Acquire, Release,
// IsAnyInstanceActive): the instance-list mutex is not recursive. IsActive is read under the same
// mutex and must only load an atomic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Glasswing {

class IHubInstance {
 public:
  virtual ~IHubInstance() = default;

  // Between the host's Start and Stop.
  virtual bool IsActive() const = 0;
  // One phone message, as the control reader delivers it (counted payloads point at their length
  // byte), or one replayed setting.
  virtual void OnControlEvent(uint8_t opcode, const uint8_t* payload, size_t length) = 0;
  // A phone was promoted; anyInstanceActive tells whether any registered instance is active.
  virtual void OnNewClient(bool anyInstanceActive) = 0;
  // Media sends keep failing: the instance should force a keyframe.
  virtual void OnSendFailure() = 0;
};

}  // namespace Glasswing
