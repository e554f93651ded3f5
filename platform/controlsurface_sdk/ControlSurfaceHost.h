/* The host's side of a control-surface connection: the host suite, which hands out references to
 * the host's transport and command interfaces, and those two suites. Every function takes the
 * reference it works on first. Plain C.
 *
 * Only the entries a plug-in of ours calls are named; the others are kept as reserved slots so
 * that every named entry sits at its place in the table. A host fills a reserved slot with a
 * function that answers kSPUnimplementedError.
 */
#ifndef GW_CONTROLSURFACE_SDK_CONTROLSURFACEHOST_H
#define GW_CONTROLSURFACE_SDK_CONTROLSURFACEHOST_H

#include <stdbool.h>
#include <stdint.h>

#include "controlsurface_sdk/ControlSurfacePlugin.h"
#include "controlsurface_sdk/StringSuite.h"
#include "premiere_sdk/SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ADOBESDK_ControlSurfaceHostTransport ADOBESDK_ControlSurfaceHostTransport;
typedef struct ADOBESDK_ControlSurfaceHostCommand ADOBESDK_ControlSurfaceHostCommand;

typedef SPErr (*ADOBESDK_ReservedProc)(void);

#define kADOBESDK_ControlSurfaceHostSuite "ADOBESDK ControlSurfaceHost Suite"
#define kADOBESDK_ControlSurfaceHostSuiteVersion2 2

typedef struct ADOBESDK_ControlSurfaceHostSuite2 {
  /* entry 0 */
  SPErr (*GetCommandRef)(ADOBESDK_ControlSurfaceHost* hostRef,
                         ADOBESDK_ControlSurfaceHostCommand** outCommandRef);
  ADOBESDK_ReservedProc reserved1[2]; /* entries 1, 2 */
  /* entry 3 */
  SPErr (*GetTransportRef)(ADOBESDK_ControlSurfaceHost* hostRef,
                           ADOBESDK_ControlSurfaceHostTransport** outTransportRef);
} ADOBESDK_ControlSurfaceHostSuite2;

#define kADOBESDK_ControlSurfaceHostTransportSuite "ADOBESDK ControlSurfaceHost Transport Suite"
#define kADOBESDK_ControlSurfaceHostTransportSuiteVersion1 1

typedef struct ADOBESDK_ControlSurfaceHostTransportSuite1 {
  ADOBESDK_ReservedProc reserved0[12]; /* entries 0 to 11 */
  /* entry 12: play backwards, faster on each call */
  SPErr (*ShuttleLeft)(ADOBESDK_ControlSurfaceHostTransport* transportRef);
  /* entry 13: stop playing or shuttling */
  SPErr (*Stop)(ADOBESDK_ControlSurfaceHostTransport* transportRef);
  /* entry 14: play forwards, faster on each call */
  SPErr (*ShuttleRight)(ADOBESDK_ControlSurfaceHostTransport* transportRef);
  /* entry 15: move the playhead by amount frames (negative: back); target 0 is the playhead;
   * rate is the jog wheel's speed in frames per second. */
  SPErr (*Jog)(ADOBESDK_ControlSurfaceHostTransport* transportRef, int32_t target, float amount,
               float rate);
  ADOBESDK_ReservedProc reserved16[3]; /* entries 16 to 18 */
  /* entry 19 */
  SPErr (*GetPlayState)(ADOBESDK_ControlSurfaceHostTransport* transportRef, bool* outPlaying);
} ADOBESDK_ControlSurfaceHostTransportSuite1;

#define kADOBESDK_ControlSurfaceHostCommandSuite "ADOBESDK ControlSurfaceHost Command Suite"
#define kADOBESDK_ControlSurfaceHostCommandSuiteVersion1 1

typedef struct ADOBESDK_ControlSurfaceHostCommandSuite1 {
  ADOBESDK_ReservedProc reserved0[1]; /* entry 0 */
  /* entry 1: how many commands the host offers */
  SPErr (*GetCommandCount)(ADOBESDK_ControlSurfaceHostCommand* commandRef, uint32_t* outCount);
  /* entry 2: the command at index: the context it belongs to, its category, its id and its name,
   * four new strings for the caller to dispose of */
  SPErr (*GetCommand)(ADOBESDK_ControlSurfaceHostCommand* commandRef, uint32_t index,
                      ADOBESDK_String* outContext, ADOBESDK_String* outCategory,
                      ADOBESDK_String* outID, ADOBESDK_String* outName);
  /* entry 3: runs the command with the id; context null means the host's current one */
  SPErr (*RunCommand)(ADOBESDK_ControlSurfaceHostCommand* commandRef,
                      const ADOBESDK_String* context, const ADOBESDK_String* commandID);
} ADOBESDK_ControlSurfaceHostCommandSuite1;

#ifdef __cplusplus
}
#endif

#endif
