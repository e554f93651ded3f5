// The services of the module the host loads: the real update checker, for the plug-in entry and
// for the transport hub. The setup window and the update prompt are not part of the module yet;
// their calls still go to the logging stand-ins.
//
// Built into the Glasswing module only (not into gw_transmit), since the update layer sits beside
// the transmit layer and is linked in at the top.
#pragma once

#include "transmit/EntryServices.h"
#include "transmit/HubServices.h"

namespace Glasswing {

// Never destroyed: the host may call Shutdown during static destruction.
IEntryServices& ModuleServices();
// Never destroyed: a control reader may still run during static destruction.
IHubServices& ModuleHubServices();

}  // namespace Glasswing
