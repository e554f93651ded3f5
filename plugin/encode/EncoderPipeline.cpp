/*
 * Passes frames to one active encoder and replaces it with a differently shaped clone while output
 * keeps flowing. RequestReconfigure leaves a request for CloneLoop, which builds the clone;
 * EncodeBGRA then feeds both encoders, and TryPromotePending swaps them on the frame thread once
 * the clone is ready. DestroyLoop shuts down the encoder that was replaced. Relay lets output
 * through only from the encoder named in primary_, so the stream has one source at a time. Where
 * locks nest, pendingMutex_ is taken before encoderMutex_ or destroyMutex_; taking them the other
 * way round could deadlock.
 */
#include "encode/EncoderPipeline.h"

#include <utility>

#include "encode/MockEncoder.h"
#include "encode/TransitionCsv.h"
#include "foundation/DebugLog.h"
#include "foundation/Log.h"
#include "foundation/ThreadBoundary.h"

namespace Glasswing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DebugTopic kTransitions = DebugTopic::Transitions;

// The handle is looked up once, on the first call. Initialisation of a function-local static is
// thread-safe, so both workers may get here first.
const OsLog::Handle* PipelineLog() {
  static const OsLog::Handle* const handle = LogHandle("encoder");
  return handle;
}
// Stands in for a request's hardFrameCapBytes of 0 when ReconfigureInPlace applies it.
constexpr uint32_t kDefaultFrameCapBytes = 340000;
// The clone thread looks at a fresh clone every 5 ms for at most 100 times (half a second); a
// clone that is not ready by then stays pending until a frame finds it ready.
constexpr int kWatchRounds = 100;
// Short enough to log readiness closely, since the wait between two looks ends early only for
// shutdown.
constexpr auto kWatchInterval = std::chrono::milliseconds(5);

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool TransitionsOn() { return DebugLog::IsEnabled(kTransitions); }

// The pipeline whose output callback this thread is running, if any.
thread_local const EncoderPipeline* tDeliveringFor = nullptr;

// A request differs from another only through these fields; bit rate, peak, quality and frame
// cap follow the encoder without a new clone.
bool SameShape(const IHardwareEncoder::Config& a, const IHardwareEncoder::Config& b) {
  // gopMode is compared as given: 0 and 1 count as different shapes here, although
  // ReconfigureInPlace applies both as 1.
  return a.width == b.width && a.height == b.height && a.fps == b.fps && a.codec == b.codec &&
         a.gopMode == b.gopMode && a.rateControl == b.rateControl;
}

}  // namespace

// The workers start first, but have nothing to do until a request or a retired encoder is queued.
// A null encoder is accepted: calls then do nothing or return a fallback such as 0 or false.
EncoderPipeline::EncoderPipeline(std::unique_ptr<IHardwareEncoder> encoder)
    : active_(std::move(encoder)) {
  destroyThread_ = std::thread(
      [this] { RunGuarded(PipelineLog(), "encoder destroy worker", [this] { DestroyLoop(); }); });
  cloneThread_ = std::thread(
      [this] { RunGuarded(PipelineLog(), "encoder clone worker", [this] { CloneLoop(); }); });
  std::unique_lock lock(encoderMutex_);
  if (active_) {
    // Set before the relay is installed, so the first output that reaches Relay already matches.
    primary_.store(active_.get());
    InstallRelay(*active_);
    RememberGopSize(*active_);
  }
}

EncoderPipeline::~EncoderPipeline() { Shutdown(); }

// Takes the lock that Relay holds during a delivery, so once this returns no other thread is still
// running the old callback.
void EncoderPipeline::SetOutputCallback(OutputCallback callback) {
  std::lock_guard lock(outputMutex_);
  output_ = std::move(callback);
}

