/*
 * Hands the host references to this object's own parts; a null out pointer gets
 * kSPBadParameterError and nothing is written.
 */
#include "ctrlsurface/GlasswingControlSurface.h"

#include "ctrlsurface/CtrlLog.h"

namespace Glasswing {
namespace Ctrl {

SPErr GlasswingControlSurface::GetTransportRef(ADOBESDK_ControlSurfaceTransport** outTransport) {
  if (!outTransport) return kSPBadParameterError;
  *outTransport = TransportRef();
  return kSPNoError;
}

SPErr GlasswingControlSurface::GetCommandRef(ADOBESDK_ControlSurfaceCommand** outCommand) {
  if (!outCommand) return kSPBadParameterError;
  *outCommand = CommandRef();
  return kSPNoError;
}

// The reported state is not kept, so nothing else in this class can depend on it.
SPErr GlasswingControlSurface::SetPlayState(bool playing) {
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: SetPlayState(%d)", playing ? 1 : 0);
  return kSPNoError;
}

}  // namespace Ctrl
}  // namespace Glasswing
