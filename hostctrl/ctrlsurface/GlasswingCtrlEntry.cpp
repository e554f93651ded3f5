// The exports of GlasswingCtrl: the control-surface entry point the host calls, and the bridge
// getter Glasswing resolves. Everything else stays inside the module (GlasswingCtrl.map).
#include "bridge/GWCtrlBridge.h"
#include "controlsurface_sdk/ControlSurfacePlugin.h"
#include "ctrlsurface/BridgeDispatch.h"
#include "ctrlsurface/ControlSurfacePlugin.h"

extern "C" __attribute__((visibility("default"))) SPErr EntryPoint(
    SPBasicSuite* basic, int32_t majorVersion, int32_t minorVersion, int32_t hostIdentifier,
    ADOBESDK_ControlSurfacePluginFuncs* outFuncs) {
  return Glasswing::Ctrl::EntryPoint(basic, majorVersion, minorVersion, hostIdentifier, outFuncs);
}

extern "C" __attribute__((visibility("default"))) GWCtrlBridge* gw_ctrl_bridge_get(void) {
  return Glasswing::Ctrl::BridgeRecord();
}