// Holds the lock just long enough to copy the pointer, so calls on the encoder run without it. The
// copy keeps the object alive if a swap retires it meanwhile, but DestroyLoop may already have
// shut it down. Waits while ReconfigureInPlace holds the lock exclusively.
EncoderPipeline::EncoderPtr EncoderPipeline::ActiveCopy() const {
  std::shared_lock lock(encoderMutex_);
  return active_;
}

EncoderPipeline::EncoderPtr EncoderPipeline::PendingCopy() const {
  std::lock_guard lock(pendingMutex_);
  // pending_ counts only while pendingActive_ is set; CloneLoop sets the two together under this
  // lock.
  return pendingActive_ ? pending_ : nullptr;
}

void EncoderPipeline::InstallRelay(IHardwareEncoder& encoder) {
  // A plain pointer, because Relay just compares it. An owning pointer inside the encoder's own
  // callback would be a reference cycle and keep the encoder alive.
  const IHardwareEncoder* bound = &encoder;
  encoder.SetCallback([this, bound](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
    Relay(bound, data, size, keyframe, pts);
  });
}

void EncoderPipeline::Relay(const IHardwareEncoder* bound, const uint8_t* data, size_t size,
                            bool keyframe, uint64_t pts) {
  // Output of a retired or not yet promoted encoder reaches nobody. A call racing a swap may go
  // either way, nothing worse.
  if (primary_.load(std::memory_order_acquire) != bound) {
    return;
  }
  // Held for the whole callback, so around a swap the old and the new encoder cannot deliver at
  // the same moment.
  std::lock_guard lock(outputMutex_);
  if (output_) {
    // Saved and restored rather than cleared: if the callback of pipeline A causes a delivery by
    // pipeline B on the same thread, A's mark is back in place when B returns.
    const EncoderPipeline* outer = tDeliveringFor;
    tDeliveringFor = this;
    output_(data, size, keyframe, pts);
    tDeliveringFor = outer;
  }
}

// True just on the thread running this pipeline's callback. Other threads, and callbacks of other
// pipelines, get false and take the direct path.
bool EncoderPipeline::InsideDelivery() const { return tDeliveringFor == this; }

// Keeps a copy that GopSize can read inside the output callback without encoderMutex_, which
// ReconfigureInPlace may hold while it waits for that very callback.
void EncoderPipeline::RememberGopSize(const IHardwareEncoder& encoder) {
  knownGopSize_.store(encoder.GopSize());
}

// Zero means no target, so the Target getters go back to asking the active encoder.
void EncoderPipeline::ClearTargets() {
  targetWidth_.store(0);
  targetHeight_.store(0);
  targetFps_.store(0);
}

void EncoderPipeline::EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes,
                                 uint64_t pts) {
  // Comes before the frame is submitted, so a keyframe asked for in an output callback is
  // requested ahead of this frame.
  ApplyDeferred();
  if (EncoderPtr encoder = ActiveCopy()) {
    encoder->EncodeBGRA(pixels, width, height, strideBytes, pts);
  }
  // Copied under the lock but used after it, so encoding does not block CloneLoop or other users
  // of pendingMutex_.
  EncoderPtr clone;
  {
    std::lock_guard lock(pendingMutex_);
    if (pendingActive_ && pending_) {
      clone = pending_;
      // Serves the "pending ready" log line; promotion depends on IsReady, not on this count.
      ++pendingFrames_;
    }
  }
  if (clone) {
    // The clone scales the frame to its own size.
    clone->EncodeBGRA(pixels, width, height, strideBytes, pts);
  }
  // Tried after both encoders have had this frame, so the promoted encoder takes over with the
  // next one.
  TryPromotePending();
}

// Goes to the active encoder alone. A pending clone is neither fed nor promoted here; that happens
// in EncodeBGRA.
bool EncoderPipeline::EncodeHostGpu(const IHardwareEncoder::HostGpuFrame& frame, uint64_t pts) {
  ApplyDeferred();
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->EncodeHostGpu(frame, pts) : false;
}

