// The playback clock of one transmit instance: while the host plays on the plug-in's clock, a
// thread of the instance calls the host's clock callback once per frame period with the host ticks
// elapsed since the previous call, and then runs the instance's per-tick work (the audio pull).
//
// Start and Stop are the host's StartPlaybackClock and StopPlaybackClock (and the instance's
// shutdown). A start counts the instance as playing with the hub (PlayingReport) once its thread
// runs. A thread that cannot be started leaves nothing behind: the running flag is rolled back, the
// hub never hears of it, and the failure is a result, never an exception out of a host callback.
//
// Threads: Start, Stop and Running from any thread, also from inside the host's clock callback on
// the clock thread itself (a host may stop or restart the clock, or dispose of the instance, from
// there). A stop on the clock thread cannot join that thread: it signals the run and detaches it,
// and the run touches nothing but its own shared state after the callback returns. Every other stop
// joins the thread before it returns. The mutex serialises Start and Stop around the thread handle
// and is never held while joining or waiting for the clock thread.
// Lock order: this mutex, then PlayingReport's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "transmit/ClockTimer.h"
#include "transmit/PlayingReport.h"

namespace Glasswing {

class PlaybackClock {
 public:
  // The host's clock callback: its context and the host ticks since the previous call.
  using HostCallback = void (*)(void* context, int64_t ticks);

  struct Tick {
    int64_t nowNs = 0;
    int64_t elapsedNs = 0;     // since the previous tick (or the start)
    int64_t sinceStartNs = 0;  // since the clock started
  };
  // The instance's work after each host callback, on the clock thread; never after a stop.
  using TickHook = std::function<void(const Tick&)>;

  struct RunParams {
    int64_t ticksPerSecond = 0;  // the host's time base (at least 1)
    int fps = 30;                // clamped to 1..240
    TickHook onTick;
  };
  // Runs on the starting thread once the clock counts as running, before its thread starts (the
  // instance reads its time base and logs the start here).
  using Prepare = std::function<RunParams()>;

  // Starts a thread; tests hand in one that fails.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  enum class StartResult { Started, Ignored, AlreadyRunning, ThreadFailed };

  // `report` must outlive the clock. A null timer is the system's; an empty starter is
  // std::thread's.
  explicit PlaybackClock(PlayingReport& report, IClockTimer* timer = nullptr,
                         ThreadStarter starter = {});
  // Stops the clock (see Stop).
  ~PlaybackClock();
  PlaybackClock(const PlaybackClock&) = delete;
  PlaybackClock& operator=(const PlaybackClock&) = delete;

  // Only play mode 1 with a callback starts; a second start while running is ignored. `prepare`
  // runs after the running flag is set and before the thread starts.
  StartResult Start(HostCallback callback, void* context, int playMode, const Prepare& prepare);
  // Clears the running flag, withdraws the instance's vote, ends the thread (joined, or detached
  // on the clock thread itself) and forgets callback and context. True when the clock was running.
  bool Stop();
  bool Running() const { return running_.load(); }

 private:
  struct Run;
  static void Loop(const std::shared_ptr<Run>& run);

  PlayingReport& report_;
  IClockTimer& timer_;
  ThreadStarter starter_;

  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;        // under mutex_
  std::shared_ptr<Run> run_;  // under mutex_: the running thread's state
};

}  // namespace Glasswing
