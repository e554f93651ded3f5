// The surface the host gets from Connect. It hands out its own transport and command parts and
// only logs the play state the host reports; everything else keeps the kit's behaviour.
#pragma once

#include "controlsurface_sdk/adobesdk/ControlSurfaceBase.h"

namespace Glasswing {
namespace Ctrl {

class GlasswingControlSurface : public adobesdk::ControlSurfaceBase,
                                public adobesdk::ControlSurfaceTransportBase,
                                public adobesdk::ControlSurfaceCommandBase {
 public:
  SPErr GetTransportRef(ADOBESDK_ControlSurfaceTransport** outTransport) override;
  SPErr GetCommandRef(ADOBESDK_ControlSurfaceCommand** outCommand) override;
  SPErr SetPlayState(bool playing) override;
};

}  // namespace Ctrl
}  // namespace Glasswing
