/*
 * Encodes BGRA pixel buffers to H.264 or HEVC in software and hands the results to a callback.
 * VTCompressionSessionEncodeFrame checks a frame, opens the codec on first use and queues the
 * frame; one thread per session then converts, encodes and delivers frames in order. The session's
 * mutex guards the queue and sequence numbers; the condition variable wake calls the thread, and
 * delivered tells waiters about room, completion or shutdown. Process-wide state keeps the live
 * sessions, the armed faults, the encode gate and a record of submitted frames. Its main mutex is
 * always taken before a session's.
 */
#include "videotoolbox/VideoToolbox.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oslog/OsLog.h"
#include "videotoolbox/CodecBackend.h"
#include "videotoolbox/VTStandIn.h"

const CFStringRef kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder =
    CFSTR("EnableHardwareAcceleratedVideoEncoder");
const CFStringRef kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder =
    CFSTR("RequireHardwareAcceleratedVideoEncoder");

// VTSessionSetProperty stores values under the text of the key, so no two property keys may have
// the same text.
const CFStringRef kVTCompressionPropertyKey_RealTime = CFSTR("RealTime");
const CFStringRef kVTCompressionPropertyKey_AllowFrameReordering = CFSTR("AllowFrameReordering");
const CFStringRef kVTCompressionPropertyKey_MaxFrameDelayCount = CFSTR("MaxFrameDelayCount");
const CFStringRef kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality =
    CFSTR("PrioritizeEncodingSpeedOverQuality");
const CFStringRef kVTCompressionPropertyKey_AllowTemporalCompression =
    CFSTR("AllowTemporalCompression");
const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameInterval = CFSTR("MaxKeyFrameInterval");
const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration =
    CFSTR("MaxKeyFrameIntervalDuration");
const CFStringRef kVTCompressionPropertyKey_Quality = CFSTR("Quality");
const CFStringRef kVTCompressionPropertyKey_AverageBitRate = CFSTR("AverageBitRate");
const CFStringRef kVTCompressionPropertyKey_DataRateLimits = CFSTR("DataRateLimits");
const CFStringRef kVTCompressionPropertyKey_ExpectedFrameRate = CFSTR("ExpectedFrameRate");
const CFStringRef kVTCompressionPropertyKey_ProfileLevel = CFSTR("ProfileLevel");
const CFStringRef kVTCompressionPropertyKey_H264EntropyMode = CFSTR("H264EntropyMode");
const CFStringRef kVTCompressionPropertyKey_MaxH264SliceBytes = CFSTR("MaxH264SliceBytes");
const CFStringRef kVTCompressionPropertyKey_EncoderID = CFSTR("EncoderID");
const CFStringRef kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder =
    CFSTR("UsingHardwareAcceleratedVideoEncoder");

// A new profile has to be added to the check in VTSessionSetProperty and also to its mapping,
// whose last branch takes whatever is left as HEVC Main.
const CFStringRef kVTProfileLevel_H264_Baseline_AutoLevel = CFSTR("H264_Baseline_AutoLevel");
const CFStringRef kVTProfileLevel_H264_Main_AutoLevel = CFSTR("H264_Main_AutoLevel");
const CFStringRef kVTProfileLevel_H264_High_AutoLevel = CFSTR("H264_High_AutoLevel");
const CFStringRef kVTProfileLevel_HEVC_Main_AutoLevel = CFSTR("HEVC_Main_AutoLevel");
const CFStringRef kVTH264EntropyMode_CAVLC = CFSTR("CAVLC");
const CFStringRef kVTH264EntropyMode_CABAC = CFSTR("CABAC");

const CFStringRef kVTEncodeFrameOptionKey_ForceKeyFrame = CFSTR("ForceKeyFrame");
const CFStringRef kVTEncodeFrameOptionKey_BaseFrameQP = CFSTR("BaseFrameQP");

namespace {

using VTStandIn::EncoderSettings;

// x264's sliced threads stopped gaining at six on this machine and got slower beyond (1080p: 4.6 ms
// a frame at six, 5.6 at eight, 12 at twelve; bench_encoder's BM_EncoderThreads).
constexpr int kDefaultMaxEncoderThreads = 6;
constexpr size_t kMaxSubmittedRecords = 4096;
// An encoder that finishes no frame for this long while frames wait is hung: as long as the plug-in
// waits for output before it calls an encoder stalled, and far above the slowest frame the codecs
// here take in a release build. Sanitizer builds run the codecs' threads many times slower (a
// session's first HEVC frame has taken over 3 s under the thread sanitizer on a loaded machine),
// so they allow ten times as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kDefaultStallLimitNs = 30'000'000'000;
#else
constexpr int64_t kDefaultStallLimitNs = 3'000'000'000;
#endif
constexpr int kMinDimension = 16;
constexpr int kMaxDimension = 8192;

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = OsLog::Create("com.glasswing.standin", "videotoolbox");
  return handle;
}

// Process-wide state of the stand-in; leaked on purpose so sessions released during static
// destruction still find it.
struct Globals {
  std::mutex mutex;  // guards sessions and submitted; taken before any session's mutex
  // The list holds no references. A pointer in it stays good while the mutex is held, because the
  // destructor needs that mutex to remove itself; use after unlocking requires TryRetain.
  std::vector<OpaqueVTCompressionSession*> sessions;  // live, oldest first
  std::deque<VTStandIn::SubmittedFrame> submitted;

  // This flag and failCompletion are taken with exchange, so one armed failure hits a single call
  // or frame even with several sessions.
  std::atomic<bool> failCreate{false};
  std::atomic<OSStatus> failCreateStatus{0};
  std::atomic<bool> failCompletion{false};
  std::atomic<OSStatus> failCompletionStatus{0};
  std::atomic<uint64_t> sessionsCreated{0};
  std::atomic<int> maxThreads{kDefaultMaxEncoderThreads};
  std::atomic<int64_t> stallLimitNs{kDefaultStallLimitNs};
  std::atomic<int> submitsWaiting{0};
  std::atomic<bool> keepPixels{false};
  std::atomic<int> threadsLeftBehind{0};

