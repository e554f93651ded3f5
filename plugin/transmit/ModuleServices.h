// The services of the module the host loads: the real update checker, setup window and update
// prompt, for the plug-in entry and for the transport hub.
//
// Built into the Glasswing module only (not into gw_transmit), since the update and window layers
// sit above the transmit layer and are linked in at the top.
#pragma once

#include "transmit/EntryServices.h"
#include "transmit/HubServices.h"

namespace Glasswing {

// Never destroyed: the host may call Shutdown during static destruction.
IEntryServices& ModuleServices();
// Never destroyed: a control reader may still run during static destruction.
IHubServices& ModuleHubServices();

}  // namespace Glasswing
