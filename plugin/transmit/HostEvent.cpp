/*
 * Passes the preview toggle on to the hub and drops other event values.
 */
#include "transmit/HostEvent.h"

#include "bridge/GWCtrlBridge.h"
#include "transmit/SharedTransport.h"

namespace Glasswing {

void HandleHostEvent(SharedTransport& hub, int32_t event) {
  if (event == GWHostEvent_HostPreviewToggled) hub.NoteHostPreviewToggle();
}

}  // namespace Glasswing