  // The encode gate (HoldEncodes): while closed, each frame waits before its encode for a permit.
  std::mutex gateMutex;
  // Serves both directions: encode threads wait on it for a permit, and WaitForHeldEncodes waits
  // on it for gateWaiting to rise. That is why changes use notify_all.
  std::condition_variable gateChanged;
  bool gateClosed = false;  // guarded by gateMutex, as the two below
  int gatePermits = 0;
  int gateWaiting = 0;
};

Globals& TheGlobals() {
  static Globals* globals = new Globals;
  return *globals;
}

// Retains a session unless its last reference is already gone (it is then being destroyed and
// unregisters itself as soon as it can take the globals' mutex).
bool TryRetain(OpaqueVTCompressionSession* session) {
  // Call this with the globals' mutex held, so that the object cannot be freed meanwhile. The
  // count goes up only from a value above zero: 1 becomes 2, but 0 stays 0, where a plain
  // increment would revive a session being destroyed.
  long count = session->retainCount.load(std::memory_order_relaxed);
  while (count > 0) {
    // A failed exchange loads the current count, so the loop tests the fresh value before it tries
    // again.
    if (session->retainCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

// On failure the output keeps its value, so callers set their default first and may ignore the
// result.
bool ReadBool(CFTypeRef value, bool* out) {
  if (value == nullptr || CFGetTypeID(value) != CFBooleanGetTypeID()) return false;
  *out = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
  return true;
}

bool ReadDouble(CFTypeRef value, double* out) {
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, out);
  return true;
}

bool ReadInt(CFTypeRef value, int64_t* out) {
  double real = 0;
  if (!ReadDouble(value, &real)) return false;
  // Written as a negation so that NaN fails too. The bounds lie inside the 64-bit range, which
  // keeps the cast defined; a fraction is cut off, so 2.9 gives 2.
  if (!(real >= -9e18 && real <= 9e18)) return false;
  *out = static_cast<int64_t>(real);
  return true;
}

// Compares the text, not the pointer, so a caller's own string with the same characters works as a
// key.
bool IsKey(CFStringRef key, CFStringRef known) { return CFEqual(key, known); }

// The encode thread, before each encode: passes at once unless a test closed the gate.
void PassEncodeGate() {
  Globals& g = TheGlobals();
  std::unique_lock<std::mutex> lock(g.gateMutex);
  if (!g.gateClosed) return;
  // Announced before waiting, so that a test in WaitForHeldEncodes learns that this frame has
  // arrived.
  ++g.gateWaiting;
  g.gateChanged.notify_all();
  g.gateChanged.wait(lock, [&] { return !g.gateClosed || g.gatePermits > 0; });
  // A permit is used up only while the gate is closed. OpenEncodes has already set the permits to
  // zero, and taking one then would leave -1.
  if (g.gateClosed) --g.gatePermits;
  --g.gateWaiting;
  g.gateChanged.notify_all();
}

// Copied as plain data, so the buffer's reference is released by hand, once: by the encode thread
// after the encode, or by InvalidateAndJoin for a frame that was still queued.
struct PendingFrame {
  CVPixelBufferRef buffer = nullptr;  // retained
  CMTime pts;
  CMTime duration;
  bool forceKeyframe = false;
  // -1 leaves the quantiser to rate control; otherwise 1 to 51.
  int qp = -1;
  void* refcon = nullptr;
  uint64_t sequence = 0;
};

}  // namespace

// Owned jointly by the session object and its encode thread, so a thread stuck in its codec still
// has valid state after the session is gone. The creation fields do not change once the session
// exists, which lets the encode thread read them without the mutex.
struct OpaqueVTCompressionSession::Impl
    : std::enable_shared_from_this<OpaqueVTCompressionSession::Impl> {
  // Fixed at creation.
  int width = 0;
  int height = 0;
  CMVideoCodecType codec = 0;
  VTCompressionOutputCallback callback = nullptr;
  void* callbackRefCon = nullptr;

  std::mutex mutex;
  std::condition_variable wake;       // the encode thread waits for frames or the stop flag
  std::condition_variable delivered;  // every change of the frame and thread state below
  EncoderSettings settings;           // guarded by mutex
  // Set together with the settings under the mutex and cleared by Run when it takes its copy of
  // them.
  bool rateChanged = false;           // settings' rate part changed since the thread last looked
  std::map<std::string, CFTypeRef> properties;  // retained values, for CopyProperty
  // Opened under the mutex before the worker starts; from then on Encode and Reconfigure are
  // called by the encode thread alone, outside the mutex.
  std::unique_ptr<VTStandIn::ICodecBackend> backend;
  CMFormatDescriptionRef format = nullptr;
  bool prepared = false;
  bool invalid = false;      // lost (fault hook): new frames are refused
  bool invalidated = false;  // VTCompressionSessionInvalidate was called
  bool hung = false;         // the encoder finished no frame for the stall limit: lost, as invalid
  bool delivering = false;   // the output callback is running
  bool exited = false;       // the encode thread has left its loop
  bool leftBehind = false;   // Invalidate did not wait for the encode thread to end
  std::deque<PendingFrame> queue;
  uint64_t nextSequence = 1;
  uint64_t inProgressSequence = 0;  // 0 = none
  CMTime inProgressPts;
  uint64_t doneSequence = 0;  // frames are finished in order, so this says all up to it are done
  std::thread worker;

  // Owned by the encode thread.
  std::vector<uint8_t> planeY, planeU, planeV;

  // Frames accepted and not yet finished: the queue and the one being encoded.
  size_t InFlightLocked() const { return queue.size() + (inProgressSequence != 0 ? 1 : 0); }
  // Needs the mutex, because InvalidateAndJoin moves worker away under it. After that move the
  // answer is false on every thread.
  bool OnEncodeThread() const {
    return worker.joinable() && worker.get_id() == std::this_thread::get_id();
  }
  // Waits until done() holds while the encoder keeps finishing frames. An encoder that finishes
  // none for the stall limit is hung: the wait ends, and the session is lost from then on. False
  // unless done() held.
  template <typename Done>
  bool AwaitProgressLocked(std::unique_lock<std::mutex>& lock, Done done);

  // Runs on whichever thread drops the last reference, possibly the encode thread itself. worker
  // must have been moved out by then, since destroying a joinable std::thread terminates the
  // process.
  ~Impl() {
    for (auto& [key, value] : properties) CFRelease(value);
    CFRelease(format);
  }

  OSStatus PrepareLocked();
  // The encode thread's loop; answers whether Invalidate left the thread behind.
  bool Run();
  OSStatus EncodeOne(const PendingFrame& frame, CMSampleBufferRef* sampleOut);
  void InvalidateAndJoin();
};

template <typename Done>
bool OpaqueVTCompressionSession::Impl::AwaitProgressLocked(std::unique_lock<std::mutex>& lock,
                                                           Done done) {
  for (;;) {
    // Tested before the loss flags, so a wait whose condition already holds succeeds even in a
    // session that has been lost.
    if (done()) return true;
    if (invalidated || hung) return false;
    // Remembering the last finished frame gives every further frame a fresh limit. With a limit of
    // 3 s, two frames of 2 s each make a wait of 4 s and nothing counts as hung.
    const uint64_t finished = doneSequence;
    const int64_t limitNs = TheGlobals().stallLimitNs.load();
    // False here means that a full limit passed with no frame finished and no flag raised.
    if (!delivered.wait_for(lock, std::chrono::nanoseconds(limitNs), [&] {
          return done() || invalidated || hung || doneSequence != finished;
        })) {
      // Nothing clears this again, so later submits fail at once. The notification below also ends
      // the waits of other threads.
      hung = true;
      GW_LOG_ERROR(Log(), "session hung: no frame finished in %lld ms, %zu in flight",
                   static_cast<long long>(limitNs / 1000000), InFlightLocked());
      delivered.notify_all();
      return false;
    }
  }
}

OpaqueVTCompressionSession::OpaqueVTCompressionSession(std::shared_ptr<Impl> impl)
    : OpaqueCFType(kVTCompressionSessionTypeID), impl(std::move(impl)) {}

OpaqueVTCompressionSession::~OpaqueVTCompressionSession() {
  {
    Globals& g = TheGlobals();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.sessions.erase(std::remove(g.sessions.begin(), g.sessions.end(), this), g.sessions.end());
  }
  // Called with the globals' mutex released: this may wait for a running callback, and a callback
  // that submits a frame takes that mutex.
  impl->InvalidateAndJoin();
}

// The caller holds the mutex. Both the explicit prepare call and each submit come through here;
// prepared is set last, so a call after a failed one tries again from the start.
OSStatus OpaqueVTCompressionSession::Impl::PrepareLocked() {
  if (invalidated || invalid) return kVTInvalidSessionErr;
  if (prepared) return 0;
  // With one thread per 230,400 pixels, 1280x720 asks for 4 and 1920x1080 for 9, which the default
  // bound cuts to 6.
  settings.threads = VTStandIn::ThreadsFor(width, height, VTStandIn::MaxEncoderThreads());
  std::string error;
  if (!backend->Open(settings, &error)) {
    GW_LOG_ERROR(Log(), "codec open failed: %{public}s", error.c_str());
    return kVTCouldNotCreateInstanceErr;
  }
  auto sets = backend->ParameterSets();
  // These point into sets, which has to stay alive and unchanged until the description is made.
  std::vector<const uint8_t*> pointers;
  std::vector<size_t> sizes;
  for (const auto& set : sets) {
    pointers.push_back(set.data());
    sizes.push_back(set.size());
  }
  // The 4 is the size of the length before each NAL unit and must match the 4-byte lengths that
  // the backends write into EncodedFrame.
  const OSStatus status =
      codec == kCMVideoCodecType_H264
          ? CMVideoFormatDescriptionCreateFromH264ParameterSets(
                kCFAllocatorDefault, sets.size(), pointers.data(), sizes.data(), 4, &format)
          : CMVideoFormatDescriptionCreateFromHEVCParameterSets(kCFAllocatorDefault, sets.size(),
                                                                pointers.data(), sizes.data(), 4,
                                                                nullptr, &format);
  if (status != 0) {
    GW_LOG_ERROR(Log(), "codec gave no parameter sets (%d)", status);
    return kVTCouldNotCreateInstanceErr;
  }
  format->width = width;
  format->height = height;
  // One byte of luma per pixel and a quarter of that for each chroma plane: 1280x720 gives 921,600
  // and twice 230,400. They are sized before the thread starts because it uses them without the
  // mutex.
  planeY.resize(static_cast<size_t>(width) * height);
  planeU.resize(static_cast<size_t>(width / 2) * (height / 2));
  planeV.resize(planeU.size());
  // The thread shares the state, so that a thread left behind by a hung codec never outlives it.
  // A thread left behind is counted out only once it let go of the state (whose last release
  // may be its own, closing the codec), so that nothing of it runs once the count reads zero.
  worker = std::thread([self = shared_from_this()]() mutable {
    const bool leftBehind = self->Run();
    self.reset();
    if (leftBehind) TheGlobals().threadsLeftBehind.fetch_sub(1);
  });
  prepared = true;
  return 0;
}

// Runs on the encode thread without the mutex. Each failure leaves the output null; success hands
// the caller one reference to the sample.
OSStatus OpaqueVTCompressionSession::Impl::EncodeOne(const PendingFrame& frame,
                                                     CMSampleBufferRef* sampleOut) {
  *sampleOut = nullptr;
  CVPixelBufferRef buffer = frame.buffer;
  if (CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
    return kVTVideoEncoderMalfunctionErr;
  }
  const auto* pixels = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  // libyuv names formats by the value of a little-endian word, so its ARGB is B, G, R, A in
  // memory, which is what 32BGRA means here. The source stride comes from the buffer because its
  // rows may be padded.
  const int converted = libyuv::ARGBToI420(
      pixels, static_cast<int>(CVPixelBufferGetBytesPerRow(buffer)), planeY.data(), width,
      planeU.data(), width / 2, planeV.data(), width / 2, width, height);
  // The planes now hold a copy, so the buffer need not stay locked during the much longer encode.
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  if (converted != 0) return kVTVideoEncoderMalfunctionErr;

  VTStandIn::I420Picture picture{{planeY.data(), planeU.data(), planeV.data()},
                                 {width, width / 2, width / 2}};
  VTStandIn::EncodedFrame encoded;
  // The codec gets the sequence number as its picture position; the caller's timestamps go only
  // into the sample below.
  if (!backend->Encode(picture, static_cast<int64_t>(frame.sequence), frame.forceKeyframe, frame.qp,
                       &encoded)) {
    return kVTVideoEncoderMalfunctionErr;
  }
  CMBlockBufferRef block = nullptr;
  if (CMBlockBufferCreateWithData(kCFAllocatorDefault, std::move(encoded.data), &block) != 0) {
    return kVTAllocationFailedErr;
  }
  // The invalid third time is the decode time: with no reordering, frames decode in presentation
  // order and need no time of their own.
  CMSampleTimingInfo timing{frame.duration, frame.pts, kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  const OSStatus status =
      CMSampleBufferCreateReady(kCFAllocatorDefault, block, format, &timing, &sample);
  // Our reference goes whether or not the sample was made, so the error return below leaks
  // nothing.
  CFRelease(block);
  if (status != 0) return kVTAllocationFailedErr;
  // Passing true has the array created if the sample has none yet. Index 0 is enough, as each
  // buffer holds one frame.
  auto attachments = static_cast<CFDictionaryRef>(
      CFArrayGetValueAtIndex(CMSampleBufferGetSampleAttachmentsArray(sample, true), 0));
  auto perSample = const_cast<CFMutableDictionaryRef>(attachments);
  // A keyframe is marked by the absence of NotSync, so that key is set on the other frames only.
  if (!encoded.keyframe) {
    CFDictionarySetValue(perSample, kCMSampleAttachmentKey_NotSync, kCFBooleanTrue);
    CFDictionarySetValue(perSample, kCMSampleAttachmentKey_DependsOnOthers, kCFBooleanTrue);
  } else {
    CFDictionarySetValue(perSample, kCMSampleAttachmentKey_DependsOnOthers, kCFBooleanFalse);
  }
  *sampleOut = sample;
  return 0;
}

// The mutex is held while frames are taken and results recorded, and released for the encode and
// the callback.
bool OpaqueVTCompressionSession::Impl::Run() {
  Globals& g = TheGlobals();
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return invalidated || !queue.empty(); });
    // Tested before the queue is touched, because InvalidateAndJoin has emptied it by then.
    if (invalidated) break;
    PendingFrame frame = queue.front();
    queue.pop_front();
    // Set in the same locked stretch as the pop, so InFlightLocked neither loses the frame nor
    // counts it twice.
    inProgressSequence = frame.sequence;
    inProgressPts = frame.pts;
    // Flag and settings are taken together, so a rate change made during an encode applies from
    // the next frame. Rates set before the codec was opened raise the flag too, so the first frame
    // may reconfigure to the values already in use.
    const bool reconfigure = rateChanged;
    rateChanged = false;
    const EncoderSettings snapshot = settings;
    // Unlocked so that submits and property calls do not wait for the codec.
    lock.unlock();

    PassEncodeGate();
    if (reconfigure && !backend->Reconfigure(snapshot)) {
      GW_LOG_ERROR(Log(), "codec refused the new rate settings");
    }
    CMSampleBufferRef sample = nullptr;
    OSStatus status = EncodeOne(frame, &sample);
    CVPixelBufferRelease(frame.buffer);
    VTEncodeInfoFlags flags = kVTEncodeInfo_Asynchronous;
    // The frame has really been encoded by now; its sample is thrown away and the armed status
    // reported instead.
    if (g.failCompletion.exchange(false)) {
      CFRelease(sample);
      sample = nullptr;
      status = g.failCompletionStatus.load();
      if (status == 0) flags |= kVTEncodeInfo_FrameDropped;
    }

    lock.lock();
    // Invalidated during the encode: the result is dropped and no callback comes for this frame.
    if (invalidated) {
      CFRelease(sample);
      break;
    }
    // Invalidate waits for a delivery that starts here, so none runs after it returns.
    delivering = true;
    lock.unlock();
    // Called without the mutex, so the callback may submit frames or set properties on this
    // session.
    callback(callbackRefCon, frame.refcon, status, flags, sample);
    CFRelease(sample);
    lock.lock();
    delivering = false;
    // Cleared after the callback has returned, so a waiting submit gets room, and
    // VTCompressionSessionCompleteFrames returns, only once the frame has been delivered.
    inProgressSequence = 0;
    doneSequence = frame.sequence;
    delivered.notify_all();
  }
  exited = true;
  delivered.notify_all();
  return leftBehind;
}