// Swaps in the pending clone if it is ready, on the thread that submits frames. pendingMutex_
// stays held across the check and the swap, so CloneLoop cannot retire the clone in between.
void EncoderPipeline::TryPromotePending() {
  std::unique_lock pendingLock(pendingMutex_);
  // The shutdown test keeps a late frame from starting a swap once teardown has begun.
  if (!pendingActive_ || !pending_ || shutdownFlag_.load() || !pending_->IsReady()) {
    return;
  }
  const Clock::time_point swapStart = Clock::now();
  int fromW = 0;
  int fromH = 0;
  int toW = 0;
  int toH = 0;
  EncoderPtr retired;
  Clock::time_point swapEnd;
  {
    std::unique_lock encoderLock(encoderMutex_);
    if (active_) {
      fromW = active_->Width();
      fromH = active_->Height();
    }
    toW = pending_->Width();
    toH = pending_->Height();
    // Kept in a local so that its possibly slow shutdown is left to the destroy thread, outside
    // both locks.
    retired = std::move(active_);
    active_ = std::move(pending_);
    pending_.reset();
    pendingActive_ = false;
    // From this store on, Relay drops the old encoder's output. The new encoder still has its
    // silent callback until InstallRelay replaces it on the next line.
    primary_.store(active_.get(), std::memory_order_release);
    InstallRelay(*active_);
    // What the clone encoded while warming up reached nobody, so the stream has to restart from a
    // frame that does not depend on it.
    active_->RequestKeyframe();
    RememberGopSize(*active_);
    // Released before the clock is read, so swapMs covers the wait for the exclusive lock and the
    // time it was held.
    encoderLock.unlock();
    swapEnd = Clock::now();
  }
  const Clock::time_point totalEnd = Clock::now();
  // Guarded by pendingMutex_ and overwritten by the next clone, hence copied before the unlock.
  const Clock::time_point requestStart = requestStart_;
  pendingLock.unlock();

  const double swapMs = MsBetween(swapStart, swapEnd);
  const double totalMs = MsBetween(requestStart, totalEnd);
  if (TransitionsOn()) {
    DebugLog::WriteFmt(kTransitions,
                       "swap complete fromW=%d fromH=%d toW=%d toH=%d swapMs=%.1f totalMs=%.1f "
                       "framesDropped=0",
                       fromW, fromH, toW, toH, swapMs, totalMs);
  }
  AppendTransitionCsvRow(
      TransitionRow{"Seamless", fromW, fromH, toW, toH, -1, -1, swapMs, totalMs, 0, ""});
  ClearTargets();
  if (retired) {
    {
      std::lock_guard lock(destroyMutex_);
      QueueForDestroyUnsafe(std::move(retired));
    }
    destroyCv_.notify_one();
  }
}

// Works on the caller's thread and returns when the encoder has been reconfigured, whereas
// RequestReconfigure just posts the request.
void EncoderPipeline::RequestReconfigureConservative(const Config& config) {
  ClearTargets();
  ReconfigureInPlace(config);
}

