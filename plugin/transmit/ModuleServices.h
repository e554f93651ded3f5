// The entry services of the module the host loads: the real update checker. The setup window is
// not part of the module yet; its call still goes to the logging stand-in.
//
// Built into the Glasswing module only (not into gw_transmit), since the update layer sits beside
// the transmit layer and is linked in at the top.
#pragma once

#include "transmit/EntryServices.h"

namespace Glasswing {

// Never destroyed: the host may call Shutdown during static destruction.
IEntryServices& ModuleServices();

}  // namespace Glasswing
