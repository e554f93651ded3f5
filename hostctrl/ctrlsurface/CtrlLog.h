// The "ctrl" log category of the Premiere Pro control-surface plug-in.
#pragma once

#include "foundation/Log.h"

namespace Glasswing {
namespace Ctrl {

inline const OsLog::Handle* CtrlLog() {
  static const OsLog::Handle* const handle = LogHandle("ctrl");
  return handle;
}

}  // namespace Ctrl
}  // namespace Glasswing
