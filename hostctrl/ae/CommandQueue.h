// The opcodes the bridge accepted and the idle hook has not run yet: a FIFO under its own mutex,
// bounded so that a stream of commands the host never idles for cannot grow without end. When it
// is full the oldest opcode makes room for the new one (the latest commands are the ones the user
// meant), logged once until the queue drains.
//
// Threads: any (the bridge on Glasswing's control reader, the idle hook on the main thread).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "bridge/GWCtrlBridge.h"

namespace Glasswing {
namespace Ae {

class CommandQueue {
 public:
  static constexpr size_t kCapacity = 64;

  // Appends op; false when the oldest opcode had to be dropped for it.
  bool Push(GWCtrlOpcode op);
  // The oldest opcode, taken out; empty when none is queued.
  std::optional<GWCtrlOpcode> Pop();
  size_t Size() const;
  // Opcodes dropped for room, over the queue's life.
  size_t Dropped() const;

 private:
  mutable std::mutex mutex_;
  std::deque<GWCtrlOpcode> ops_;
  size_t dropped_ = 0;
  bool overflowLogged_ = false;
};

}  // namespace Ae
}  // namespace Glasswing
