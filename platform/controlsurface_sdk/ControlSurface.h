/* The plug-in's side of a connection: the suites a control surface provides in its suite list,
 * through which the host talks to the surface it got from Connect. The support classes in
 * adobesdk/ implement them. Plain C. */
#ifndef GW_CONTROLSURFACE_SDK_CONTROLSURFACE_H
#define GW_CONTROLSURFACE_SDK_CONTROLSURFACE_H

#include <stdbool.h>
#include <stdint.h>

#include "controlsurface_sdk/ControlSurfacePlugin.h"
#include "premiere_sdk/SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque to the host: the surface's transport and command parts. */
typedef struct ADOBESDK_ControlSurfaceTransport ADOBESDK_ControlSurfaceTransport;
typedef struct ADOBESDK_ControlSurfaceCommand ADOBESDK_ControlSurfaceCommand;

#define kADOBESDK_ControlSurfaceSuite "ADOBESDK ControlSurface Suite"
#define kADOBESDK_ControlSurfaceSuiteVersion1 1
#define kADOBESDK_ControlSurfaceSuiteVersion2 2

typedef struct ADOBESDK_ControlSurfaceSuite1 {
  SPErr (*GetTransportRef)(ADOBESDK_ControlSurface* surface,
                           ADOBESDK_ControlSurfaceTransport** outTransport);
  SPErr (*GetCommandRef)(ADOBESDK_ControlSurface* surface,
                         ADOBESDK_ControlSurfaceCommand** outCommand);
} ADOBESDK_ControlSurfaceSuite1;

typedef struct ADOBESDK_ControlSurfaceSuite2 {
  SPErr (*GetTransportRef)(ADOBESDK_ControlSurface* surface,
                           ADOBESDK_ControlSurfaceTransport** outTransport);
  SPErr (*GetCommandRef)(ADOBESDK_ControlSurface* surface,
                         ADOBESDK_ControlSurfaceCommand** outCommand);
  /* The host's state changed as a whole (a project opened, say): the surface may refresh. */
  SPErr (*Update)(ADOBESDK_ControlSurface* surface);
} ADOBESDK_ControlSurfaceSuite2;

#define kADOBESDK_ControlSurfaceTransportSuite "ADOBESDK ControlSurface Transport Suite"
#define kADOBESDK_ControlSurfaceTransportSuiteVersion1 1

typedef struct ADOBESDK_ControlSurfaceTransportSuite1 {
  /* The host started or stopped playing. */
  SPErr (*SetPlayState)(ADOBESDK_ControlSurfaceTransport* transport, bool playing);
} ADOBESDK_ControlSurfaceTransportSuite1;

#define kADOBESDK_ControlSurfaceCommandSuite "ADOBESDK ControlSurface Command Suite"
#define kADOBESDK_ControlSurfaceCommandSuiteVersion1 1

typedef struct ADOBESDK_ControlSurfaceCommandSuite1 {
  /* The host's list of commands changed. */
  SPErr (*CommandsChanged)(ADOBESDK_ControlSurfaceCommand* command);
} ADOBESDK_ControlSurfaceCommandSuite1;

#ifdef __cplusplus
}
#endif

#endif
