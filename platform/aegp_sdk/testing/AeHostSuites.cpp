/*
 * Serves the five AEGP suites from static tables of C functions, which find the current
 * AeHostSuites through gHost, query its composition and store plug-in hooks; the host's side later
 * runs those hooks. Hook lists, injected failures, the call log and the idle handler share mutex_,
 * which is released before a hook or handler runs, so these may call back in. The composition must
 * outlive the host object, which holds only a reference.
 */
#include "aegp_sdk/testing/AeHostSuites.h"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace HostKit {
namespace {

// The host the suites' entry points serve. Most of them run on the main thread, as the host
// itself does; CauseIdleRoutinesToBeCalled may come from any thread, so it holds gHostLifetime
// shared for the whole call and the host's destructor takes it exclusively to leave: a late
// request finds no host rather than one being torn down.
std::atomic<AeHostSuites*> gHost{nullptr};
std::shared_mutex gHostLifetime;

// The composition and its item, as the handles the suites hand out.
struct Tag {
  int kind;
};
// Handles are the addresses of these two objects, so an item handle never equals a comp handle,
// and both last for the whole process.
Tag gItem{1};
Tag gComp{2};
AEGP_ItemH ItemHandle() { return reinterpret_cast<AEGP_ItemH>(&gItem); }
AEGP_CompH CompHandle() { return reinterpret_cast<AEGP_CompH>(&gComp); }

A_Err Reserved() { return A_Err_NOT_IMPLEMENTED; }

// Treats the suite as an array of function pointers, so it fits only a struct made up wholly of
// them. It overwrites every slot and must run before the real entries are assigned; the rest then
// answer A_Err_NOT_IMPLEMENTED.
template <typename Table>
void FillReserved(Table& table) {
  auto* slots = reinterpret_cast<AEGP_ReservedProc*>(&table);
  for (size_t i = 0; i < sizeof(Table) / sizeof(AEGP_ReservedProc); ++i) slots[i] = &Reserved;
}

}  // namespace

// The suites' C entry points, with the host's private parts at hand.
struct AeHostSuitesAccess {
  static AeHostSuites* Host() { return gHost.load(); }

