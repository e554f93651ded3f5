// The transmit instance's log category.
#pragma once

#include "foundation/Log.h"

namespace Glasswing {

inline const OsLog::Handle* TransmitLog() {
  static const OsLog::Handle* const handle = LogHandle("transmit");
  return handle;
}

}  // namespace Glasswing