// Changes the active encoder itself instead of building a second one. Also the fallback of
// CloneLoop when no clone could be made; without an active encoder it does nothing.
void EncoderPipeline::ReconfigureInPlace(const Config& config) {
  {
    // Exclusive: frames that arrive meanwhile wait on the shared lock, so nothing is dropped and
    // no second encoder exists. The encoder may wait here for its frames in flight; what their
    // output callback asks of the pipeline is deferred (see Relay) and applied below.
    std::unique_lock lock(encoderMutex_);
    if (!active_) {
      return;
    }
    const int fromW = active_->Width();
    const int fromH = active_->Height();
    const Clock::time_point start = Clock::now();
    active_->SetCodec(config.codec);
    // Values below 2 are applied as 1: 0 becomes 1, while 10 stays 10.
    active_->SetGopMode(config.gopMode >= 2 ? config.gopMode : 1);
    active_->SetRateControlMode(config.rateControl, config.quality);
    active_->SetHardFrameCapBytes(config.hardFrameCapBytes != 0 ? config.hardFrameCapBytes
                                                                : kDefaultFrameCapBytes);
    (void)active_->Configure(config.width, config.height, config.bitrateBps, config.fps);
    // A peak of 0 means none was asked for, and the encoder's own setting is left alone.
    if (config.peakBitrateBps != 0) {
      active_->SetPeakBitrate(config.peakBitrateBps);
    }
    active_->ForceKeyframe();
    RememberGopSize(*active_);
    const double durationMs = MsBetween(start, Clock::now());
    if (TransitionsOn()) {
      DebugLog::WriteFmt(kTransitions,
                         "single-encoder reconfigure fromW=%d fromH=%d toW=%d toH=%d "
                         "durationMs=%.1f framesDropped=0",
                         fromW, fromH, config.width, config.height, durationMs);
    }
    AppendTransitionCsvRow(TransitionRow{"Conservative", fromW, fromH, config.width, config.height,
                                         -1, -1, -1, durationMs, 0, ""});
  }
  // Must stay outside the block above: it gets the encoder through ActiveCopy, which takes
  // encoderMutex_ again and would deadlock under the exclusive lock.
  ApplyDeferred();
}

// Posts a request and returns without waiting for a clone. There is room for one request, and the
// latest wins: if 1920x1080 and then 1280x720 arrive before the clone thread wakes, just 1280x720
// is built. A request of the same shape as the pending clone or the waiting request is dropped.
void EncoderPipeline::RequestReconfigure(const Config& config) {
  {
    std::lock_guard lock(pendingMutex_);
    if (pendingActive_ && SameShape(pendingConfig_, config)) {
      return;  // that clone is already warming up
    }
  }
  {
    std::lock_guard lock(requestMutex_);
    if (requestPending_ && SameShape(requestConfig_, config)) {
      return;
    }
  }
  // Stored before the clone exists, so the Target getters report the requested size and rate at
  // once.
  targetWidth_.store(config.width);
  targetHeight_.store(config.height);
  targetFps_.store(config.fps);
  {
    std::lock_guard lock(requestMutex_);
    requestConfig_ = config;
    requestPending_ = true;
  }
  requestCv_.notify_all();
}

bool EncoderPipeline::Configure(int width, int height, uint32_t bitrateBps, int fps) {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->Configure(width, height, bitrateBps, fps) : false;
}

// Asks both encoders for a keyframe. Inside the output callback the request is only noted, because
// reaching the encoder may need encoderMutex_ while its holder waits for this callback to return.
void EncoderPipeline::RequestKeyframe() {
  if (InsideDelivery()) {
    // The targets are bits, so several requests made before the next ApplyDeferred merge into one.
    deferredKeyframe_.fetch_or(kKeyActive | kKeyPending);
    return;
  }
  RequestKeyframeOn(kKeyActive | kKeyPending);
}

void EncoderPipeline::RequestKeyframeOn(int targets) {
  if ((targets & kKeyActive) != 0) {
    if (EncoderPtr encoder = ActiveCopy()) {
      encoder->RequestKeyframe();
    }
  }
  if ((targets & kKeyPending) != 0) {
    if (EncoderPtr clone = PendingCopy()) {
      clone->RequestKeyframe();
    }
  }
}

void EncoderPipeline::TriggerEmergencyCompression(int frames) {
  if (InsideDelivery()) {
    // Keep the largest request; an encoder ignores one smaller than what it has armed.
    int seen = deferredEmergencyFrames_.load();
    // A failed exchange reloads seen, so the loop ends once the value is stored or another thread
    // has stored one at least as large. With 3 noted, a request for 5 makes it 5; a later one for
    // 2 changes nothing.
    while (seen < frames && !deferredEmergencyFrames_.compare_exchange_weak(seen, frames)) {
    }
    return;
  }
  if (EncoderPtr encoder = ActiveCopy()) {
    encoder->TriggerEmergencyCompression(frames);
  }
}