// Ends the session in one of two ways: the thread is joined if it left its loop in time, otherwise
// it is detached and finishes on its own share of the state. Calling it again is allowed and finds
// no thread to wait for.
void OpaqueVTCompressionSession::Impl::InvalidateAndJoin() {
  std::thread thread;
  std::deque<PendingFrame> dropped;
  bool leftItsLoop = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    invalidated = true;
    // Queued frames get no callback. They are moved out here so that their buffers can be released
    // after the mutex is.
    dropped.swap(queue);
    wake.notify_all();
    delivered.notify_all();
    // From the output callback the thread cannot wait for itself; it leaves its loop on its own.
    if (!OnEncodeThread() && worker.joinable()) {
      // There is no time limit on this wait: a callback that has begun may still use the caller's
      // data, so it has to return first.
      delivered.wait(lock, [&] { return !delivering; });
      // A thread inside its codec leaves once the frame is done; a hung one is left behind.
      const int64_t limitNs = hung ? 0 : TheGlobals().stallLimitNs.load();
      // For a session already known to be hung the limit is 0, so this merely checks whether the
      // thread has left.
      leftItsLoop =
          delivered.wait_for(lock, std::chrono::nanoseconds(limitNs), [&] { return exited; });
      if (!leftItsLoop) {
        GW_LOG_ERROR(Log(), "session invalidated with its encoder still busy; thread left behind");
      }
    }
    // Also taken when the output callback itself invalidates the session. Run reads leftBehind
    // under this mutex as it leaves, so a thread counted here is the one that later subtracts
    // itself.
    if (worker.joinable() && !leftItsLoop && !exited) {
      leftBehind = true;
      TheGlobals().threadsLeftBehind.fetch_add(1);
    }
    // Moved out under the mutex, so a second call, such as the destructor's after an explicit
    // invalidate, sees no joinable thread.
    thread = std::move(worker);
  }
  for (auto& frame : dropped) CVPixelBufferRelease(frame.buffer);
  // Either the session was never prepared or an earlier call took the thread.
  if (!thread.joinable()) return;
  if (leftItsLoop) {
    thread.join();
  } else {
    thread.detach();
  }
}

