// The control bridge of this plug-in: the record Glasswing reaches through gw_ctrl_bridge_get,
// the connection it uses, and its dispatch, which runs transport opcodes through the host.
//
// Threads: BridgeDispatch_C runs on Glasswing's control reader thread (not the main thread);
// play/pause is handed to the main queue, every other opcode runs on the caller's thread. Host
// calls are serialised by the connection's gate (HostCallGate.h). BridgeMutex guards only the
// shared pointer to the connection in use; it is never held across a host call.
//
// Publication: Connect publishes its connection only once it has every suite and reference, and
// retracts its previous one before it starts, so the bridge is dormant (dispatch null, -1) rather
// than ever running on a connection that is being replaced or has failed. Disconnect retracts it
// first thing. A dispatch already running keeps its own reference, so the connection (and its
// suites) go only after it returns.
#pragma once

#include <memory>
#include <mutex>

#include "bridge/GWCtrlBridge.h"
#include "ctrlsurface/TransportCtx.h"

namespace Glasswing {
namespace Ctrl {

GWCtrlBridge* BridgeRecord();  // sBridge
std::mutex& BridgeMutex();
std::shared_ptr<TransportCtx>& BridgeCtx();  // under BridgeMutex

// Makes ctx the connection the bridge uses and installs the dispatch.
void PublishBridge(std::shared_ptr<TransportCtx> ctx);
// When the bridge uses ctx: clears the dispatch and the connection. A connection of another
// plug-in instance is left in place.
void RetractBridge(const TransportCtx* ctx);

int32_t BridgeDispatch_C(GWCtrlOpcode op);

// Main thread: runs the host's toggle-play (wantPlay) or shuttle-stop command and checks 250 ms
// later that it took effect, retrying once (attempt 0 -> 1).
void PlayPauseOnMainMac(std::weak_ptr<TransportCtx> weakCtx, bool wantPlay, int attempt);

// Runs the host command through the connection's command suite (the gate held by the caller).
SPErr RunHostCommandLocked(const TransportCtx& ctx, const ADOBESDK_UTF16Char* commandId);

}  // namespace Ctrl
}  // namespace Glasswing
