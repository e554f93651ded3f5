#include "transmit/PlaybackClock.h"

#include <exception>
#include <system_error>
#include <utility>

#include "transmit/ClockMath.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {

// Shared by the clock and its thread, so that a detached thread never reaches the clock object.
struct PlaybackClock::Run {
  HostCallback callback = nullptr;
  void* context = nullptr;
  int64_t ticksPerSecond = kClockDefaultTicksPerSecond;
  int64_t periodNs = 0;
  TickHook onTick;
  IClockTimer* timer = nullptr;
  ClockStop stop;
};

PlaybackClock::PlaybackClock(PlayingReport& report, IClockTimer* timer, ThreadStarter starter)
    : report_(report),
      timer_(timer != nullptr ? *timer : IClockTimer::System()),
      starter_(std::move(starter)) {
  if (!starter_) {
    starter_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

PlaybackClock::~PlaybackClock() { Stop(); }

PlaybackClock::StartResult PlaybackClock::Start(HostCallback callback, void* context, int playMode,
                                                const Prepare& prepare) {
  if (playMode != 1 || callback == nullptr) return StartResult::Ignored;
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.exchange(true)) return StartResult::AlreadyRunning;

  auto run = std::make_shared<Run>();
  run->callback = callback;
  run->context = context;
  run->timer = &timer_;
  RunParams params;
  if (prepare) params = prepare();
  run->ticksPerSecond = ClockTicksPerSecond(params.ticksPerSecond);
  run->periodNs = ClockPeriodNs(params.fps);
  run->onTick = std::move(params.onTick);

  try {
    thread_ = starter_([run] { Loop(run); });
  } catch (const std::exception& e) {
    // Nothing runs and the hub was not told: only the running flag is undone, so the next stop
    // finds nothing to undo and the hub's count is as it was.
    running_.store(false);
    GW_LOG_ERROR(TransmitLog(),
                 "StartClock: clock thread failed to start (%{public}s) — clock not running",
                 e.what());
    return StartResult::ThreadFailed;
  }
  run_ = std::move(run);
  // Counted as playing once the thread runs. Stop takes the mutex before it withdraws the vote,
  // so the two always reach the hub in this order.
  report_.Claim();
  return StartResult::Started;
}

bool PlaybackClock::Stop() {
  std::thread thread;
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_.exchange(false)) return false;
    report_.Withdraw();
    thread = std::move(thread_);
    run = std::move(run_);
  }
  if (run) run->stop.Signal();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // Inside the host's callback: the run ends when the callback returns.
      thread.detach();
    } else {
      thread.join();
    }
  }
  run.reset();  // callback and context are forgotten with the run
  GW_LOG_INFO(TransmitLog(), "StopClock");
  return true;
}

void PlaybackClock::Loop(const std::shared_ptr<Run>& run) {
  // Thread entry: nothing may leave it as an exception.
  try {
    IClockTimer& timer = *run->timer;
    const int64_t start = timer.NowNs();
    int64_t previous = start;
    // Deadlines are start + n periods: a late wake-up or a slow tick never moves the ticks after
    // it, so the clock keeps the host's rate however long each tick takes (NextClockTick says what
    // a stall costs).
    int64_t tick = 1;
    while (!run->stop.Signalled()) {
      timer.SleepUntil(start + tick * run->periodNs, run->stop);
      if (run->stop.Signalled()) break;
      const int64_t now = timer.NowNs();
      run->callback(run->context, HostTicksElapsed(run->ticksPerSecond, now - previous));
      // Stopped from inside the callback: the instance may be gone already.
      if (run->stop.Signalled()) break;
      if (run->onTick) run->onTick(Tick{now, now - previous, now - start});
      previous = now;
      tick = NextClockTick(start, run->periodNs, tick, now);
    }
  } catch (const std::exception& e) {
    GW_LOG_FAULT(TransmitLog(), "playback clock thread ended by an exception: %{public}s",
                 e.what());
  } catch (...) {
    GW_LOG_FAULT(TransmitLog(), "playback clock thread ended by an unknown exception");
  }
}

}  // namespace Glasswing
