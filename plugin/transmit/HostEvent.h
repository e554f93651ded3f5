// Events the host control plug-ins report into Glasswing through its export
// gw_transmit_host_event (see bridge/GWCtrlBridge.h).
#pragma once

#include <cstdint>

namespace Glasswing {

class SharedTransport;

// HostPreviewToggled (0): the user started or stopped playback in the host; the hub notes it.
// Any other value is ignored.
void HandleHostEvent(SharedTransport& hub, int32_t event);

}  // namespace Glasswing
