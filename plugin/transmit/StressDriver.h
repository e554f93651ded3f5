// The synthetic stress driver: a thread that feeds an instance's encoder pipeline with generated
// frames as fast as it can (or at a realistic pace), without a host, optionally with a keyframe on
// every frame and with the GOP, codec and size flipped every two seconds. Started by GW_STRESS,
// which the instance reads at every Start; one driver per process (the instance holds the claim).
// Not for production use.
//
// Threads: Start and Stop on the instance's host threads (Stop joins the driver); the driver's own
// thread calls only the pipeline it is handed and the clock. The driver's waits end at once on
// Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "encode/EncoderPipeline.h"
#include "transmit/SteadyClock.h"

namespace Glasswing {

struct StressMode {
  int level = 1;  // the digit of GW_STRESS
  bool realistic = false;
  bool pro4K = false;
  bool keyframes = false;
  bool flipRes = false;
};

// GW_STRESS: unset, empty or "0" is off; one digit 1 to 9 is a mode (7 to 9 as 1); anything else
// is refused.
struct StressSetting {
  enum class Kind { Off, On, Malformed };
  Kind kind = Kind::Off;
  StressMode mode;
};
StressSetting ParseStressSetting(const char* value);

// The realistic pace: the sleep after a frame at this steady time.
int StressPacingMs(bool pro4K, int64_t steadyNs);

// Fills width x height BGRA pixels (rows width x 4 bytes apart) with frame k's moving pattern.
void FillStressPattern(uint8_t* pixels, int width, int height, uint64_t k);

class StressDriver {
 public:
  using PipelineSource = std::function<std::shared_ptr<EncoderPipeline>()>;

  StressDriver(PipelineSource pipeline, const ISteadyClock& clock);
  ~StressDriver();
  StressDriver(const StressDriver&) = delete;
  StressDriver& operator=(const StressDriver&) = delete;

  bool Running() const { return thread_.joinable(); }
  // Starts the driver thread; nothing while one exists.
  void Start(const StressMode& mode);
  // Stops and joins the driver; true when there was one.
  bool Stop();

 private:
  void Run(const StressMode& mode);
  void Drive(const StressMode& mode);
  // Waits ms on the stop condition; false once stopping.
  bool Sleep(int ms);
  bool Stopping() const { return stop_.load(); }

  const PipelineSource pipeline_;
  const ISteadyClock& clock_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex waitMutex_;
  std::condition_variable wake_;
};

}  // namespace Glasswing