OSStatus VTCompressionSessionCreate(CFAllocatorRef, int32_t width, int32_t height,
                                    CMVideoCodecType codecType,
                                    CFDictionaryRef encoderSpecification, CFDictionaryRef,
                                    CFAllocatorRef, VTCompressionOutputCallback outputCallback,
                                    void* outputCallbackRefCon,
                                    VTCompressionSessionRef* compressionSessionOut) {
  if (compressionSessionOut == nullptr) return kVTParameterErr;
  *compressionSessionOut = nullptr;
  Globals& g = TheGlobals();
  // Comes before the remaining checks, so an armed failure is used up even by a call whose other
  // arguments are wrong.
  if (g.failCreate.exchange(false)) return g.failCreateStatus.load();
  if (outputCallback == nullptr) return kVTParameterErr;
  // Sizes must be even because the chroma planes have half the width and height; both bounds are
  // allowed values.
  if (width < kMinDimension || height < kMinDimension || width > kMaxDimension ||
      height > kMaxDimension || width % 2 != 0 || height % 2 != 0) {
    return kVTParameterErr;
  }
  if (codecType != kCMVideoCodecType_H264 && codecType != kCMVideoCodecType_HEVC) {
    return kVTCouldNotFindVideoEncoderErr;
  }
  // Stays false when the key is missing or not a boolean. Only requiring hardware is refused; the
  // key that merely enables it is not read.
  bool requireHardware = false;
  ReadBool(
      CFDictionaryGetValue(encoderSpecification,
                           kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder),
      &requireHardware);
  if (requireHardware) return kVTCouldNotFindVideoEncoderErr;  // there is none here

  auto impl = std::make_shared<OpaqueVTCompressionSession::Impl>();
  impl->width = width;
  impl->height = height;
  impl->codec = codecType;
  impl->callback = outputCallback;
  impl->callbackRefCon = outputCallbackRefCon;
  impl->settings.codec = codecType;
  impl->settings.width = width;
  impl->settings.height = height;
  // The codec is created here but opened in PrepareLocked, so that properties set in between reach
  // it.
  impl->backend = codecType == kCMVideoCodecType_H264 ? VTStandIn::CreateX264Backend()
                                                      : VTStandIn::CreateX265Backend();
  auto* session = new OpaqueVTCompressionSession(std::move(impl));
  {
    // Listed only when fully built, because the process-wide functions go straight to the
    // session's impl.
    std::lock_guard<std::mutex> lock(g.mutex);
    g.sessions.push_back(session);
  }
  g.sessionsCreated.fetch_add(1);
  *compressionSessionOut = session;
  return 0;
}

