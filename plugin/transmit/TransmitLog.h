// The "transmit" log category: the instance, its playback clock, audio pull and media output.
#pragma once

#include "foundation/Log.h"

namespace Glasswing {

inline const OsLog::Handle* TransmitLog() {
  static const OsLog::Handle* const handle = LogHandle("transmit");
  return handle;
}

}  // namespace Glasswing
