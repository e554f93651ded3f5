/* The control bridge: how the streaming plug-in (Glasswing) and the two host control plug-ins
 * (GlasswingCtrl in Premiere Pro, GlasswingAE in After Effects), loaded into one host process,
 * call each other. The three are built separately against this one header, so the record's field
 * order and widths and every value below are binding across them. Plain C, usable from C++.
 *
 *   Glasswing --- gw_ctrl_bridge_get() -> GWCtrlBridge { dispatch, version } ---> control plug-in
 *   Glasswing <--- gw_transmit_host_event(GWHostEvent) ---------------------------- GlasswingAE
 *
 * Finding the other side: walk the images already loaded in the process, compare each path's
 * last component (the text after the last '/') with the expected file name exactly, open that
 * image with RTLD_NOLOAD | RTLD_NOW (nothing new is loaded), resolve the exported name, and keep
 * the function for the life of the process.
 *
 * The record belongs to the control plug-in and lives as long as its image; callers never free
 * it. Its owner sets dispatch when it is ready and clears it when it is not; the caller checks
 * version == GW_CTRL_BRIDGE_VERSION and a non-null dispatch before every call. The dispatch
 * pointer is written on the host's threads and read on the caller's, so both sides go through
 * GWCtrlBridgeLoadDispatch / GWCtrlBridgeStoreDispatch (atomic, pointer-sized), while the field
 * keeps the plain layout of a function pointer.
 */
#ifndef GW_HOSTCTRL_BRIDGE_GWCTRLBRIDGE_H
#define GW_HOSTCTRL_BRIDGE_GWCTRLBRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define GW_ENUM32(name) enum name : int32_t
#else
#define GW_ENUM32(name) enum name
#endif

/* A transport command. The phone's transport opcodes 0x20 to 0x29 are these values plus 0x20. */
typedef GW_ENUM32(GWCtrlOpcode){
    GWCtrlOpcode_PlayPause = 0,      /* toggle playback */
    GWCtrlOpcode_StepForward = 1,    /* one frame forward */
    GWCtrlOpcode_StepBack = 2,       /* one frame back */
    GWCtrlOpcode_StepForwardBig = 3, /* five frames forward */
    GWCtrlOpcode_StepBackBig = 4,    /* five frames back */
    GWCtrlOpcode_GotoStart = 5,      /* the in point / work-area start */
    GWCtrlOpcode_GotoEnd = 6,        /* the out point / work-area end */
    GWCtrlOpcode_ShuttleLeft = 7,    /* shuttle backwards */
    GWCtrlOpcode_ShuttleStop = 8,    /* stop shuttling */
    GWCtrlOpcode_ShuttleRight = 9,   /* shuttle forwards */
    /* Move the playhead one frame and back, so that the host renders and pushes a frame (asked
     * for when a phone connects and no frame is cached). */
    GWCtrlOpcode_NudgeInitialFrame = 10,
    GWCtrlOpcode_Max_ = 0x7FFFFFFF /* keeps the type 32 bits wide in C */
} GWCtrlOpcode;

/* An event from a host control plug-in to the streaming plug-in. Receivers ignore other values. */
typedef GW_ENUM32(GWHostEvent){
    GWHostEvent_HostPreviewToggled = 0, /* the user started or stopped playback in the host */
    GWHostEvent_Max_ = 0x7FFFFFFF} GWHostEvent;

#undef GW_ENUM32

/* What dispatch answers. The caller tests the whole 32-bit result against 0: anything else means
 * the opcode was not carried out, and the caller uses its own fallback. */
enum {
  GW_CTRL_DONE = 0,             /* carried out, or accepted for later */
  GW_CTRL_UNAVAILABLE = -1,     /* not connected, a suite or reference missing, unknown opcode */
  GW_CTRL_HOST_CALL_FAILED = -2 /* a host call failed or a host command could not be built */
};

typedef int32_t (*GWCtrlDispatchFn)(GWCtrlOpcode op);

typedef struct GWCtrlBridge {
  GWCtrlDispatchFn dispatch; /* null until the plug-in is ready; set and cleared by its owner */
  uint32_t version;          /* GW_CTRL_BRIDGE_VERSION, never changed */
} GWCtrlBridge;

#define GW_CTRL_BRIDGE_VERSION 1u

/* The exports and the file names the binding rule looks for. */
#define GW_CTRL_BRIDGE_GET_SYMBOL "gw_ctrl_bridge_get"
#define GW_TRANSMIT_HOST_EVENT_SYMBOL "gw_transmit_host_event"
#define GW_CTRL_IMAGE_NAME "GlasswingCtrl"
#define GW_AE_IMAGE_NAME "GlasswingAE"
/* The streaming plug-in's module file as this platform's hosts load it (the build names it). */
#define GW_TRANSMIT_IMAGE_NAME "Glasswing.so"

typedef GWCtrlBridge* (*GWCtrlBridgeGetFn)(void);
typedef void (*GWTransmitHostEventFn)(int32_t event);

/* Exported by GlasswingCtrl and GlasswingAE: the address of the plug-in's static record. */
GWCtrlBridge* gw_ctrl_bridge_get(void);
/* Exported by Glasswing. */
void gw_transmit_host_event(int32_t event);

static inline GWCtrlDispatchFn GWCtrlBridgeLoadDispatch(const GWCtrlBridge* bridge) {
  return __atomic_load_n(&bridge->dispatch, __ATOMIC_ACQUIRE);
}

static inline void GWCtrlBridgeStoreDispatch(GWCtrlBridge* bridge, GWCtrlDispatchFn dispatch) {
  __atomic_store_n(&bridge->dispatch, dispatch, __ATOMIC_RELEASE);
}

#ifdef __cplusplus
}
#endif

#endif
