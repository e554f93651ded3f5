// The "ae" log category of the After Effects plug-in.
#pragma once

#include "foundation/Log.h"

namespace Glasswing {
namespace Ae {

inline const OsLog::Handle* AeLog() {
  static const OsLog::Handle* const handle = LogHandle("ae");
  return handle;
}

}  // namespace Ae
}  // namespace Glasswing
