// The hub's own answers to phone messages: update requests, the latency sub-protocol, screen-sync
// probes and transport commands. Whatever the router does not answer goes to every registered
// instance.
//
// Threads: HandleControl runs on the promoted phone's control reader, with no hub lock held, one
// message at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Glasswing {

class SharedTransport;

class IHubMessageRouter {
 public:
  virtual ~IHubMessageRouter() = default;

  // True when the message was answered here and must not reach the instances.
  virtual bool HandleControl(SharedTransport& hub, uint8_t opcode, const uint8_t* data,
                             size_t len) = 0;
};

}  // namespace Glasswing
