// GlasswingCtrl as the host sees it: the entry point, the five plug-in functions, the plug-in
// suite, and the plug-in instance that a connection belongs to.
//
//   EntryPoint -> CSF_Startup (suites registered) -> CSF_CreatePluginInstance
//   -> CS_Connect (connected and the bridge published; or dormant) -> dispatches
//   -> CS_Disconnect / CSF_DeletePluginInstance (bridge retracted first) -> CSF_Shutdown
//
// A failed suite or reference at connect leaves the plug-in dormant: the host still gets its
// surface and success, the bridge stays empty and Glasswing falls back to key presses. Nothing is
// ever shown to the user. No exception leaves a host entry (caught, logged, kInternalFailure).
//
// Threads: the host's main thread for everything here; the bridge dispatch is BridgeDispatch.h's.
#pragma once

#include <memory>

#include "controlsurface_sdk/ControlSurfacePlugin.h"
#include "ctrlsurface/GlasswingControlSurface.h"
#include "ctrlsurface/TransportCtx.h"

namespace Glasswing {
namespace Ctrl {

// The instance the host holds (as an ADOBESDK_ControlSurfacePlugin*).
struct GlasswingControlSurfacePlugin {
  std::unique_ptr<GlasswingControlSurface> surface;  // made by the first CS_Connect
  std::shared_ptr<TransportCtx> ctx;                 // the current connection

  // Retracts the bridge (when it uses this instance's connection), marks the connection gone,
  // lets go of it and deletes the surface.
  void Disconnect();

  static GlasswingControlSurfacePlugin* From(ADOBESDK_ControlSurfacePlugin* plugin) {
    return reinterpret_cast<GlasswingControlSurfacePlugin*>(plugin);
  }
  ADOBESDK_ControlSurfacePlugin* Ref() {
    return reinterpret_cast<ADOBESDK_ControlSurfacePlugin*>(this);
  }
};

SPErr EntryPoint(SPBasicSuite* basic, int32_t majorVersion, int32_t minorVersion,
                 int32_t hostIdentifier, ADOBESDK_ControlSurfacePluginFuncs* outFuncs);

SPErr CSF_Startup();
SPErr CSF_Shutdown();
SPErr CSF_CreatePluginInstance(ADOBESDK_ControlSurfacePlugin** outPlugin);
SPErr CSF_DeletePluginInstance(ADOBESDK_ControlSurfacePlugin* plugin);
SPErr CSF_GetSuiteList(SPSuiteList** outList);

SPErr CS_Connect(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_ControlSurfaceHost* hostRef,
                 ADOBESDK_ControlSurface** outSurface);
SPErr CS_Disconnect(ADOBESDK_ControlSurfacePlugin* plugin);

// The plug-in suite's table, as registered in the suite list.
const ADOBESDK_ControlSurfacePluginSuite1& PluginSuite();

}  // namespace Ctrl
}  // namespace Glasswing