void EncoderPipeline::ApplyDeferred() {
  // A cheap test for the usual case of nothing noted, made on every frame. A request that these
  // relaxed loads just miss stays noted for the next call.
  if (deferredKeyframe_.load(std::memory_order_relaxed) == 0 &&
      deferredEmergencyFrames_.load(std::memory_order_relaxed) == 0) {
    return;
  }
  // Reads and clears in one step, so a request noted at the same moment is either taken now or
  // kept for the next call.
  const int frames = deferredEmergencyFrames_.exchange(0);
  if (frames > 0) {
    if (EncoderPtr encoder = ActiveCopy()) {
      encoder->TriggerEmergencyCompression(frames);
    }
  }
  const int targets = deferredKeyframe_.exchange(0);
  if (targets != 0) {
    RequestKeyframeOn(targets);
  }
}

// Also goes to the pending clone, which would otherwise take over with the rate it was created
// with.
void EncoderPipeline::SetBitrate(uint32_t bps) {
  if (EncoderPtr encoder = ActiveCopy()) {
    encoder->SetBitrate(bps);
  }
  if (EncoderPtr clone = PendingCopy()) {
    clone->SetBitrate(bps);
  }
}

void EncoderPipeline::SetGopMode(int gopSize) {
  if (EncoderPtr encoder = ActiveCopy()) {
    encoder->SetGopMode(gopSize);
    // Just the active encoder's value is remembered; the clone's is stored when it is promoted.
    RememberGopSize(*encoder);
  }
  if (EncoderPtr clone = PendingCopy()) {
    clone->SetGopMode(gopSize);
  }
}

void EncoderPipeline::SetCodec(Codec codec) {
  if (EncoderPtr encoder = ActiveCopy()) {
    encoder->SetCodec(codec);
  }
  if (EncoderPtr clone = PendingCopy()) {
    clone->SetCodec(codec);
  }
}

void EncoderPipeline::SetRateControlMode(RateControl mode, float quality) {
  if (EncoderPtr encoder = ActiveCopy()) {
    encoder->SetRateControlMode(mode, quality);
  }
  if (EncoderPtr clone = PendingCopy()) {
    clone->SetRateControlMode(mode, quality);
  }
}

bool EncoderPipeline::Ready() const {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->Ready() : false;
}

int EncoderPipeline::Fps() const {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->Fps() : 0;
}

std::string EncoderPipeline::Description() const {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->Description() : std::string();
}

uint32_t EncoderPipeline::BitrateBps() const {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->BitrateBps() : 0;
}

int EncoderPipeline::GopSize() const {
  // Answers from the remembered value, since ActiveCopy could wait for a lock whose holder is
  // waiting for this callback.
  if (InsideDelivery()) {
    return knownGopSize_.load();
  }
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->GopSize() : 0;
}

// Without an encoder the answer is HEVC, which a caller cannot tell from a real HEVC encoder.
IHardwareEncoder::Codec EncoderPipeline::GetCodec() const {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->GetCodec() : Codec::HEVC;
}

IHardwareEncoder::RateControl EncoderPipeline::GetRateControl() const {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->GetRateControl() : RateControl::Bitrate;
}

uint32_t EncoderPipeline::HardFrameCapBytes() const {
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->HardFrameCapBytes() : 0;
}

// A requested width takes precedence until the targets are cleared. With 1920 active and 1280
// requested, this returns 1280 while the active encoder still produces 1920.
int EncoderPipeline::TargetWidth() const {
  if (const int target = targetWidth_.load(); target > 0) {
    return target;
  }
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->Width() : 0;
}

int EncoderPipeline::TargetHeight() const {
  if (const int target = targetHeight_.load(); target > 0) {
    return target;
  }
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->Height() : 0;
}

int EncoderPipeline::TargetFps() const {
  if (const int target = targetFps_.load(); target > 0) {
    return target;
  }
  EncoderPtr encoder = ActiveCopy();
  return encoder ? encoder->Fps() : 0;
}