// Works in two passes: the first checks key and value, the second stores, so a refused call leaves
// the session as it was. AllowFrameReordering is checked and kept for reading back but has no
// counterpart in the codec settings.
OSStatus VTSessionSetProperty(VTSessionRef session, CFStringRef key, CFTypeRef value) {
  if (session == nullptr || key == nullptr) return kVTParameterErr;
  auto& s = *session->impl;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.invalidated || s.invalid) return kVTInvalidSessionErr;
  EncoderSettings& e = s.settings;
  const bool h264 = s.codec == kCMVideoCodecType_H264;
  // These three can change in a running session, because Reconfigure carries them to an open
  // codec.
  const bool rateKey = IsKey(key, kVTCompressionPropertyKey_AverageBitRate) ||
                       IsKey(key, kVTCompressionPropertyKey_DataRateLimits) ||
                       IsKey(key, kVTCompressionPropertyKey_Quality);
  if (IsKey(key, kVTCompressionPropertyKey_EncoderID) ||
      IsKey(key, kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder)) {
    return kVTPropertyReadOnlyErr;
  }
  bool flag = false;
  int64_t integer = 0;
  double real = 0;
  if (IsKey(key, kVTCompressionPropertyKey_RealTime) ||
      IsKey(key, kVTCompressionPropertyKey_AllowFrameReordering) ||
      IsKey(key, kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality) ||
      IsKey(key, kVTCompressionPropertyKey_AllowTemporalCompression)) {
    if (!ReadBool(value, &flag)) return kVTParameterErr;
  } else if (IsKey(key, kVTCompressionPropertyKey_MaxFrameDelayCount) ||
             IsKey(key, kVTCompressionPropertyKey_MaxKeyFrameInterval) ||
             IsKey(key, kVTCompressionPropertyKey_AverageBitRate) ||
             IsKey(key, kVTCompressionPropertyKey_MaxH264SliceBytes)) {
    // The upper bound keeps the later casts to 32 bits exact. 0 is accepted and, in the codec
    // settings, means unset.
    if (!ReadInt(value, &integer) || integer < 0 || integer > INT32_MAX) return kVTParameterErr;
  } else if (IsKey(key, kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration) ||
             IsKey(key, kVTCompressionPropertyKey_ExpectedFrameRate)) {
    // The negated range test also turns NaN away.
    if (!ReadDouble(value, &real) || !(real >= 0 && real <= 1e6)) return kVTParameterErr;
  } else if (IsKey(key, kVTCompressionPropertyKey_Quality)) {
    if (!ReadDouble(value, &real) || !(real >= 0 && real <= 1)) return kVTParameterErr;
  } else if (IsKey(key, kVTCompressionPropertyKey_DataRateLimits)) {
    if (value == nullptr || CFGetTypeID(value) != CFArrayGetTypeID()) return kVTParameterErr;
    auto array = static_cast<CFArrayRef>(value);
    const CFIndex count = CFArrayGetCount(array);
    // Values come in pairs of bytes and seconds: {500000, 1} allows 500,000 bytes per second. An
    // empty array passes and removes the limits.
    if (count % 2 != 0) return kVTParameterErr;
    for (CFIndex i = 0; i < count; ++i) {
      if (!ReadDouble(CFArrayGetValueAtIndex(array, i), &real) || !(real >= 0)) {
        return kVTParameterErr;
      }
    }
  } else if (IsKey(key, kVTCompressionPropertyKey_ProfileLevel)) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return kVTParameterErr;
    // Only profiles of the session's own codec are known, so an H.264 profile on an HEVC session
    // is a parameter error.
    const bool known = h264 ? (CFEqual(value, kVTProfileLevel_H264_Baseline_AutoLevel) ||
                               CFEqual(value, kVTProfileLevel_H264_Main_AutoLevel) ||
                               CFEqual(value, kVTProfileLevel_H264_High_AutoLevel))
                            : CFEqual(value, kVTProfileLevel_HEVC_Main_AutoLevel);
    if (!known) return kVTParameterErr;
  } else if (IsKey(key, kVTCompressionPropertyKey_H264EntropyMode)) {
    if (!h264) return kVTPropertyNotSupportedErr;
    if (!CFEqual(value, kVTH264EntropyMode_CABAC) && !CFEqual(value, kVTH264EntropyMode_CAVLC)) {
      return kVTParameterErr;
    }
  } else {
    return kVTPropertyNotSupportedErr;
  }
  // Placed after the value check, so on HEVC a malformed slice size gives kVTParameterErr and a
  // well-formed one gives this error.
  if (IsKey(key, kVTCompressionPropertyKey_MaxH264SliceBytes) && !h264) {
    return kVTPropertyNotSupportedErr;
  }
  // The codec is already open with the other settings, and only the rate part can still be passed
  // on.
  if (s.prepared && !rateKey) return kVTPropertyReadOnlyErr;

  if (IsKey(key, kVTCompressionPropertyKey_RealTime)) e.realTime = flag;
  if (IsKey(key, kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality)) {
    e.speedOverQuality = flag;
  }
  if (IsKey(key, kVTCompressionPropertyKey_AllowTemporalCompression)) {
    e.allowTemporalCompression = flag;
  }
  if (IsKey(key, kVTCompressionPropertyKey_MaxKeyFrameInterval)) {
    e.maxKeyFrameInterval = static_cast<int>(integer);
  }
  if (IsKey(key, kVTCompressionPropertyKey_AverageBitRate)) {
    e.averageBitRate = static_cast<uint32_t>(integer);
  }
  if (IsKey(key, kVTCompressionPropertyKey_MaxH264SliceBytes)) {
    e.maxSliceBytes = static_cast<int>(integer);
  }
  if (IsKey(key, kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration)) {
    e.maxKeyFrameIntervalDuration = real;
  }
  if (IsKey(key, kVTCompressionPropertyKey_ExpectedFrameRate)) e.expectedFrameRate = real;
  if (IsKey(key, kVTCompressionPropertyKey_Quality)) e.quality = real;
  if (IsKey(key, kVTCompressionPropertyKey_DataRateLimits)) {
    e.dataRateLimits.clear();
    auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      // The result is not tested because the first pass has already read each element
      // successfully.
      ReadDouble(CFArrayGetValueAtIndex(array, i), &real);
      e.dataRateLimits.push_back(real);
    }
  }
  if (IsKey(key, kVTCompressionPropertyKey_ProfileLevel)) {
    if (CFEqual(value, kVTProfileLevel_H264_Baseline_AutoLevel)) {
      e.profile = EncoderSettings::Profile::H264Baseline;
    } else if (CFEqual(value, kVTProfileLevel_H264_Main_AutoLevel)) {
      e.profile = EncoderSettings::Profile::H264Main;
    } else if (CFEqual(value, kVTProfileLevel_H264_High_AutoLevel)) {
      e.profile = EncoderSettings::Profile::H264High;
    } else {
      e.profile = EncoderSettings::Profile::HEVCMain;
    }
  }
  if (IsKey(key, kVTCompressionPropertyKey_H264EntropyMode)) {
    e.entropyCabac = CFEqual(value, kVTH264EntropyMode_CABAC) ? 1 : 0;
  }
  // Run picks this up before its next encode; a frame already being encoded keeps the old rates.
  if (rateKey) s.rateChanged = true;

  // Retained before the old value is released, since both may be the same object.
  CFRetain(value);
  auto [it, inserted] = s.properties.emplace(key->text, value);
  if (!inserted) {
    CFRelease(it->second);
    it->second = value;
  }
  return 0;
}

