// Exact reads that give up at a deadline: the pairing handshake must not let a connection that
// sends nothing (or one byte now and then) hold a thread and a descriptor forever.
//
// Threads: any; keeps no state. Like GWSocket::RecvAll, a read side shut down by another thread
// (Stop, the dialog's Cancel) ends the wait at once with Closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "foundation/GWSocket.h"

namespace Glasswing {

enum class RecvStatus : uint8_t {
  Complete,  // all n bytes arrived
  Closed,    // the peer closed, the read side was shut down, or an error, before all n arrived
  TimedOut,  // the deadline passed first
};

// Receives exactly n bytes into buf before `deadline` (the steady clock). n = 0 is Complete at
// once.
RecvStatus RecvAllBefore(GWSocket::Handle fd, void* buf, size_t n,
                         std::chrono::steady_clock::time_point deadline);

}  // namespace Glasswing