// The caller must hold destroyMutex_ and notify destroyCv_ afterwards, or the encoder stays queued
// until something else wakes the thread.
void EncoderPipeline::QueueForDestroyUnsafe(EncoderPtr encoder) {
  destroyQueue_.push_back(std::move(encoder));
}

// Handles one request at a time: takes it, retires an unfinished clone, builds a new one and
// publishes it as pending. If no clone can be made, the active encoder is reconfigured in place.
void EncoderPipeline::CloneLoop() {
  while (true) {
    Config config;
    {
      std::unique_lock lock(requestMutex_);
      requestCv_.wait(lock, [this] { return requestPending_ || shutdownFlag_.load(); });
      if (shutdownFlag_.load()) {
        return;
      }
      // Copied and cleared under one lock, so a request posted after this sets the flag again and
      // is handled in the next round.
      config = requestConfig_;
      requestPending_ = false;
    }

    // Start of the reported totalMs. Time the request spent waiting to be picked up is not
    // included.
    const Clock::time_point t0 = Clock::now();
    int fromW = 0;
    int fromH = 0;
    if (EncoderPtr encoder = ActiveCopy()) {
      fromW = encoder->Width();
      fromH = encoder->Height();
    }
    if (TransitionsOn()) {
      DebugLog::WriteFmt(kTransitions,
                         "begin mode=%s fromW=%d fromH=%d toW=%d toH=%d codec=%s rc=%s gop=%d "
                         "bps=%u",
                         "Seamless", fromW, fromH, config.width, config.height,
                         CodecName(config.codec), RateControlName(config.rateControl),
                         config.gopMode, config.bitrateBps);
    }

    // A clone still warming up for an older request is retired.
    bool retired = false;
    {
      std::lock_guard lock(pendingMutex_);
      if (pending_) {
        std::lock_guard destroyLock(destroyMutex_);
        QueueForDestroyUnsafe(std::move(pending_));
        pending_.reset();
        retired = true;
      }
      // From here EncodeBGRA stops feeding the old clone and TryPromotePending cannot promote it.
      pendingActive_ = false;
    }
    if (retired) {
      destroyCv_.notify_one();
    }

    // Built with no pipeline lock held, so frames keep going to the active encoder however long
    // this takes.
    EncoderPtr clone;
    if (EncoderPtr encoder = ActiveCopy()) {
      clone = encoder->Clone(config);
    }
    // Also the path when there is no active encoder to clone; ReconfigureInPlace then returns at
    // once.
    if (!clone) {
      const double ms = MsBetween(t0, Clock::now());
      if (TransitionsOn()) {
        DebugLog::WriteFmt(kTransitions,
                           "clone failed — falling back to conservative in-place reconfigure");
      }
      AppendTransitionCsvRow(TransitionRow{"Seamless", fromW, fromH, config.width, config.height,
                                           ms, -1, -1, ms, 0, "clone_failed"});
      ClearTargets();
      ReconfigureInPlace(config);
      continue;
    }

    if (TransitionsOn()) {
      DebugLog::WriteFmt(kTransitions, "clone ok cloneSetupMs=%.1f", MsBetween(t0, Clock::now()));
    }
    // Silent until the swap gives it the relay.
    clone->SetCallback([](const uint8_t*, size_t, bool, uint64_t) {});
    {
      std::lock_guard lock(pendingMutex_);
      // These fields change together under the lock, so a frame cannot promote this clone with an
      // older request's start time.
      pending_ = clone;
      pendingActive_ = true;
      pendingFrames_ = 0;
      requestStart_ = t0;
      pendingConfig_ = config;
    }

    // Only watches: the swap belongs to the next frame.
    for (int round = 0; round < kWatchRounds && !shutdownFlag_.load(); ++round) {
      {
        std::unique_lock lock(requestMutex_);
        // Wakes early just for shutdown. A request posted now waits until the watch ends, at most
        // about 100 × 5 ms = 500 ms.
        requestCv_.wait_for(lock, kWatchInterval, [this] { return shutdownFlag_.load(); });
      }
      std::lock_guard lock(pendingMutex_);
      if (!pendingActive_) {
        break;  // already swapped in
      }
      if (clone->IsReady()) {
        if (TransitionsOn()) {
          DebugLog::WriteFmt(kTransitions, "pending ready after %d frames firstKeyMs=%.1f",
                             pendingFrames_, MsBetween(t0, Clock::now()));
        }
        // Ends the watch but leaves the clone pending; EncodeBGRA performs the swap.
        break;
      }
    }
  }
}

