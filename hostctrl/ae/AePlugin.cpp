/*
 * Runs opcodes from Glasswing against the host and reports the host's play/pause toggles back. The
 * bridge's dispatch pushes an opcode and requests an idle call; IdleHook first undoes an earlier
 * nudge, then pops opcodes until the queue is empty and hands them to ExecuteOpcode. Reports go
 * the other way through ReportHostEvent, either from the command hook or from PlayPause itself.
 * EntryPointFunc fills the shared state below before it publishes the dispatch, and DeathHook
 * retracts the dispatch before it gives the suite back.
 */
#include "ae/AePlugin.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "ae/AeLog.h"
#include "ae/AeTime.h"
#include "ae/CommandQueue.h"
#include "aegp_sdk/kit/AEGP_SuiteHandler.h"
#include "bridge/HostActivation.h"
#include "bridge/LoadedImage.h"

namespace Glasswing {
namespace Ae {
namespace {

constexpr int kBigStep = 5;

// Written at load on the main thread; read there.
SPBasicSuite* sP = nullptr;
AEGP_PluginID sPluginId = 0;
// The Utility suite, kept from load to the death hook: the bridge (on any thread) asks the host
// for idle calls through it, so it is read and cleared atomically.
std::atomic<const AEGP_UtilitySuite13*> sUtil6{nullptr};
// Main thread only.
bool sRunningOwnCommand = false;
// Set from a nudge until the next idle call; sNudgeRestore has a meaning only while this is true.
bool sNudgePending = false;
A_Time sNudgeRestore{0, 0};

// The dispatch starts out null, so whoever gets the record before load has finished finds nothing
// to call.
GWCtrlBridge sBridge = {nullptr, GW_CTRL_BRIDGE_VERSION};

CommandQueue& Queue() {
  // Built on first use: the language runs a local static's initialiser once, even when a pusher
  // and the idle hook arrive together.
  static CommandQueue* const queue =
      new CommandQueue();  // never destroyed: the bridge may run late
  return *queue;
}

// The cached host-event entry of Glasswing (null until found).
std::atomic<GWTransmitHostEventFn> sHostEvent{nullptr};

// Does nothing before load has stored the suite or after the death hook has cleared it; an opcode
// pushed then just waits in the queue.
void RequestIdle() {
  if (const AEGP_UtilitySuite13* util = sUtil6.load()) util->CauseIdleRoutinesToBeCalled();
}

// The composition to work on and its item: the most recently used one, else the active item's.
bool FrontComp(AEGP_SuiteHandler& suites, AEGP_CompH& comp, AEGP_ItemH& item) {
  const AEGP_CompSuite26* comps = suites.CompSuite26();
  const AEGP_ItemSuite14* items = suites.ItemSuite14();
  if (!comps || !items) return false;
  // The results of the host calls below are not checked, so the handles are nulled first: a call
  // that leaves its output untouched then reads as nothing found.
  comp = nullptr;
  item = nullptr;
  comps->GetMostRecentlyUsedComp(&comp);
  if (!comp) {
    AEGP_ItemH active = nullptr;
    items->GetActiveItem(&active);
    if (active) comps->GetCompFromItem(active, &comp);
  }
  if (!comp) return false;
  comps->GetItemFromComp(comp, &item);
  return item != nullptr;
}

// What the playhead moves work from: the current time, the frame rate and the last frame.
struct Playhead {
  A_Time cur{0, 0};
  A_FpLong fps = 0;
  // Units of cur.scale in one frame; 0 when the composition has no usable frame rate.
  int64_t tpf = 0;
  int64_t last = 0;  // the duration in the playhead's scale, less one frame
};

// Call it only after FrontComp succeeded, which has already tested both suites for null. A missing
// frame rate is not a failure here: it gives a tpf of 0, which StepFrames and Nudge test for
// themselves.
bool ReadPlayhead(AEGP_SuiteHandler& suites, AEGP_CompH comp, AEGP_ItemH item, Playhead& p) {
  const AEGP_ItemSuite14* items = suites.ItemSuite14();
  const AEGP_CompSuite26* comps = suites.CompSuite26();
  if (items->GetItemCurrentTime(item, &p.cur) != A_Err_NONE) return false;
  comps->GetCompFramerate(comp, &p.fps);
  p.tpf = TicksPerFrame(p.cur.scale, p.fps);
  A_Time dur{0, 0};
  items->GetItemDuration(item, &dur);
  // 100 frames at 30 fps in scale 30000: tpf is 1000 and last is 100000 - 1000 = 99000, the start
  // of frame 99. An empty duration makes it negative, hence the max(last, 0) in the callers.
  p.last = InScale(dur, p.cur.scale) - p.tpf;
  return true;
}

void StepFrames(SPBasicSuite* basic, int n) {
  AEGP_SuiteHandler suites(basic);
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = nullptr;
  Playhead p;
  if (!FrontComp(suites, comp, item) || !ReadPlayhead(suites, comp, item, p)) return;
  // Written as !(fps > 0) so that NaN is turned away too.
  if (!(p.fps > 0) || p.tpf == 0) return;
  int64_t target = p.cur.value + n * p.tpf;
  // Five steps on from frame 97 at 1000 units a frame give 102000, beyond 99000, so the playhead
  // lands on the last frame. The next line lifts a target before the start, or a negative last, to
  // 0.
  if (target > std::max<int64_t>(p.last, 0)) target = p.last;
  target = std::max<int64_t>(target, 0);
  const A_Time to = MakeTime(target, p.cur.scale);
  suites.ItemSuite14()->SetItemCurrentTime(item, &to);
  GW_LOG_DEBUG(AeLog(), "[dx] step frames=%d -> value=%ld scale=%lu", n,
               static_cast<long>(to.value), static_cast<unsigned long>(to.scale));
}

void GotoEdge(SPBasicSuite* basic, bool end) {
  AEGP_SuiteHandler suites(basic);
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = nullptr;
  Playhead p;
  if (!FrontComp(suites, comp, item) || !ReadPlayhead(suites, comp, item, p)) return;
  // With a scale of 0 InScale answers 0 for any time, so no edge could be worked out.
  if (p.cur.scale == 0) return;
  A_Time ws{0, 0}, wd{0, 0};
  const A_Err wsErr = suites.CompSuite26()->GetCompWorkAreaStart(comp, &ws);
  const A_Err wdErr = suites.CompSuite26()->GetCompWorkAreaDuration(comp, &wd);
  int64_t edge = InScale(ws, p.cur.scale);
  // Start plus duration is the first instant after the work area, so one frame comes off. For 80
  // frames from frame 10 in scale 30000: 10000 + 80000 - 1000 = 89000, which is frame 89.
  if (end) edge = edge + InScale(wd, p.cur.scale) - p.tpf;
  const int64_t target = std::clamp<int64_t>(edge, 0, std::max<int64_t>(p.last, 0));
  const A_Time to = MakeTime(target, p.cur.scale);
  suites.ItemSuite14()->SetItemCurrentTime(item, &to);
  // Read again for the log line only, in the host's own scale; Playhead keeps just the converted
  // last frame.
  A_Time dur{0, 0};
  suites.ItemSuite14()->GetItemDuration(item, &dur);
  GW_LOG_DEFAULT(AeLog(),
                 "ae: goto %{public}s cur=%ld/%lu dur=%ld/%lu wa=%ld/%lu+%ld/%lu err=%ld,%ld "
                 "ticks=%ld -> %ld",
                 end ? "end" : "start", static_cast<long>(p.cur.value),
                 static_cast<unsigned long>(p.cur.scale), static_cast<long>(dur.value),
                 static_cast<unsigned long>(dur.scale), static_cast<long>(ws.value),
                 static_cast<unsigned long>(ws.scale), static_cast<long>(wd.value),
                 static_cast<unsigned long>(wd.scale), static_cast<long>(wsErr),
                 static_cast<long>(wdErr), static_cast<long>(p.tpf), static_cast<long>(to.value));
}

void Nudge(SPBasicSuite* basic) {
  AEGP_SuiteHandler suites(basic);
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = nullptr;
  Playhead p;
  if (!FrontComp(suites, comp, item) || !ReadPlayhead(suites, comp, item, p)) return;
  if (!(p.fps > 0) || p.tpf == 0) return;
  const int64_t last = std::max<int64_t>(p.last, 0);
  // Forward when a frame lies ahead, else back: at 1000 units a frame with last at 99000, 40000
  // goes to 41000 and 99000 goes to 98000.
  int64_t target = p.cur.value + p.tpf <= last ? p.cur.value + p.tpf : p.cur.value - p.tpf;
  target = std::max<int64_t>(target, 0);
  // A composition of one frame has nowhere to go: the step back from 0 is lifted to 0 again.
  // Leaving here keeps any restore from being scheduled.
  if (target == p.cur.value) return;
  const A_Time to = MakeTime(target, p.cur.scale);
  suites.ItemSuite14()->SetItemCurrentTime(item, &to);
  sNudgeRestore = p.cur;
  sNudgePending = true;
  GW_LOG_DEBUG(AeLog(), "[dx] nudge step -> value=%ld (restore=%ld)", static_cast<long>(to.value),
               static_cast<long>(p.cur.value));
}

void PlayPause(SPBasicSuite* basic) {
  AEGP_SuiteHandler suites(basic);
  const AEGP_CommandSuite1* commands = suites.CommandSuite1();
  if (!commands) return;
  // Taken before the activation call, so the log shows the state as it was found.
  const bool active = IsAppActive();
  if (!active) FakeAppBecomeActive();
  // The command hook may be called from inside DoCommand. The flag makes OnHostCommand pass over
  // that call, which would otherwise report the same toggle a second time.
  sRunningOwnCommand = true;
  const A_Err err = commands->DoCommand(kPlayPauseCommand);
  sRunningOwnCommand = false;
  // The command hook ignored this run: the toggle is reported here, once.
  if (err == A_Err_NONE) ReportHostEvent(GWHostEvent_HostPreviewToggled);
  GW_LOG_DEFAULT(AeLog(), "ae: play/pause: command %ld err=%d active=%d",
                 static_cast<long>(kPlayPauseCommand), static_cast<int>(err), active ? 1 : 0);
}

}  // namespace

GWCtrlBridge* BridgeRecord() { return &sBridge; }

int32_t AeBridgeDispatch_C(GWCtrlOpcode op) {
  try {
    // Pushed before the idle call is requested, so that the call answering the request finds the
    // opcode. Values without a meaning are queued as well and fall through in ExecuteOpcode.
    Queue().Push(op);
    RequestIdle();
  } catch (...) {
    // Nothing crosses back into Glasswing; the opcode may be lost, the caller is told it was
    // accepted either way (as the bridge always answers).
  }
  return GW_CTRL_DONE;
}

// Each helper looks up the composition and reads the playhead afresh, so an opcode starts from
// wherever the one before it left the playhead.
void ExecuteOpcode(SPBasicSuite* basic, AEGP_PluginID /*pluginId*/, GWCtrlOpcode op) {
  if (!basic) return;
  switch (op) {
    case GWCtrlOpcode_PlayPause:
      PlayPause(basic);
      break;
    case GWCtrlOpcode_StepForward:
      StepFrames(basic, +1);
      break;
    case GWCtrlOpcode_StepBack:
      StepFrames(basic, -1);
      break;
    case GWCtrlOpcode_StepForwardBig:
      StepFrames(basic, +kBigStep);
      break;
    case GWCtrlOpcode_StepBackBig:
      StepFrames(basic, -kBigStep);
      break;
    case GWCtrlOpcode_GotoStart:
      GotoEdge(basic, false);
      break;
    case GWCtrlOpcode_GotoEnd:
      GotoEdge(basic, true);
      break;
    case GWCtrlOpcode_NudgeInitialFrame:
      Nudge(basic);
      break;
    default:  // the shuttles, and values without a meaning: nothing
      break;
  }
}

bool NudgePending() { return sNudgePending; }

void ApplyPendingNudge(SPBasicSuite* basic) {
  if (!basic || !sNudgePending) return;
  // Cleared before the composition is looked up: if there is none, the restore is given up instead
  // of being tried at each later idle call.
  sNudgePending = false;
  AEGP_SuiteHandler suites(basic);
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = nullptr;
  if (!FrontComp(suites, comp, item)) return;
  suites.ItemSuite14()->SetItemCurrentTime(item, &sNudgeRestore);
  GW_LOG_DEBUG(AeLog(), "[dx] nudge restore -> value=%ld", static_cast<long>(sNudgeRestore.value));
}

// A successful lookup is cached, a failed one is not, so Transmit may be loaded later than this
// plug-in: the next event simply looks again.
void ReportHostEvent(GWHostEvent event) {
  if (GWTransmitHostEventFn report = sHostEvent.load()) {
    report(event);
    return;
  }
  void* found = nullptr;
  if (ResolveInLoadedImage(GW_TRANSMIT_IMAGE_NAME, GW_TRANSMIT_HOST_EVENT_SYMBOL, &found) ==
      ImageLookup::Resolved) {
    auto report = reinterpret_cast<GWTransmitHostEventFn>(found);
    sHostEvent.store(report);
    report(event);
    return;
  }
  GW_LOG_DEFAULT(AeLog(), "ae: Transmit plugin not loaded; host event %d dropped",
                 static_cast<int>(event));
}

void OnHostCommand(AEGP_Command command) {
  if (command == kPlayPauseCommand && !sRunningOwnCommand) {
    ReportHostEvent(GWHostEvent_HostPreviewToggled);
  }
}

// An exception ends the current batch and is logged, but does not reach the host; opcodes still in
// the queue run at a later idle call.
A_Err IdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, int32_t*) {
  try {
    // Must come before the queue is run. Afterwards, it would undo a nudge from this same batch at
    // once, and would overwrite the moves of any steps queued behind an earlier nudge.
    ApplyPendingNudge(sP);
    while (const std::optional<GWCtrlOpcode> op = Queue().Pop()) ExecuteOpcode(sP, sPluginId, *op);
    // A nudge is undone at the next idle call: ask for it soon.
    if (sNudgePending) RequestIdle();
  } catch (const std::exception& e) {
    GW_LOG_ERROR(AeLog(), "ae: idle failed: %{public}s", e.what());
  } catch (...) {
    GW_LOG_ERROR(AeLog(), "ae: idle failed");
  }
  return A_Err_NONE;
}

A_Err DeathHook(AEGP_GlobalRefcon, AEGP_DeathRefcon) {
  // The dispatch goes first: readers that load it from now on get null, and one already inside it
  // still finds the queue, which outlives this hook.
  GWCtrlBridgeStoreDispatch(&sBridge, nullptr);
  // The suite taken at load goes back with the plug-in's last call.
  if (sUtil6.exchange(nullptr) && sP && sP->ReleaseSuite) {
    // The exchange above hands out the pointer once, so the suite is released once per successful
    // acquire even if this hook ran again.
    sP->ReleaseSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13);
  }
  GW_LOG_DEFAULT(AeLog(), "ae: death — bridge retracted");
  return A_Err_NONE;
}