  // Requests are counted even with no handler set. The handler runs without mutex_ but with
  // gHostLifetime still held shared, so it must not destroy the host: the destructor would wait
  // for this very call.
  static A_Err CauseIdle() {
    std::shared_lock<std::shared_mutex> alive(gHostLifetime);
    AeHostSuites* h = Host();
    if (!h) return A_Err_GENERIC;
    h->idleRequests_.fetch_add(1);
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(h->mutex_);
      handler = h->idleRequest_;
    }
    if (handler) handler();
    return A_Err_NONE;
  }

  static A_Err Register(AeHostSuites::Op op, std::vector<AeHostSuites::Hook> AeHostSuites::*list,
                        AeHostSuites::Hook hook) {
    AeHostSuites* h = Host();
    if (!h) return A_Err_GENERIC;
    if (!hook.fn) return A_Err_PARAMETER;
    // Failure locks mutex_ itself, so it must return before the lock below; the mutex is not
    // recursive. A refused hook is not stored.
    if (const A_Err e = h->Failure(op)) return e;
    std::lock_guard<std::mutex> lock(h->mutex_);
    (h->*list).push_back(hook);
    return A_Err_NONE;
  }

  static A_Err RegisterCommandHook(AEGP_PluginID plugin, AEGP_HookPriority priority,
                                   AEGP_Command command, AEGP_CommandHook hook,
                                   AEGP_CommandRefcon refcon) {
    return Register(AeHostSuites::Op::RegisterCommand, &AeHostSuites::command_,
                    {plugin, reinterpret_cast<void*>(hook), refcon, priority, command});
  }
  static A_Err RegisterDeathHook(AEGP_PluginID plugin, AEGP_DeathHook hook,
                                 AEGP_DeathRefcon refcon) {
    return Register(AeHostSuites::Op::RegisterDeath, &AeHostSuites::death_,
                    {plugin, reinterpret_cast<void*>(hook), refcon, 0, 0});
  }
  static A_Err RegisterIdleHook(AEGP_PluginID plugin, AEGP_IdleHook hook, AEGP_IdleRefcon refcon) {
    return Register(AeHostSuites::Op::RegisterIdle, &AeHostSuites::idle_,
                    {plugin, reinterpret_cast<void*>(hook), refcon, 0, 0});
  }

  static A_Err DoCommand(AEGP_Command command) {
    AeHostSuites* h = Host();
    if (!h) return A_Err_GENERIC;
    h->Note("DoCommand");
    if (const A_Err e = h->Failure(AeHostSuites::Op::DoCommand)) return e;
    return h->RunCommand(command);
  }

  // Item and comp suites: one composition, when the host has one open.
  static AeHostSuites* Open(const char* what) {
    AeHostSuites* h = Host();
    if (!h) return nullptr;
    h->Note(what);
    return h->comp_.Open() ? h : nullptr;
  }

  static A_Err GetActiveItem(AEGP_ItemH* item) {
    if (!item) return A_Err_PARAMETER;
    *item = Open("GetActiveItem") ? ItemHandle() : nullptr;
    return A_Err_NONE;
  }
  // Open comes first so that the call is logged even with bad arguments. These are then reported
  // ahead of a missing composition: a foreign handle gives A_Err_PARAMETER with nothing open.
  static A_Err GetItemDuration(AEGP_ItemH item, A_Time* out) {
    AeHostSuites* h = Open("GetItemDuration");
    if (!out || item != ItemHandle()) return A_Err_PARAMETER;
    if (!h) return A_Err_NO_ITEM;
    *out = h->FrameTime(h->comp_.Frames());
    return A_Err_NONE;
  }
  static A_Err GetItemCurrentTime(AEGP_ItemH item, A_Time* out) {
    AeHostSuites* h = Open("GetItemCurrentTime");
    if (!out || item != ItemHandle()) return A_Err_PARAMETER;
    if (!h) return A_Err_NO_ITEM;
    *out = h->FrameTime(h->comp_.Playhead());
    return A_Err_NONE;
  }
  static A_Err SetItemCurrentTime(AEGP_ItemH item, const A_Time* time) {
    AeHostSuites* h = Open("SetItemCurrentTime");
    // A zero scale must stop here because FrameAt divides by it.
    if (!time || item != ItemHandle() || time->scale == 0) return A_Err_PARAMETER;
    if (!h) return A_Err_NO_ITEM;
    if (const A_Err e = h->Failure(AeHostSuites::Op::SetCurrentTime)) return e;
    h->comp_.Seek(h->FrameAt(*time));
    return A_Err_NONE;
  }
  // An unknown item is not an error: it gives a null comp with A_Err_NONE, after the call is
  // logged.
  static A_Err GetCompFromItem(AEGP_ItemH item, AEGP_CompH* comp) {
    if (!comp) return A_Err_PARAMETER;
    *comp = Open("GetCompFromItem") && item == ItemHandle() ? CompHandle() : nullptr;
    return A_Err_NONE;
  }
  static A_Err GetItemFromComp(AEGP_CompH comp, AEGP_ItemH* item) {
    if (!item) return A_Err_PARAMETER;
    *item = Open("GetItemFromComp") && comp == CompHandle() ? ItemHandle() : nullptr;
    return A_Err_NONE;
  }
  static A_Err GetCompFramerate(AEGP_CompH comp, A_FpLong* fps) {
    AeHostSuites* h = Open("GetCompFramerate");
    if (!fps || comp != CompHandle()) return A_Err_PARAMETER;
    if (!h) return A_Err_NO_ITEM;
    *fps = h->comp_.FrameRate();
    return A_Err_NONE;
  }
  static A_Err GetCompWorkAreaStart(AEGP_CompH comp, A_Time* out) {
    AeHostSuites* h = Open("GetCompWorkAreaStart");
    if (!out || comp != CompHandle()) return A_Err_PARAMETER;
    if (!h) return A_Err_NO_ITEM;
    *out = h->FrameTime(h->comp_.WorkAreaStart());
    return A_Err_NONE;
  }
  static A_Err GetCompWorkAreaDuration(AEGP_CompH comp, A_Time* out) {
    AeHostSuites* h = Open("GetCompWorkAreaDuration");
    if (!out || comp != CompHandle()) return A_Err_PARAMETER;
    if (!h) return A_Err_NO_ITEM;
    *out = h->FrameTime(h->comp_.WorkAreaFrames());
    return A_Err_NONE;
  }
  static A_Err GetMostRecentlyUsedComp(AEGP_CompH* comp) {
    if (!comp) return A_Err_PARAMETER;
    *comp = Open("GetMostRecentlyUsedComp") ? CompHandle() : nullptr;
    return A_Err_NONE;
  }
};