OSStatus VTSessionCopyProperty(VTSessionRef session, CFStringRef key, CFAllocatorRef,
                               CFTypeRef* valueOut) {
  if (session == nullptr || key == nullptr || valueOut == nullptr) return kVTParameterErr;
  *valueOut = nullptr;
  auto& s = *session->impl;
  std::lock_guard<std::mutex> lock(s.mutex);
  // A session lost through the fault hook or a hang still answers; only an explicit invalidate
  // ends reading.
  if (s.invalidated) return kVTInvalidSessionErr;
  if (IsKey(key, kVTCompressionPropertyKey_EncoderID)) {
    *valueOut = CFStringCreateWithCString(kCFAllocatorDefault, s.backend->EncoderId(),
                                          kCFStringEncodingUTF8);
    return 0;
  }
  if (IsKey(key, kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder)) {
    *valueOut = kCFBooleanFalse;
    return 0;
  }
  if (IsKey(key, kVTCompressionPropertyKey_MaxFrameDelayCount)) {
    // What the session really does: the codecs here never hold a frame back.
    const int32_t zero = 0;
    *valueOut = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &zero);
    return 0;
  }
  // A property that was never set is reported as unsupported rather than with a default. For a
  // found one the caller receives a reference of its own.
  auto it = s.properties.find(key->text);
  if (it == s.properties.end()) return kVTPropertyNotSupportedErr;
  *valueOut = CFRetain(it->second);
  return 0;
}

