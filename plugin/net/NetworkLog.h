// The "network" log category: the control server, pairing, the media sender and the control
// messages' reader and sender.
#pragma once

#include "foundation/Log.h"

namespace Glasswing {

inline const OsLog::Handle* NetworkLog() {
  static const OsLog::Handle* const handle = LogHandle("network");
  return handle;
}

}  // namespace Glasswing
