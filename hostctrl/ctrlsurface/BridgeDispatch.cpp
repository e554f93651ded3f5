/*
 * Turns a transport opcode from the bridge into host calls on the connection last published.
 * PublishBridge and RetractBridge change the connection and the dispatch pointer together under
 * one mutex; Dispatch copies the connection under that mutex, lets go of it, and then enters the
 * connection's gate for the host calls. Play/pause takes a longer path: the wanted state is fixed
 * on the calling thread, PlayPauseOnMainMac issues the command on the main queue, and
 * CheckPlayPauseOnMain reads the state back and starts the one retry. Queued work holds the
 * connection weakly, so it ends quietly once the connection has gone.
 */
#include "ctrlsurface/BridgeDispatch.h"

#include <chrono>
#include <exception>
#include <thread>

#include "bridge/HostActivation.h"
#include "ctrlsurface/CtrlLog.h"
#include "ctrlsurface/CtrlState.h"
#include "ctrlsurface/SdkStrings.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace Ctrl {
namespace {

using namespace std::chrono_literals;

// How long a play/pause gets before its effect is checked.
constexpr auto kPlayPauseCheckDelay = 250ms;
// The nudge's pause between its two jogs: long enough for the host to render the frame between.
constexpr auto kNudgePause = 60ms;
constexpr float kJogRate = 24.0f;

GWCtrlBridge sBridge = {nullptr, GW_CTRL_BRIDGE_VERSION};

const char* PlayWord(bool wantPlay) { return wantPlay ? "play" : "pause"; }

void CheckPlayPauseOnMain(const std::weak_ptr<TransportCtx>& weakCtx, bool wantPlay, int attempt);

// The host's answer to the play-state query, through the gate already held.
SPErr ReadPlayStateLocked(const TransportCtx& ctx, bool& playing) {
  playing = false;
  return ctx.transportSuite->GetPlayState(ctx.transportRef, &playing);
}

int32_t Dispatch(GWCtrlOpcode op) {
  std::shared_ptr<TransportCtx> ctx;
  {
    std::lock_guard<std::mutex> lock(BridgeMutex());
    ctx = BridgeCtx();
  }
  // A caller may have loaded the dispatch pointer just before a retraction; it then finds no
  // connection here and gets -1.
  if (!ctx) return GW_CTRL_UNAVAILABLE;

  GateHold hold(ctx->hostCalls);
  // Tested only once the gate is held, so that a change made while this thread waited for it is
  // seen.
  if (!ctx->Ready()) return GW_CTRL_UNAVAILABLE;
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: bridge dispatch op=%d", static_cast<int>(op));

  const auto* transport = ctx->transportSuite;
  ADOBESDK_ControlSurfaceHostTransport* transportRef = ctx->transportRef;
  SPErr err = kSPNoError;
  switch (op) {
    case GWCtrlOpcode_PlayPause: {
      bool playing = false;
      err = ReadPlayStateLocked(*ctx, playing);
      if (err != kSPNoError) break;
      // The target state is fixed here, so a retry aims at the same state instead of reversing it.
      // GW_CTRL_DONE then means only that the command was queued, not that playback changed.
      MainQueue::Main().Post([weak = std::weak_ptr<TransportCtx>(ctx), wantPlay = !playing] {
        PlayPauseOnMainMac(weak, wantPlay, 0);
      });
      return GW_CTRL_DONE;
    }
    case GWCtrlOpcode_StepForward:
      err = RunHostCommandLocked(*ctx, kCmdTransportStepForward.c_str());
      break;
    case GWCtrlOpcode_StepBack:
      err = RunHostCommandLocked(*ctx, kCmdTransportStepBack.c_str());
      break;
    case GWCtrlOpcode_StepForwardBig:
      err = RunHostCommandLocked(*ctx, kCmdTransportStepForwardBig.c_str());
      break;
    case GWCtrlOpcode_StepBackBig:
      err = RunHostCommandLocked(*ctx, kCmdTransportStepBackBig.c_str());
      break;
    case GWCtrlOpcode_GotoStart:
      err = RunHostCommandLocked(*ctx, kCmdGotoIn.c_str());
      break;
    case GWCtrlOpcode_GotoEnd:
      err = RunHostCommandLocked(*ctx, kCmdGotoOut.c_str());
      break;
    case GWCtrlOpcode_ShuttleLeft:
      transport->Stop(transportRef);  // only the shuttle's result counts
      err = transport->ShuttleLeft(transportRef);
      break;
    case GWCtrlOpcode_ShuttleStop:
      err = transport->Stop(transportRef);
      break;
    case GWCtrlOpcode_ShuttleRight:
      transport->Stop(transportRef);
      err = transport->ShuttleRight(transportRef);
      break;
    case GWCtrlOpcode_NudgeInitialFrame:
      // One jog forward and one back cancel out, so the playhead ends where it was; only the
      // second result is reported.
      transport->Jog(transportRef, 0, +1.0f, kJogRate);
      // The gate stays held: no other host call of ours comes between the two jogs. The main
      // thread is not held up by it (its work waits on the main queue, not on this thread).
      std::this_thread::sleep_for(kNudgePause);
      err = transport->Jog(transportRef, 0, -1.0f, kJogRate);
      break;
    default:
      return GW_CTRL_UNAVAILABLE;
  }
  if (err != kSPNoError) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: Dispatch(op=%d) err=0x%08x", static_cast<int>(op),
                 static_cast<unsigned>(err));
    return GW_CTRL_HOST_CALL_FAILED;
  }
  return GW_CTRL_DONE;
}