A_Err CommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority,
                  bool, bool* handled) {
  if (handled) *handled = false;  // the host still runs the command
  try {
    OnHostCommand(command);
  } catch (...) {
    GW_LOG_ERROR(AeLog(), "ae: command hook failed");
  }
  return A_Err_NONE;
}

A_Err EntryPointFunc(SPBasicSuite* basic, int32_t majorVersion, int32_t minorVersion,
                     AEGP_PluginID pluginId, AEGP_GlobalRefcon*) {
  // Stored before the hooks are registered, because IdleHook and DeathHook take the suite pointer
  // from here and not from their arguments.
  sP = basic;
  sPluginId = pluginId;
  const void* util = nullptr;
  if (basic && basic->AcquireSuite &&
      basic->AcquireSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13, &util) == kSPNoError &&
      util) {
    // Acquired straight from basic, not through a suite handler, because it has to stay held after
    // this function returns.
    sUtil6.store(static_cast<const AEGP_UtilitySuite13*>(util));
  }
  // These start as errors, so a missing register suite counts as a failed idle hook.
  A_Err idleErr = A_Err_GENERIC, deathErr = A_Err_GENERIC, cmdErr = A_Err_GENERIC;
  {
    AEGP_SuiteHandler suites(basic);
    if (const AEGP_RegisterSuite6* reg = suites.RegisterSuite6()) {
      idleErr = reg->RegisterIdleHook(pluginId, &IdleHook, nullptr);
      deathErr = reg->RegisterDeathHook(pluginId, &DeathHook, nullptr);
      cmdErr = reg->RegisterCommandHook(pluginId, AEGP_HP_BeforeAE, 0, &CommandHook, nullptr);
    }
  }
  // Without an idle hook nothing would ever pop the queue, and the dispatch would accept opcodes
  // that never run. A failed death or command hook is only logged.
  if (idleErr != A_Err_NONE) {
    GW_LOG_ERROR(AeLog(),
                 "ae: idle hook registration FAILED (err=%ld) — not publishing bridge; transport "
                 "falls back to keyboard",
                 static_cast<long>(idleErr));
  } else {
    // From here on other threads can call in, so the utility suite their idle requests go through
    // is stored beforehand.
    GWCtrlBridgeStoreDispatch(&sBridge, &AeBridgeDispatch_C);
  }
  GW_LOG_DEFAULT(AeLog(),
                 "ae: GlasswingAE loaded (AE %ld.%ld) id=%ld idleErr=%ld deathErr=%ld cmdErr=%ld — "
                 "bridge installed",
                 static_cast<long>(majorVersion), static_cast<long>(minorVersion),
                 static_cast<long>(pluginId), static_cast<long>(idleErr),
                 static_cast<long>(deathErr), static_cast<long>(cmdErr));
  return A_Err_NONE;
}

}  // namespace Ae
}  // namespace Glasswing
