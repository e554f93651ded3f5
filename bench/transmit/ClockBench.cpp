// The playback clock on the real steady clock: callbacks per period, host ticks and audio against
// real time, at the four usual rates at once, beside the loop it replaced (sleep one period after
// each tick) doing the same work on the same machine at the same time.
//
// BM_PlaybackClock/seconds:N: eight clocks run together for N seconds (60 by default): the real
// PlaybackClock and the relative-sleep loop at 29.97, 30, 59.94 and 60 fps. For each,
//   <rate>_calls_per_period   callbacks over the periods that passed (1.000 keeps the host's rate);
//   <rate>_host_ticks_ratio   host ticks reported over the ticks of the time that passed;
//   <rate>_audio_ratio        samples pulled (a fixed count per tick, as the instance pulls) over
//                             48 kHz of the time that passed;
// with the prefix "clock_" for PlaybackClock and "sleep_" for the old loop. Each tick does the
// instance's kind of work: the host callback and a pull of one tick's stereo samples.
// The machine's load is printed with the summary: the wake-up lateness it causes is what the old
// loop accumulates.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "transmit/ClockMath.h"
#include "transmit/PlaybackClock.h"
#include "transmit/PlayingReport.h"

namespace {

using namespace Glasswing;

struct Rate {
  const char* label;
  int64_t ticksPerFrame;  // of the host's 254,016,000,000 ticks a second
};
constexpr Rate kRates[] = {{"29.97", 8'475'667'200},
                           {"30", 8'467'200'000},
                           {"59.94", 4'237'833'600},
                           {"60", 4'233'600'000}};
constexpr int64_t kTps = kClockDefaultTicksPerSecond;
constexpr uint32_t kSampleRate = 48000;

// What one clock saw; written by its thread only, read after it ended.
struct Tally {
  std::atomic<int64_t> callbacks{0};
  std::atomic<int64_t> hostTicks{0};
  std::atomic<int64_t> samples{0};
  std::atomic<int64_t> lastSinceStartNs{0};
  std::vector<float> left, right;  // the tick's audio buffers

  void Pull(uint32_t n) {
    if (left.size() < n) {
      left.resize(n);
      right.resize(n);
    }
    std::memset(left.data(), 0, n * sizeof(float));
    std::memset(right.data(), 0, n * sizeof(float));
    samples.fetch_add(n, std::memory_order_relaxed);
  }
};

void HostCallback(void* context, int64_t ticks) {
  auto* tally = static_cast<Tally*>(context);
  tally->callbacks.fetch_add(1, std::memory_order_relaxed);
  tally->hostTicks.fetch_add(ticks, std::memory_order_relaxed);
}

int FpsOf(const Rate& rate) {
  return static_cast<int>(static_cast<double>(kTps) / static_cast<double>(rate.ticksPerFrame) +
                          0.5);
}

// The loop the clock had before: sleep one period after each tick.
void RelativeSleepLoop(const Rate& rate, Tally& tally, const std::atomic<bool>& stop) {
  const int fps = FpsOf(rate);
  const int64_t period = ClockPeriodNs(fps);
  const uint32_t perTick = SamplesPerTick(rate.ticksPerFrame, kSampleRate, kTps, fps);
  const auto start = std::chrono::steady_clock::now();
  auto previous = start;
  while (!stop.load()) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(period));
    const auto now = std::chrono::steady_clock::now();
    HostCallback(&tally, HostTicksElapsed(kTps, (now - previous).count()));
    tally.Pull(perTick);
    tally.lastSinceStartNs.store((now - start).count());
    previous = now;
  }
}

void Report(benchmark::State& state, const std::string& prefix, const Rate& rate,
            const Tally& tally) {
  const int64_t period = ClockPeriodNs(FpsOf(rate));
  const double passedNs = static_cast<double>(tally.lastSinceStartNs.load());
  const double periods = std::floor(passedNs / static_cast<double>(period));
  const std::string name = prefix + rate.label;
  state.counters[name + "_calls_per_period"] =
      periods > 0 ? static_cast<double>(tally.callbacks.load()) / periods : 0;
  state.counters[name + "_host_ticks_ratio"] =
      passedNs > 0 ? static_cast<double>(tally.hostTicks.load()) /
                         (static_cast<double>(kTps) * passedNs / 1e9)
                   : 0;
  state.counters[name + "_audio_ratio"] =
      passedNs > 0 ? static_cast<double>(tally.samples.load()) / (kSampleRate * passedNs / 1e9) : 0;
}

void BM_PlaybackClock(benchmark::State& state) {
  const auto seconds = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<PlayingReport>> reports;
    std::vector<std::unique_ptr<Tally>> clockTallies, sleepTallies;
    std::vector<std::unique_ptr<PlaybackClock>> clocks;
    std::vector<std::thread> sleepers;
    std::atomic<bool> stop{false};
    for (size_t i = 0; i < std::size(kRates); ++i) {
      clockTallies.push_back(std::make_unique<Tally>());
      sleepTallies.push_back(std::make_unique<Tally>());
    }
    for (size_t i = 0; i < std::size(kRates); ++i) {
      const Rate rate = kRates[i];
      Tally* tally = clockTallies[i].get();
      // Each clock votes in a report of its own, as each instance does; nobody counts the votes.
      reports.push_back(std::make_unique<PlayingReport>([](bool) {}));
      clocks.push_back(std::make_unique<PlaybackClock>(*reports.back()));
      const int fps = FpsOf(rate);
      const uint32_t perTick = SamplesPerTick(rate.ticksPerFrame, kSampleRate, kTps, fps);
      clocks.back()->Start(&HostCallback, tally, 1, [=] {
        return PlaybackClock::RunParams{kTps, fps, [tally, perTick](const PlaybackClock::Tick& t) {
                                          tally->Pull(perTick);
                                          tally->lastSinceStartNs.store(t.sinceStartNs);
                                        }};
      });
      sleepers.emplace_back(RelativeSleepLoop, rate, std::ref(*sleepTallies[i]), std::cref(stop));
    }
    std::this_thread::sleep_for(seconds);
    stop.store(true);
    for (auto& clock : clocks) clock->Stop();
    for (auto& sleeper : sleepers) sleeper.join();
    for (size_t i = 0; i < std::size(kRates); ++i) {
      Report(state, "clock_", kRates[i], *clockTallies[i]);
      Report(state, "sleep_", kRates[i], *sleepTallies[i]);
    }
  }
}
BENCHMARK(BM_PlaybackClock)
    ->Arg(60)
    ->ArgName("seconds")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void Summary(const GlasswingBench::RatioReporter& r) {
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  const std::string run = "BM_PlaybackClock/seconds:60/iterations:1/real_time";
  std::printf(
      "\nPlayback clock on the steady clock, all rates at once (load average now %.1f, %.1f, "
      "%.1f on %u cores)\n",
      load[0], load[1], load[2], std::thread::hardware_concurrency());
  std::printf("%-6s %22s %22s %22s\n", "fps", "calls/period", "host ticks/real", "audio/real");
  std::printf("%-6s %11s %10s %11s %10s %11s %10s\n", "", "deadline", "sleep", "deadline", "sleep",
              "deadline", "sleep");
  for (const Rate& rate : kRates) {
    const std::string c = std::string("clock_") + rate.label;
    const std::string s = std::string("sleep_") + rate.label;
    std::printf("%-6s %11.4f %10.4f %11.4f %10.4f %11.4f %10.4f\n", rate.label,
                r.Counter(run, c + "_calls_per_period"), r.Counter(run, s + "_calls_per_period"),
                r.Counter(run, c + "_host_ticks_ratio"), r.Counter(run, s + "_host_ticks_ratio"),
                r.Counter(run, c + "_audio_ratio"), r.Counter(run, s + "_audio_ratio"));
  }
}
const bool kSummary = GlasswingBench::RegisterSummary(&Summary);

}  // namespace
