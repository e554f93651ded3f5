// GlasswingAE, the After Effects plug-in: it publishes the control bridge so that Glasswing can
// drive the host's playhead, and reports play/pause toggles made in the host back to Glasswing.
//
// After Effects may be used only from its main thread, so the bridge just queues the opcode and
// asks the host for an idle call; the opcodes run in the idle hook. Everything that touches the
// host runs on its main thread, inside the idle, command and death hooks.
//
//   load (EntryPointFunc: hooks registered, bridge installed when the idle hook is)
//   -> opcodes queued from any thread, run at idle -> death hook (bridge retracted)
//
// A nudge (opcode 10) lasts from the idle call that runs it to the start of the next one, which
// puts the playhead back.
//
// Threads: AeBridgeDispatch_C on any thread (the queue and the idle request only); the rest on the
// host's main thread. ReportHostEvent calls into Glasswing, which takes its own lock.
// Log: category "ae" ("[dx]" lines at debug level).
#pragma once

#include <cstdint>

#include "aegp_sdk/AEGP.h"
#include "bridge/GWCtrlBridge.h"

namespace Glasswing {
namespace Ae {

// The host's play/pause menu command.
inline constexpr AEGP_Command kPlayPauseCommand = 2415;

A_Err EntryPointFunc(SPBasicSuite* basic, int32_t majorVersion, int32_t minorVersion,
                     AEGP_PluginID pluginId, AEGP_GlobalRefcon* globalRefcon);

GWCtrlBridge* BridgeRecord();  // sBridge
int32_t AeBridgeDispatch_C(GWCtrlOpcode op);

A_Err IdleHook(AEGP_GlobalRefcon global, AEGP_IdleRefcon refcon, int32_t* maxSleep);
A_Err DeathHook(AEGP_GlobalRefcon global, AEGP_DeathRefcon refcon);
A_Err CommandHook(AEGP_GlobalRefcon global, AEGP_CommandRefcon refcon, AEGP_Command command,
                  AEGP_HookPriority priority, bool alreadyHandled, bool* handled);

void OnHostCommand(AEGP_Command command);
void ExecuteOpcode(SPBasicSuite* basic, AEGP_PluginID pluginId, GWCtrlOpcode op);
void ApplyPendingNudge(SPBasicSuite* basic);
bool NudgePending();
void ReportHostEvent(GWHostEvent event);

}  // namespace Ae
}  // namespace Glasswing
