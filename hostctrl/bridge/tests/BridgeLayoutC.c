/* The bridge header compiled as C: its layout checked here and reported to the C++ side, which
 * checks that both languages agree; and a dispatch round trip through the atomic accessors. */
#include <stddef.h>

#include "bridge/GWCtrlBridge.h"

_Static_assert(sizeof(GWCtrlOpcode) == 4, "the opcode is 32 bits");
_Static_assert(sizeof(GWHostEvent) == 4, "the event is 32 bits");
_Static_assert(offsetof(GWCtrlBridge, dispatch) == 0, "dispatch comes first");
_Static_assert(offsetof(GWCtrlBridge, version) == sizeof(void*), "then the version");
_Static_assert(sizeof(((GWCtrlBridge*)0)->version) == 4, "the version is 32 bits");
_Static_assert(sizeof(GWCtrlDispatchFn) == sizeof(void*), "dispatch is one pointer");

size_t gw_bridge_c_layout(int which);
int32_t gw_bridge_c_call(GWCtrlBridge* bridge, int32_t op);
void gw_bridge_c_store(GWCtrlBridge* bridge, GWCtrlDispatchFn dispatch);

size_t gw_bridge_c_layout(int which) {
  switch (which) {
    case 0:
      return sizeof(GWCtrlBridge);
    case 1:
      return offsetof(GWCtrlBridge, dispatch);
    case 2:
      return offsetof(GWCtrlBridge, version);
    case 3:
      return sizeof(GWCtrlOpcode);
    case 4:
      return sizeof(GWHostEvent);
    case 5:
      return _Alignof(GWCtrlBridge);
    default:
      return (size_t)-1;
  }
}

/* What a caller built as C does: version and dispatch checked, then the call. */
int32_t gw_bridge_c_call(GWCtrlBridge* bridge, int32_t op) {
  if (!bridge || bridge->version != GW_CTRL_BRIDGE_VERSION) return -100;
  GWCtrlDispatchFn dispatch = GWCtrlBridgeLoadDispatch(bridge);
  if (!dispatch) return -101;
  return dispatch((GWCtrlOpcode)op);
}

void gw_bridge_c_store(GWCtrlBridge* bridge, GWCtrlDispatchFn dispatch) {
  GWCtrlBridgeStoreDispatch(bridge, dispatch);
}