void EncoderPipeline::DestroyLoop() {
  while (true) {
    EncoderPtr encoder;
    {
      std::unique_lock lock(destroyMutex_);
      // A stop ends the thread only once the queue is empty, so encoders queued before the stop
      // are still shut down here.
      destroyCv_.wait(lock, [this] { return !destroyQueue_.empty() || destroyStop_.load(); });
      if (destroyQueue_.empty()) {
        return;  // stopping, and everything queued is gone
      }
      encoder = std::move(destroyQueue_.back());
      destroyQueue_.pop_back();
    }
    // The teardown may wait for the encoder's frames in flight; no lock is held. Dropping the last
    // reference destroys it.
    encoder->Shutdown();
  }
}

// Later calls do nothing, and a concurrent one waits for the first to finish. The destructor may
// therefore follow an explicit Shutdown.
void EncoderPipeline::Shutdown() {
  std::call_once(shutdownOnce_, [this] { ShutdownOnce(); });
}

// Stops the clone thread before the destroy thread, because the former queues encoders for the
// latter. Then output is cut off, and last the remaining encoders are shut down.
void EncoderPipeline::ShutdownOnce() {
  shutdownFlag_.store(true);
  {
    // Taking the mutex after setting the flag closes a gap: the clone thread either sees the flag
    // in its check or is already waiting when the notify comes.
    std::lock_guard lock(requestMutex_);
    requestPending_ = true;
  }
  requestCv_.notify_all();
  if (cloneThread_.joinable()) {
    cloneThread_.join();
  }

  {
    std::lock_guard lock(destroyMutex_);
    destroyStop_.store(true);
  }
  destroyCv_.notify_all();
  if (destroyThread_.joinable()) {
    destroyThread_.join();
  }

  // From here on every encoder's output is dropped, and the callback is gone before any encoder
  // stops (a stopping encoder may still flush frames).
  primary_.store(nullptr, std::memory_order_release);
  {
    // Waits for a delivery in progress on another thread, so the callback is not removed while it
    // runs.
    std::lock_guard lock(outputMutex_);
    output_ = nullptr;
  }

  // The encoders are moved out under their locks and shut down after those are released, since
  // stopping one may wait for its frames.
  EncoderPtr clone;
  EncoderPtr active;
  std::vector<EncoderPtr> leftovers;
  {
    std::lock_guard lock(pendingMutex_);
    clone = std::move(pending_);
    pending_.reset();
    pendingActive_ = false;
  }
  {
    std::unique_lock lock(encoderMutex_);
    active = std::move(active_);
    active_.reset();
  }
  {
    // A swap that raced the destroy thread's exit may have queued one more encoder.
    std::lock_guard lock(destroyMutex_);
    leftovers.swap(destroyQueue_);
  }
  // Matches what GopSize returns when there is no encoder.
  knownGopSize_.store(0);

  for (EncoderPtr& encoder : leftovers) {
    encoder->Shutdown();
  }
  leftovers.clear();
  if (clone) {
    clone->Shutdown();
  }
  if (active) {
    active->Shutdown();
  }
  clone.reset();
  active.reset();
}

