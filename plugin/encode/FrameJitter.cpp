/*
 * Collects millisecond samples per stage in one process-wide window and logs their spread when the
 * window closes. Record does all the work on the calling thread: it stores the sample and, if that
 * sample ends the window, sorts, formats and clears the sets under the same mutex. No timer runs,
 * so without samples nothing is logged. The clock is an atomic function pointer that Record and
 * MsSincePts both read through.
 */
#include "encode/FrameJitter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "foundation/Log.h"
#include "foundation/PtsClock.h"

namespace Glasswing {
namespace FrameJitter {
namespace {

constexpr const char* kNames[kStageCount] = {"push_iv", "push_res", "enc", "wire", "sleep_over"};

uint64_t SteadyNowMicros() {
  const int64_t now = PtsClock::NowMicros();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

std::atomic<Clock> gClock{&SteadyNowMicros};

uint64_t Now() { return gClock.load(std::memory_order_acquire)(); }

// Guards gSamples and gWindowStartUs. Leaked with them, so that a late sample during static
// destruction finds them intact.
struct State {
  std::mutex mutex;
  std::vector<float> samples[kStageCount];
  uint64_t windowStartUs = 0;  // 0: no window yet
};

State& TheState() {
  static State* state = new State;
  return *state;
}

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("jitter");
  return handle;
}

// Builds and writes the window's line; stages whose turn comes after the buffer filled keep their
// samples for the next window.
void LogWindowLocked(State& state) {
  char line[kLineBufferSize];
  int written = std::snprintf(line, sizeof line, "[jitter] host n=%zu",
                              state.samples[static_cast<unsigned>(Stage::Encode)].size());
  for (unsigned stage = 0; stage < kStageCount && written >= 0 && written < kLineBufferSize;
       ++stage) {
    std::vector<float>& set = state.samples[stage];
    if (set.empty()) continue;
    std::sort(set.begin(), set.end());
    const size_t last = set.size() - 1;
    // Picks the nearest rank in the sorted set. With 11 samples last is 10, so 0.1, 0.5 and 0.9
    // read indexes 1, 5 and 9.
    const auto at = [&](double p) {
      return static_cast<double>(set[std::min(
          last, static_cast<size_t>(static_cast<unsigned>(p * static_cast<double>(last) + 0.5)))]);
    };
    // The residuals' offset says nothing; their spread does.
    const double base = stage == static_cast<unsigned>(Stage::PushResidual) ? set.front() : 0.0;
    // snprintf returns the length it wanted, so written can pass the buffer size; the loop
    // condition then stops before the remaining size would wrap.
    written +=
        std::snprintf(line + written, sizeof line - static_cast<size_t>(written),
                      " %s=%.1f/%.1f/%.1f/%.1f", kNames[stage], at(0.1) - base, at(0.5) - base,
                      at(0.9) - base, static_cast<double>(set.back()) - base);
    set.clear();
  }
  GW_LOG_INFO(Log(), "%{public}s", line);
}

}  // namespace

void Record(Stage stage, double ms) {
  const auto index = static_cast<unsigned>(stage);
  if (index >= kStageCount) return;
  const uint64_t now = Now();
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The subtraction is unsigned, so a clock that steps back gives a huge difference and also
  // starts a fresh window.
  if (state.windowStartUs == 0 || now - state.windowStartUs > kStaleWindowMicros) {
    for (auto& set : state.samples) set.clear();
    state.windowStartUs = now;
  }
  state.samples[index].push_back(static_cast<float>(ms));
  if (now - state.windowStartUs < kWindowMicros) return;
  LogWindowLocked(state);
  state.windowStartUs = now;
}

double MsSincePts(uint32_t pts) {
  const auto now32 = static_cast<uint32_t>(Now());
  // The signed difference bridges the wrap: pts 0xFFFFFC18 and now32 1000 give 2000, which is 2.0
  // ms.
  const auto d = static_cast<int32_t>(now32 - pts);
  return d > 0 ? d / 1000.0 : 0.0;
}

void SetClock(Clock clock) {
  gClock.store(clock != nullptr ? clock : &SteadyNowMicros, std::memory_order_release);
}

}  // namespace FrameJitter
}  // namespace Glasswing