void CheckPlayPauseOnMain(const std::weak_ptr<TransportCtx>& weakCtx, bool wantPlay, int attempt) {
  std::shared_ptr<TransportCtx> ctx = weakCtx.lock();
  if (!ctx) return;
  // When the gate is busy, this call is deferred with the same arguments, so waiting for the gate
  // does not use up the retry.
  if (!ctx->hostCalls.TryEnterOrDefer(
          [weakCtx, wantPlay, attempt] { CheckPlayPauseOnMain(weakCtx, wantPlay, attempt); })) {
    return;
  }
  bool playing = false;
  {
    // TryEnterOrDefer has already entered the gate, so the hold adopts it and leaves it at the end
    // of the block. The retry below enters the gate for itself and so must come after that block.
    GateHold hold(ctx->hostCalls, GateHold::Adopt{});
    // A connection that went away meanwhile has nothing left to check.
    if (!ctx->TransportReady()) return;
    ReadPlayStateLocked(*ctx, playing);
  }
  if (playing == wantPlay) {
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: %{public}s took effect (attempt=%d)", PlayWord(wantPlay),
                   attempt);
  } else if (attempt == 0) {
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: %{public}s had no effect after 250 ms, retrying",
                   PlayWord(wantPlay));
    // A play that never starts goes like this: attempt 0 runs and is checked after 250 ms, attempt
    // 1 runs and is checked again, and the error below ends it.
    PlayPauseOnMainMac(weakCtx, wantPlay, 1);
  } else {
    GW_LOG_ERROR(CtrlLog(), "ctrl: %{public}s had no effect after retry (active=%d)",
                 PlayWord(wantPlay), IsAppActive() ? 1 : 0);
  }
}

}  // namespace

GWCtrlBridge* BridgeRecord() { return &sBridge; }

std::mutex& BridgeMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TransportCtx>& BridgeCtx() {
  static std::shared_ptr<TransportCtx> ctx;
  return ctx;
}

void PublishBridge(std::shared_ptr<TransportCtx> ctx) {
  std::lock_guard<std::mutex> lock(BridgeMutex());
  BridgeCtx() = std::move(ctx);
  GWCtrlBridgeStoreDispatch(&sBridge, &BridgeDispatch_C);
}

void RetractBridge(const TransportCtx* ctx) {
  std::shared_ptr<TransportCtx> dropped;  // let go of outside the mutex
  std::lock_guard<std::mutex> lock(BridgeMutex());
  // The null test matters: with no connection published, get() is null too and would match a null
  // ctx. If instance B published after instance A, retracting A's connection ends here and B's
  // stays in use.
  if (!ctx || BridgeCtx().get() != ctx) return;
  GWCtrlBridgeStoreDispatch(&sBridge, nullptr);
  dropped = std::move(BridgeCtx());
  BridgeCtx().reset();
}

SPErr RunHostCommandLocked(const TransportCtx& ctx, const ADOBESDK_UTF16Char* commandId) {
  const ADOBESDK_StringSuite1* strings = State().stringSuite.load();
  if (!strings || !ctx.commandSuite || !ctx.commandRef) return kSPBadParameterError;
  ADOBESDK_String id{nullptr};
  SPErr err = strings->AllocateFromUTF16(commandId, &id);
  if (err != kSPNoError) return err;
  err = ctx.commandSuite->RunCommand(ctx.commandRef, nullptr, &id);
  // The string is given back whether or not the command succeeded; the caller gets the command's
  // own result.
  strings->DisposeString(&id);
  return err;
}

int32_t BridgeDispatch_C(GWCtrlOpcode op) {
  // No exception may cross the C function pointer into the other plug-in, so each becomes -2.
  try {
    return Dispatch(op);
  } catch (const std::exception& e) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: Dispatch(op=%d) failed: %{public}s", static_cast<int>(op),
                 e.what());
  } catch (...) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: Dispatch(op=%d) failed", static_cast<int>(op));
  }
  return GW_CTRL_HOST_CALL_FAILED;
}

void PlayPauseOnMainMac(std::weak_ptr<TransportCtx> weakCtx, bool wantPlay, int attempt) {
  std::shared_ptr<TransportCtx> ctx = weakCtx.lock();
  if (!ctx) return;
  if (!ctx->hostCalls.TryEnterOrDefer(
          [weakCtx, wantPlay, attempt] { PlayPauseOnMainMac(weakCtx, wantPlay, attempt); })) {
    return;
  }
  {
    GateHold hold(ctx->hostCalls, GateHold::Adopt{});
    if (!ctx->TransportReady()) return;
    const bool active = IsAppActive();
    if (!active) FakeAppBecomeActive();
    // Pausing uses the stop command and not the toggle, which would start playback again if it had
    // stopped meanwhile.
    const SPErr err = RunHostCommandLocked(
        *ctx, wantPlay ? kCmdTransportTogglePlay.c_str() : kCmdTransportShuttleStop.c_str());
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: %{public}s: %{public}s err=0x%08x active=%d attempt=%d",
                   PlayWord(wantPlay), wantPlay ? "toggleplay" : "shuttle.stop",
                   static_cast<unsigned>(err), active ? 1 : 0, attempt);
  }
  // Queued whatever err was, so a command the host refused also gets its check and retry.
  MainQueue::Main().PostAfter(kPlayPauseCheckDelay,
                              [weakCtx = std::move(weakCtx), wantPlay, attempt] {
                                CheckPlayPauseOnMain(weakCtx, wantPlay, attempt);
                              });
}

}  // namespace Ctrl
}  // namespace Glasswing