OSStatus VTCompressionSessionPrepareToEncodeFrames(VTCompressionSessionRef session) {
  if (session == nullptr) return kVTParameterErr;
  std::lock_guard<std::mutex> lock(session->impl->mutex);
  // Optional, as the first submit prepares the session too; calling it early moves the cost of
  // opening the codec out of that submit.
  return session->impl->PrepareLocked();
}

OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session,
                                         CVImageBufferRef imageBuffer, CMTime pts, CMTime duration,
                                         CFDictionaryRef frameProperties, void* sourceFrameRefcon,
                                         VTEncodeInfoFlags* infoFlagsOut) {
  if (infoFlagsOut != nullptr) *infoFlagsOut = 0;
  if (session == nullptr) return kVTParameterErr;
  auto& s = *session->impl;
  PendingFrame frame;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    // hung is refused here as well, so a caller does not wait out the stall limit again on each
    // new frame.
    if (s.invalidated || s.invalid || s.hung) return kVTInvalidSessionErr;
    if (imageBuffer == nullptr || CMTIME_IS_INVALID(pts)) return kVTParameterErr;
    if (CVPixelBufferGetPixelFormatType(imageBuffer) != kCVPixelFormatType_32BGRA ||
        CVPixelBufferGetWidth(imageBuffer) != static_cast<size_t>(s.width) ||
        CVPixelBufferGetHeight(imageBuffer) != static_cast<size_t>(s.height)) {
      return kVTParameterErr;
    }
    bool force = false;
    ReadBool(CFDictionaryGetValue(frameProperties, kVTEncodeFrameOptionKey_ForceKeyFrame), &force);
    int64_t qp = -1;
    if (CFTypeRef value =
            CFDictionaryGetValue(frameProperties, kVTEncodeFrameOptionKey_BaseFrameQP)) {
      // 0 is refused because the record of submitted frames uses 0 for no quantiser.
      if (!ReadInt(value, &qp) || qp < 1 || qp > 51) return kVTParameterErr;
    }
    if (OSStatus status = s.PrepareLocked(); status != 0) return status;
    // A full session pushes back: the caller waits for the encoder to finish a frame, so a slow
    // encoder costs it at most one frame's encode and never builds a backlog. The encode thread
    // itself (submitting from the output callback) cannot wait for itself.
    if (s.InFlightLocked() >= VTStandIn::kMaxFramesInFlight && !s.OnEncodeThread()) {
      Globals& g = TheGlobals();
      g.submitsWaiting.fetch_add(1);
      // The mutex is released during this wait, which is how the encode thread can finish a frame
      // and make room.
      const bool room = s.AwaitProgressLocked(
          lock, [&] { return s.InFlightLocked() < VTStandIn::kMaxFramesInFlight; });
      g.submitsWaiting.fetch_sub(1);
      if (!room) return kVTInvalidSessionErr;
    }
    frame.buffer = CVPixelBufferRetain(imageBuffer);
    frame.pts = pts;
    frame.duration = duration;
    frame.forceKeyframe = force;
    frame.qp = static_cast<int>(qp);
    frame.refcon = sourceFrameRefcon;
    // Numbered in the same locked stretch as the push, so queue order equals number order;
    // doneSequence depends on that.
    frame.sequence = s.nextSequence++;
    s.queue.push_back(frame);
    s.wake.notify_one();
  }
  {
    Globals& g = TheGlobals();
    VTStandIn::SubmittedFrame record{frame.forceKeyframe, frame.qp < 0 ? 0 : frame.qp, {}};
    // The pixels are copied before the globals' mutex is taken, so a large copy does not hold up
    // other sessions.
    if (g.keepPixels.load() && CVPixelBufferLockBaseAddress(
                                   imageBuffer, kCVPixelBufferLock_ReadOnly) == kCVReturnSuccess) {
      const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(imageBuffer));
      const size_t rowBytes = CVPixelBufferGetBytesPerRow(imageBuffer);
      const size_t row = static_cast<size_t>(s.width) * 4;
      record.pixels.resize(row * static_cast<size_t>(s.height));
      for (int y = 0; y < s.height; ++y) {
        // Copies the visible part of the row only: for a width of 1278 that is 5,112 bytes,
        // however far apart the source rows are.
        std::memcpy(record.pixels.data() + row * y, base + rowBytes * y, row);
      }
      CVPixelBufferUnlockBaseAddress(imageBuffer, kCVPixelBufferLock_ReadOnly);
    }
    // The session's mutex was released above; taking this one while holding it would reverse the
    // lock order.
    std::lock_guard<std::mutex> lock(g.mutex);
    g.submitted.push_back(std::move(record));
    if (g.submitted.size() > kMaxSubmittedRecords) g.submitted.pop_front();
  }
  if (infoFlagsOut != nullptr) *infoFlagsOut = kVTEncodeInfo_Asynchronous;
  return 0;
}

OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session, CMTime until) {
  if (session == nullptr) return kVTParameterErr;
  auto& s = *session->impl;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.invalidated) return kVTInvalidSessionErr;
  if (s.worker.joinable() && s.worker.get_id() == std::this_thread::get_id()) {
    return kVTParameterErr;  // the encode thread cannot wait for itself
  }
  const bool all = CMTIME_IS_INVALID(until);
  // The highest number among the frames due by then. With frames 5 and 6 at times 100 and 140 and
  // a limit of 120 the target is 5; it stays 0 when none is due, and the wait then ends at once.
  uint64_t target = 0;
  if (s.inProgressSequence != 0 && (all || CMTimeCompare(s.inProgressPts, until) <= 0)) {
    target = s.inProgressSequence;
  }
  // The target is fixed here, so frames submitted during the wait do not prolong it.
  for (const auto& frame : s.queue) {
    if (all || CMTimeCompare(frame.pts, until) <= 0) target = std::max(target, frame.sequence);
  }
  // A hung encoder ends the wait after the stall limit instead of holding the caller forever.
  return s.AwaitProgressLocked(lock, [&] { return s.doneSequence >= target; })
             ? 0
             : kVTInvalidSessionErr;
}

