/* The control-surface declarations compiled as C: the host calls entries by their place in each
 * table, so the places are checked here and reported to the C++ side, which checks them again. */
#include <stddef.h>

#include "controlsurface_sdk/ControlSurface.h"
#include "controlsurface_sdk/ControlSurfaceHost.h"

/* Stops the build when a field is not in the given pointer-sized slot. With 8-byte pointers, index
   13 for Stop requires offset 104. */
#define ENTRY(type, field, index) \
  _Static_assert(offsetof(type, field) == (index) * sizeof(void*), #type "." #field)

ENTRY(ADOBESDK_ControlSurfaceHostSuite2, GetCommandRef, 0);
ENTRY(ADOBESDK_ControlSurfaceHostSuite2, GetTransportRef, 3);
ENTRY(ADOBESDK_ControlSurfaceHostTransportSuite1, ShuttleLeft, 12);
ENTRY(ADOBESDK_ControlSurfaceHostTransportSuite1, Stop, 13);
ENTRY(ADOBESDK_ControlSurfaceHostTransportSuite1, ShuttleRight, 14);
ENTRY(ADOBESDK_ControlSurfaceHostTransportSuite1, Jog, 15);
ENTRY(ADOBESDK_ControlSurfaceHostTransportSuite1, GetPlayState, 19);
ENTRY(ADOBESDK_ControlSurfaceHostCommandSuite1, GetCommandCount, 1);
ENTRY(ADOBESDK_ControlSurfaceHostCommandSuite1, GetCommand, 2);
ENTRY(ADOBESDK_ControlSurfaceHostCommandSuite1, RunCommand, 3);
_Static_assert(sizeof(ADOBESDK_String) == sizeof(void*), "a string is one handle");
_Static_assert(kADOBESDK_StringBufferTooSmall == PR_FOURCC('s', 'b', 't', 's'), "sbts");

/* The C++ test repeats this declaration by hand as extern "C", so a change to the signature has to
   be made in both places. */
size_t gw_cs_c_layout(int which);

size_t gw_cs_c_layout(int which) {
  /* Each case number is an index into the cpp array of the CAndCppAgree test; a new case needs an
     array element at the same position. */
  switch (which) {
    case 0:
      return sizeof(ADOBESDK_ControlSurfaceHostSuite2);
    case 1:
      return sizeof(ADOBESDK_ControlSurfaceHostTransportSuite1);
    case 2:
      return sizeof(ADOBESDK_ControlSurfaceHostCommandSuite1);
    case 3:
      return sizeof(ADOBESDK_ControlSurfacePluginSuite1);
    case 4:
      return sizeof(ADOBESDK_ControlSurfacePluginFuncs);
    case 5:
      return sizeof(SPSuitesSuite);
    case 6:
      return sizeof(ADOBESDK_StringSuite1);
    case 7:
      return sizeof(ADOBESDK_ControlSurfaceSuite2);
    case 8:
      /* An offset, not a size: a reordering inside the table could leave its size unchanged, but
         would move this entry. */
      return offsetof(ADOBESDK_ControlSurfaceHostTransportSuite1, GetPlayState);
    default:
      /* The largest size_t, so an index without a case cannot match a real size. */
      return (size_t)-1;
  }
}
