// The "setup_dialog" log category: the setup window and the update prompt.
#pragma once

#include "foundation/Log.h"

namespace Glasswing {

inline const OsLog::Handle* SetupDialogLog() {
  static const OsLog::Handle* const handle = LogHandle("setup_dialog");
  return handle;
}

}  // namespace Glasswing