void VTCompressionSessionInvalidate(VTCompressionSessionRef session) {
  // The caller's reference is left alone, so the session object remains and answers later calls
  // with kVTInvalidSessionErr until it is released.
  if (session != nullptr) session->impl->InvalidateAndJoin();
}

namespace VTStandIn {

void FailNextSessionCreate(OSStatus status) {
  Globals& g = TheGlobals();
  // Stored before the flag, so whoever takes the flag finds the matching status.
  // FailNextCompletion keeps the same order.
  g.failCreateStatus.store(status);
  g.failCreate.store(true);
}

void InvalidateLiveSessions() {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.mutex);
  for (auto* session : g.sessions) {
    std::lock_guard<std::mutex> sessionLock(session->impl->mutex);
    // The thread and the queue are left alone, which is why frames already accepted still come
    // out.
    session->impl->invalid = true;
  }
}

void FailNextCompletion(OSStatus status) {
  Globals& g = TheGlobals();
  g.failCompletionStatus.store(status);
  g.failCompletion.store(true);
}

void ResetFaults() {
  Globals& g = TheGlobals();
  g.failCreate.store(false);
  g.failCompletion.store(false);
  g.stallLimitNs.store(kDefaultStallLimitNs);
  g.keepPixels.store(false);
  // Releases threads held at the gate. The thread bound and the recorded frames are not reset
  // here.
  OpenEncodes();
}

void HoldEncodes() {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.gateMutex);
  g.gateClosed = true;
  // Permits left from before are dropped, so the very next frame is held.
  g.gatePermits = 0;
}

void PassEncodes(int frames) {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.gateMutex);
  // Permits add up over calls, and a negative count adds none. Those given while the gate is open
  // are lost at the next HoldEncodes.
  g.gatePermits += std::max(frames, 0);
  g.gateChanged.notify_all();
}

void OpenEncodes() {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.gateMutex);
  g.gateClosed = false;
  g.gatePermits = 0;
  g.gateChanged.notify_all();
}

bool WaitForHeldEncodes(int frames, std::chrono::milliseconds timeout) {
  Globals& g = TheGlobals();
  std::unique_lock<std::mutex> lock(g.gateMutex);
  // A session has one encode thread and so at most one frame at the gate; waiting for two needs
  // two sessions.
  return g.gateChanged.wait_for(lock, timeout, [&] { return g.gateWaiting >= frames; });
}

int SubmitsWaiting() { return TheGlobals().submitsWaiting.load(); }

int ThreadsLeftBehind() { return TheGlobals().threadsLeftBehind.load(); }

void SetStallLimit(std::chrono::milliseconds limit) {
  // Read at the start of each wait, so one already under way keeps the old limit until a frame
  // finishes.
  TheGlobals().stallLimitNs.store(std::chrono::nanoseconds(limit).count());
}

int FramesInFlight() {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.mutex);
  int n = 0;
  for (auto* session : g.sessions) {
    // Sessions are locked one after another, so the sum is not a picture of a single moment while
    // they are encoding.
    std::lock_guard<std::mutex> sessionLock(session->impl->mutex);
    n += static_cast<int>(session->impl->InFlightLocked());
  }
  return n;
}

uint64_t SessionsCreated() { return TheGlobals().sessionsCreated.load(); }

int LiveSessions() {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.mutex);
  return static_cast<int>(g.sessions.size());
}

OSStatus CopyNewestSessionProperty(CFStringRef key, CFTypeRef* valueOut) {
  Globals& g = TheGlobals();
  OpaqueVTCompressionSession* newest = nullptr;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    for (auto it = g.sessions.rbegin(); it != g.sessions.rend(); ++it) {
      // A session whose count is already zero is passed over and the next older one is tried.
      if (TryRetain(*it)) {
        newest = *it;
        break;
      }
    }
  }
  if (newest == nullptr) return kVTInvalidSessionErr;
  const OSStatus status = VTSessionCopyProperty(newest, key, kCFAllocatorDefault, valueOut);
  // Must stay outside the globals' mutex: this may be the last reference, and the destructor takes
  // that mutex.
  CFRelease(newest);
  return status;
}

bool NewestSessionSettings(EncoderSettings* settings) {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (g.sessions.empty()) return false;
  // No reference is needed, because the globals' mutex is held to the end and the destructor
  // cannot get past it.
  auto& newest = *g.sessions.back()->impl;
  std::lock_guard<std::mutex> sessionLock(newest.mutex);
  *settings = newest.settings;
  return true;
}

void WaitUntilIdle() {
  Globals& g = TheGlobals();
  std::vector<OpaqueVTCompressionSession*> sessions;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    for (auto* session : g.sessions) {
      if (TryRetain(session)) sessions.push_back(session);
    }
  }
  // Waiting happens with the globals' mutex released, since a callback that submits a frame needs
  // it. A session that is hung or invalidated ends its own wait and the loop goes on to the next.
  for (auto* session : sessions) {
    VTCompressionSessionCompleteFrames(session, kCMTimeInvalid);
    CFRelease(session);
  }
}

std::vector<SubmittedFrame> SubmittedFrames() {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.mutex);
  return {g.submitted.begin(), g.submitted.end()};
}

void KeepSubmittedPixels(bool keep) { TheGlobals().keepPixels.store(keep); }

void ClearSubmittedFrames() {
  Globals& g = TheGlobals();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.submitted.clear();
}

// Values below 1 count as 1. The bound is read when a session is prepared, so one already running
// keeps its thread count.
void SetMaxEncoderThreads(int threads) { TheGlobals().maxThreads.store(std::max(1, threads)); }

int MaxEncoderThreads() { return TheGlobals().maxThreads.load(); }

}  // namespace VTStandIn
