// The exports of GlasswingAE: the entry point the host calls at start-up, and the bridge getter
// Glasswing resolves. Everything else stays inside the module (GlasswingAE.map).
#include "ae/AePlugin.h"
#include "bridge/GWCtrlBridge.h"

extern "C" __attribute__((visibility("default"))) A_Err EntryPointFunc(
    SPBasicSuite* basic, int32_t majorVersion, int32_t minorVersion, AEGP_PluginID pluginId,
    AEGP_GlobalRefcon* globalRefcon) {
  try {
    return Glasswing::Ae::EntryPointFunc(basic, majorVersion, minorVersion, pluginId, globalRefcon);
  } catch (...) {
    return A_Err_NONE;  // the host gets no error from us; the bridge simply stays empty
  }
}

extern "C" __attribute__((visibility("default"))) GWCtrlBridge* gw_ctrl_bridge_get(void) {
  return Glasswing::Ae::BridgeRecord();
}
