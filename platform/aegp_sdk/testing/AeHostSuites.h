// The After Effects host's end of the AEGP interface, for tests and the stand-in host: the five
// suites served over an IAeComposition (the host's one composition and its playhead), the hooks
// plug-ins register, and the host's side of them: calling the idle hooks, running a menu command
// through the command hooks, the death hooks at quit.
//
// Times are A_Times in the composition's time scale (by default the frame rate x 1000, so that a
// frame is a whole number of units); a time the plug-in sets is taken to the nearest frame.
//
// The suites' functions have no context argument, so one AeHostSuites serves the process at a
// time (the one most recently made; the others answer A_Err_GENERIC).
//
// Threads: the suites and the hooks are the host's main thread's (each call notes whether it was
// made there, for tests); CauseIdleRoutinesToBeCalled may come from any thread and only calls the
// idle-request handler, which must not block. The destructor waits for such a call in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "aegp_sdk/AEGP.h"
#include "premiere_sdk/testing/FakeSuiteBroker.h"

namespace MainQueue {
class Queue;
}

namespace Glasswing {
namespace HostKit {

class IAeComposition {
 public:
  virtual ~IAeComposition() = default;
  virtual bool Open() = 0;  // a composition is there to work on
  virtual double FrameRate() = 0;
  virtual int64_t Frames() = 0;  // its duration
  virtual int64_t Playhead() = 0;
  virtual void Seek(int64_t frame) = 0;
  virtual int64_t WorkAreaStart() = 0;
  virtual int64_t WorkAreaFrames() = 0;
  // The host's own handling of a menu command, once no hook took it.
  virtual A_Err RunCommand(AEGP_Command command) = 0;
};

class AeHostSuites {
 public:
  // The host's play/pause command.
  static constexpr AEGP_Command kPlayPauseCommand = 2415;

  // mainQueue (may be null) tells which calls were made on the main thread.
  AeHostSuites(IAeComposition& composition, MainQueue::Queue* mainQueue, uint32_t timeScale = 0);
  ~AeHostSuites();
  AeHostSuites(const AeHostSuites&) = delete;
  AeHostSuites& operator=(const AeHostSuites&) = delete;

  // Registers the Utility (13), Register (6), Command (1), Item (14) and Comp (26) suites.
  void RegisterWith(FakeSuiteBroker& broker) const;

  uint32_t TimeScale() const { return scale_; }
  A_Time FrameTime(int64_t frame) const;

  // --- the host's side ---
  // Calls every idle hook once; answers the smallest sleep they asked for (or -1 with none).
  int32_t CallIdleHooks();
  void CallDeathHooks();
  // A menu command as the user chooses it: the command hooks first; the host's own handling
  // unless one of them handled it.
  A_Err RunCommand(AEGP_Command command);
  size_t IdleHookCount() const;
  size_t DeathHookCount() const;
  size_t CommandHookCount() const;

  // Called when a plug-in asks for idle calls (from any thread).
  void SetIdleRequestHandler(std::function<void()> handler);
  int IdleRequests() const { return idleRequests_.load(); }

  // --- failure injection ---
  enum class Op { RegisterIdle, RegisterDeath, RegisterCommand, DoCommand, SetCurrentTime };
  void Fail(Op op, A_Err error);
  void ClearFailures();

  // Calls into the item and comp suites, and whether each came on the main thread.
  struct Call {
    std::string what;
    bool onMainThread;
  };
  std::vector<Call> Calls() const;
  void ClearCalls();

 private:
  struct Hook {
    AEGP_PluginID plugin;
    void* fn;
    void* refcon;
    AEGP_HookPriority priority;
    AEGP_Command command;
  };
  friend struct AeHostSuitesAccess;

  A_Err Failure(Op op) const;
  void Note(const char* what);
  int64_t FrameAt(const A_Time& time) const;

  IAeComposition& comp_;
  MainQueue::Queue* mainQueue_;
  uint32_t scale_;
  mutable std::mutex mutex_;
  std::vector<Hook> idle_, death_, command_;
  std::vector<std::pair<Op, A_Err>> failures_;
  std::vector<Call> calls_;
  std::function<void()> idleRequest_;
  std::atomic<int> idleRequests_{0};
};

}  // namespace HostKit
}  // namespace Glasswing