// Handles "P1.1" itself and hands other names to the encoder's self-test. The test runs a mock
// encoder through a steady phase, a swap from 100x100 to 200x200 and a teardown, and fails if that
// takes longer than five seconds.
bool EncoderPipeline::RunSelfTest(const std::string& name, std::string& out) {
  if (name != "P1.1") {
    return IHardwareEncoder::RunEncoderSelfTest(name, out);
  }

  struct SelfTestState {
    std::atomic<bool> done{false};
    std::atomic<int> forwarded{0};
    std::atomic<int> swaps{0};
    std::string error;  // written before done is set, read only after it is seen
  };
  // Shared with the worker, so after a timeout the worker can still write to it when this function
  // has returned.
  auto state = std::make_shared<SelfTestState>();

  // Detached so that a pipeline that deadlocks cannot take the caller with it; the worker keeps its
  // own references and finishes whenever it can.
  std::thread([state] {
    const bool ran = RunGuarded(PipelineLog(), "encoder pipeline self-test", [state] {
      constexpr int kSmall = 100;
      constexpr int kLarge = 200;
      // Sized for the larger frame, 200 × 200 × 4 = 160000 bytes, and reused for the small ones
      // with a stride of 400.
      std::vector<uint8_t> frame(static_cast<size_t>(kLarge) * kLarge * 4, 0);
      auto pipeline = std::make_unique<EncoderPipeline>(
          std::make_unique<MockEncoder>(kSmall, kSmall, 30, 1, 1000000, true));
      pipeline->SetOutputCallback(
          [state](const uint8_t*, size_t, bool, uint64_t) { state->forwarded.fetch_add(1); });

      for (uint64_t pts = 0; pts < 5; ++pts) {
        pipeline->EncodeBGRA(frame.data(), kSmall, kSmall, kSmall * 4, pts);
      }
      // The baseline: more output must arrive after this point for the test to pass.
      const int afterSteady = state->forwarded.load();

      Config config;
      config.width = kLarge;
      config.height = kLarge;
      config.fps = 30;
      config.bitrateBps = 2000000;
      config.gopMode = 1;
      pipeline->RequestReconfigure(config);

      // At most 250 frames, 2 ms apart, so the clone gets at least half a second to be promoted.
      // Frames stay at the small size until the active encoder reports the large one.
      for (uint64_t pts = 100; pts < 350; ++pts) {
        pipeline->EncodeBGRA(frame.data(), kSmall, kSmall, kSmall * 4, pts);
        EncoderPtr encoder = pipeline->ActiveCopy();
        if (encoder && encoder->Width() == kLarge && encoder->Height() == kLarge) {
          state->swaps.fetch_add(1);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }

      for (uint64_t pts = 400; pts < 405; ++pts) {
        pipeline->EncodeBGRA(frame.data(), kLarge, kLarge, kLarge * 4, pts);
      }
      // Destroyed before the results are checked, so the count is final and a hang in shutdown
      // shows up as a timeout.
      pipeline.reset();

      if (state->forwarded.load() <= afterSteady) {
        state->error = "no output forwarded after steady phase";
      } else if (state->swaps.load() == 0) {
        state->error = "seamless swap never completed";
      }
      state->done.store(true, std::memory_order_release);
    });
    // An exception skips the store to done inside the guarded body, so it is made here; otherwise
    // the caller would wait out the full deadline.
    if (!ran) {
      state->error = "the self-test ended by an exception";
      state->done.store(true, std::memory_order_release);
    }
  }).detach();

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (!state->done.load(std::memory_order_acquire) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On a timeout state->error is not read, because the worker may still be writing it.
  if (!state->done.load(std::memory_order_acquire)) {
    out = "TIMEOUT (possible re-introduced pipeline deadlock)";
    return false;
  }
  const int forwarded = state->forwarded.load();
  const int swaps = state->swaps.load();
  out = "forwarded=" + std::to_string(forwarded) + " swaps=" + std::to_string(swaps);
  if (!state->error.empty()) {
    out += " err=" + state->error;
  }
  return state->error.empty() && forwarded >= 1 && swaps > 0;
}

}  // namespace Glasswing
