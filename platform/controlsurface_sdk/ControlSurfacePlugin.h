/* A control-surface plug-in as the host loads it: the exported entry point, the five plug-in
 * functions it hands back, and the plug-in suite it registers in its suite list, through which the
 * host connects a plug-in instance and asks for its id and name. Plain C.
 *
 *   load -> EntryPoint(basic, major, minor, host id, &funcs) -> Startup -> GetSuiteList
 *   -> CreatePluginInstance -> [plug-in suite] Connect(instance, hostRef, &surface) ...
 *   -> Disconnect -> DeletePluginInstance -> Shutdown -> unload
 */
#ifndef GW_CONTROLSURFACE_SDK_CONTROLSURFACEPLUGIN_H
#define GW_CONTROLSURFACE_SDK_CONTROLSURFACEPLUGIN_H

#include <stdint.h>

#include "controlsurface_sdk/SPSuites.h"
#include "controlsurface_sdk/StringSuite.h"
#include "premiere_sdk/SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque to the host: the plug-in's instance, and the surface a connected instance hands back. */
typedef struct ADOBESDK_ControlSurfacePlugin ADOBESDK_ControlSurfacePlugin;
typedef struct ADOBESDK_ControlSurface ADOBESDK_ControlSurface;
/* Opaque to the plug-in: the host's side of one connection. */
typedef struct ADOBESDK_ControlSurfaceHost ADOBESDK_ControlSurfaceHost;

typedef struct ADOBESDK_ControlSurfacePluginFuncs {
  SPErr (*Startup)(void);
  SPErr (*Shutdown)(void);
  SPErr (*CreatePluginInstance)(ADOBESDK_ControlSurfacePlugin** outPlugin);
  SPErr (*DeletePluginInstance)(ADOBESDK_ControlSurfacePlugin* plugin);
  SPErr (*GetSuiteList)(SPSuiteList** outList);
} ADOBESDK_ControlSurfacePluginFuncs;

/* The exported entry point, by this name. */
#define kADOBESDK_ControlSurfaceEntryPoint "EntryPoint"
typedef SPErr (*ADOBESDK_ControlSurfaceEntryFunc)(SPBasicSuite* basic, int32_t majorVersion,
                                                  int32_t minorVersion, int32_t hostIdentifier,
                                                  ADOBESDK_ControlSurfacePluginFuncs* outFuncs);

#define kADOBESDK_ControlSurfacePluginSuite "ADOBESDK ControlSurfacePlugin Suite"
#define kADOBESDK_ControlSurfacePluginSuiteVersion 1

typedef struct ADOBESDK_ControlSurfacePluginSuite1 {
  SPErr (*Connect)(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_ControlSurfaceHost* hostRef,
                   ADOBESDK_ControlSurface** outSurface);
  SPErr (*Disconnect)(ADOBESDK_ControlSurfacePlugin* plugin);
  SPErr (*GetPluginID)(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_String* outID);
  SPErr (*GetPluginDisplayString)(ADOBESDK_ControlSurfacePlugin* plugin,
                                  ADOBESDK_String* outDisplayString);
  /* Settings travel as a host string the plug-in writes and reads back. */
  SPErr (*GetPluginSettings)(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_String* outSettings);
  SPErr (*SetPluginSettings)(ADOBESDK_ControlSurfacePlugin* plugin,
                             const ADOBESDK_String* settings);
  SPErr (*HasSettingsDialog)(ADOBESDK_ControlSurfacePlugin* plugin, uint8_t* outHasDialog);
  SPErr (*RunSettingsDialog)(ADOBESDK_ControlSurfacePlugin* plugin, void* parentWindow,
                             uint8_t* outChanged);
  SPErr (*Suspend)(ADOBESDK_ControlSurfacePlugin* plugin);
  SPErr (*Resume)(ADOBESDK_ControlSurfacePlugin* plugin);
} ADOBESDK_ControlSurfacePluginSuite1;

#ifdef __cplusplus
}
#endif

#endif