namespace {

AEGP_UtilitySuite13 MakeUtility() {
  AEGP_UtilitySuite13 s;
  FillReserved(s);
  s.CauseIdleRoutinesToBeCalled = &AeHostSuitesAccess::CauseIdle;
  return s;
}
AEGP_RegisterSuite6 MakeRegister() {
  AEGP_RegisterSuite6 s;
  FillReserved(s);
  s.RegisterCommandHook = &AeHostSuitesAccess::RegisterCommandHook;
  s.RegisterDeathHook = &AeHostSuitesAccess::RegisterDeathHook;
  s.RegisterIdleHook = &AeHostSuitesAccess::RegisterIdleHook;
  return s;
}
AEGP_CommandSuite1 MakeCommand() {
  AEGP_CommandSuite1 s;
  FillReserved(s);
  s.DoCommand = &AeHostSuitesAccess::DoCommand;
  return s;
}
AEGP_ItemSuite14 MakeItem() {
  AEGP_ItemSuite14 s;
  FillReserved(s);
  s.GetActiveItem = &AeHostSuitesAccess::GetActiveItem;
  s.GetItemDuration = &AeHostSuitesAccess::GetItemDuration;
  s.GetItemCurrentTime = &AeHostSuitesAccess::GetItemCurrentTime;
  s.SetItemCurrentTime = &AeHostSuitesAccess::SetItemCurrentTime;
  return s;
}
AEGP_CompSuite26 MakeComp() {
  AEGP_CompSuite26 s;
  FillReserved(s);
  s.GetCompFromItem = &AeHostSuitesAccess::GetCompFromItem;
  s.GetItemFromComp = &AeHostSuitesAccess::GetItemFromComp;
  s.GetCompFramerate = &AeHostSuitesAccess::GetCompFramerate;
  s.GetCompWorkAreaStart = &AeHostSuitesAccess::GetCompWorkAreaStart;
  s.GetCompWorkAreaDuration = &AeHostSuitesAccess::GetCompWorkAreaDuration;
  s.GetMostRecentlyUsedComp = &AeHostSuitesAccess::GetMostRecentlyUsedComp;
  return s;
}

// The broker gets the addresses of these tables. They hold no host state and outlive any host;
// their functions look up gHost on each call.
const AEGP_UtilitySuite13 kUtility = MakeUtility();
const AEGP_RegisterSuite6 kRegister = MakeRegister();
const AEGP_CommandSuite1 kCommand = MakeCommand();
const AEGP_ItemSuite14 kItem = MakeItem();
const AEGP_CompSuite26 kComp = MakeComp();

}  // namespace

// A timeScale of 0 derives the scale from the frame rate: 29.97 fps gives 29970, or 1000 units a
// frame, and a rate of 0 gives 1. The body publishes the host once its members are built,
// replacing an earlier one.
AeHostSuites::AeHostSuites(IAeComposition& composition, MainQueue::Queue* mainQueue,
                           uint32_t timeScale)
    : comp_(composition),
      mainQueue_(mainQueue),
      scale_(timeScale ? timeScale
                       : static_cast<uint32_t>(
                             std::max(1L, std::lround(composition.FrameRate() * 1000.0)))) {
  gHost.store(this);
}

// The exchange clears gHost only if it still points here, so destroying an older host leaves a
// newer one serving.
AeHostSuites::~AeHostSuites() {
  std::unique_lock<std::shared_mutex> leaving(gHostLifetime);
  AeHostSuites* self = this;
  gHost.compare_exchange_strong(self, nullptr);
}

void AeHostSuites::RegisterWith(FakeSuiteBroker& broker) const {
  broker.Register(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13, &kUtility);
  broker.Register(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion6, &kRegister);
  broker.Register(kAEGPCommandSuite, kAEGPCommandSuiteVersion1, &kCommand);
  broker.Register(kAEGPItemSuite, kAEGPItemSuiteVersion14, &kItem);
  broker.Register(kAEGPCompSuite, kAEGPCompSuiteVersion26, &kComp);
}

// Frame 10 at 25 fps with scale 25000 is 10 * 25000 / 25 = 10000 units, or 0.4 s. A rate of 0 or
// less gives 0 instead of dividing. The value must fit in 32 bits: at 1000 units a frame, that
// means frames up to 2147483.
A_Time AeHostSuites::FrameTime(int64_t frame) const {
  const double fps = comp_.FrameRate();
  const double units = fps > 0 ? static_cast<double>(frame) * scale_ / fps : 0.0;
  return A_Time{static_cast<int32_t>(std::llround(units)), scale_};
}

// Inverse of FrameTime. At 25 fps and scale 25000, a value of 10400 is frame 10.4 and becomes 10,
// while 10500 is 10.5 and becomes 11, as llround takes halves away from zero.
int64_t AeHostSuites::FrameAt(const A_Time& time) const {
  return std::llround(static_cast<double>(time.value) * comp_.FrameRate() /
                      static_cast<double>(time.scale));
}

// Works on a copy of the list, so a hook may register another during the pass; the newcomer waits
// for the next one.
int32_t AeHostSuites::CallIdleHooks() {
  std::vector<Hook> hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks = idle_;
  }
  int32_t sleep = -1;
  for (const Hook& h : hooks) {
    // Each hook starts from 100, which stands if it writes nothing. Answers of 100, 30 and 60
    // leave sleep at 100, 30 and 30.
    int32_t maxSleep = 100;
    reinterpret_cast<AEGP_IdleHook>(h.fn)(nullptr, h.refcon, &maxSleep);
    sleep = sleep < 0 ? maxSleep : std::min(sleep, maxSleep);
  }
  return sleep;
}

// The swap empties the list before a hook runs, so a second call does not repeat them. The idle
// and command lists go too and no longer lead into plug-ins that have shut down.
void AeHostSuites::CallDeathHooks() {
  std::vector<Hook> hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks.swap(death_);
    idle_.clear();
    command_.clear();
  }
  for (const Hook& h : hooks) reinterpret_cast<AEGP_DeathHook>(h.fn)(nullptr, h.refcon);
}

// Hooks run in registration order; the priority is only passed on. A hook registered for command 0
// gets every command. One that takes the command does not stop the rest: later hooks see handled
// as true. With hooks for 0, 2415 and 7, command 2415 calls the first two.
A_Err AeHostSuites::RunCommand(AEGP_Command command) {
  std::vector<Hook> hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks = command_;
  }
  bool handled = false;
  for (const Hook& h : hooks) {
    if (h.command != 0 && h.command != command) continue;
    bool took = false;
    reinterpret_cast<AEGP_CommandHook>(h.fn)(nullptr, h.refcon, command, h.priority, handled,
                                             &took);
    handled = handled || took;
  }
  return handled ? A_Err_NONE : comp_.RunCommand(command);
}

size_t AeHostSuites::IdleHookCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

size_t AeHostSuites::DeathHookCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return death_.size();
}

size_t AeHostSuites::CommandHookCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return command_.size();
}

// Replaces the previous handler. A CauseIdle call that has already copied the old one may still
// run it after this returns.
void AeHostSuites::SetIdleRequestHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  idleRequest_ = std::move(handler);
}

// A failure stays in force until ClearFailures. Failure answers with the first entry for an op, so
// a second Fail for that op has no effect meanwhile.
void AeHostSuites::Fail(Op op, A_Err error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.emplace_back(op, error);
}

void AeHostSuites::ClearFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
}

A_Err AeHostSuites::Failure(Op op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& f : failures_) {
    if (f.first == op) return f.second;
  }
  return A_Err_NONE;
}

// Without a main queue, calls are logged as off the main thread. The queue is asked before mutex_
// is taken, so its code does not run under this lock.
void AeHostSuites::Note(const char* what) {
  const bool onMain = mainQueue_ && mainQueue_->IsMainThread();
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({what, onMain});
}

std::vector<AeHostSuites::Call> AeHostSuites::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void AeHostSuites::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

}  // namespace HostKit
}  // namespace Glasswing
