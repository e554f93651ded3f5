/*
 * Turns BGRA frames into H.264 or HEVC access units through a VideoToolbox compression session. A
 * frame is premultiplied, scaled if its size differs, and submitted under encoderMutex_; the
 * session answers through CompressionOutput, and HandleOutput rewrites the result with start codes
 * and hands it to the callback. A new codec, GOP size or rate control mode rebuilds the session,
 * while bit rate and frame cap are applied to the running one. Teardown waits for frames in flight
 * with encoderMutex_ held, so nothing on the output path may take that mutex; it leaves its
 * rebuild request in an atomic for the next frame.
 */
#include "encode/HWEncoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/RepeatedLog.h"
#include "foundation/ThreadBoundary.h"
#include "vimage/VImage.h"

namespace Glasswing {

namespace {

// The error lines a failing session can repeat on every frame (a size it refuses, a submit it
// keeps refusing): each logged once, then counted until the next session or submit succeeds.
// Shared by every encoder; leaked, so that it outlives statics.
RepeatedLog& FrameErrors() {
  static RepeatedLog* const log = new RepeatedLog;
  return *log;
}

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("encoder");
  return handle;
}

// Submits between two in-flight statistics lines.
constexpr int kStatsEvery = 125;
// Bit rate and frame rate of a rebuild that finds none kept.
constexpr uint32_t kRebuildBitrateBps = 15000000;
constexpr int kDefaultFps = 30;
// The quantiser of an emergency frame: the smallest frame the codec can make.
constexpr int kEmergencyQp = 51;
// What one output access unit usually fits in.
constexpr size_t kOutputReserve = 64 * 1024;
// The Annex B start code that HandleOutput puts before each parameter set and each NAL unit.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// These setters return the session's status instead of acting on it. ConfigureLocked ignores most
// of them, so a property that an encoder refuses does not stop the session from being used.
OSStatus SetBool(VTCompressionSessionRef session, CFStringRef key, bool value) {
  return VTSessionSetProperty(session, key, value ? kCFBooleanTrue : kCFBooleanFalse);
}

OSStatus SetInt32(VTCompressionSessionRef session, CFStringRef key, int32_t value) {
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  const OSStatus status = VTSessionSetProperty(session, key, number);
  CFRelease(number);
  return status;
}

OSStatus SetFloat32(VTCompressionSessionRef session, CFStringRef key, float value) {
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat32Type, &value);
  const OSStatus status = VTSessionSetProperty(session, key, number);
  CFRelease(number);
  return status;
}

OSStatus SetFloat64(VTCompressionSessionRef session, CFStringRef key, double value) {
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
  const OSStatus status = VTSessionSetProperty(session, key, number);
  CFRelease(number);
  return status;
}

// AverageBitRate is handed over as a signed 32-bit number. A rate of 3,000,000,000 would turn
// negative in a plain cast; here it becomes 2,147,483,647.
int32_t ClampToInt32(uint32_t value) {
  return static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
}

// An empty IOSurface dictionary asks CoreVideo for IOSurface backing with default properties;
// leaving the key out would ask for none. The caller releases the result.
CFDictionaryRef CreateIOSurfaceAttributes() {
  CFDictionaryRef empty =
      CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  CFTypeRef keys[] = {kCVPixelBufferIOSurfacePropertiesKey};
  CFTypeRef values[] = {empty};
  CFDictionaryRef attributes =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  CFRelease(empty);
  return attributes;
}

// Returns a pool the caller owns, or null with the reason in status. The buffers have the
// session's size and pixel format, so a pool is only good for the configuration it was made for,
// and TearDownLocked drops it together with the session.
CVPixelBufferPoolRef CreatePool(int width, int height, CVReturn* status) {
  const int32_t format = static_cast<int32_t>(kCVPixelFormatType_32BGRA);
  CFNumberRef formatNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &format);
  CFNumberRef widthNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &width);
  CFNumberRef heightNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &height);
  CFDictionaryRef ioSurface =
      CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  CFTypeRef keys[] = {kCVPixelBufferPixelFormatTypeKey, kCVPixelBufferWidthKey,
                      kCVPixelBufferHeightKey, kCVPixelBufferIOSurfacePropertiesKey};
  CFTypeRef values[] = {formatNumber, widthNumber, heightNumber, ioSurface};
  CFDictionaryRef attributes =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 4, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  CVPixelBufferPoolRef pool = nullptr;
  *status = CVPixelBufferPoolCreate(kCFAllocatorDefault, nullptr, attributes, &pool);
  CFRelease(attributes);
  CFRelease(ioSurface);
  CFRelease(heightNumber);
  CFRelease(widthNumber);
  CFRelease(formatNumber);
  return *status == kCVReturnSuccess ? pool : nullptr;
}

// The parameter-set accessor that matches the description's codec.
OSStatus GetParameterSet(CMFormatDescriptionRef format, size_t index, const uint8_t** pointer,
                         size_t* size, size_t* count, int* nalLength) {
  // The two accessors take the same arguments but each accepts only descriptions of its own codec.
  // Output pointers may be null, which HandleOutput uses to ask for just the count or just the
  // length-field size.
  if (CMFormatDescriptionGetMediaSubType(format) == kCMVideoCodecType_H264) {
    return CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, index, pointer, size, count,
                                                              nalLength);
  }
  return CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(format, index, pointer, size, count,
                                                            nalLength);
}

}  // namespace

// The session holds a raw pointer to this object for its callbacks, so it has to be drained and
// invalidated before any member goes away.
HWEncoder::~HWEncoder() {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  TearDownLocked();
}

bool HWEncoder::Configure(int width, int height, uint32_t bitrateBps, int fps) {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  return ConfigureLocked(width, height, bitrateBps, fps);
}

void HWEncoder::Shutdown() {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  TearDownLocked();
}

// Reads an atomic mirror of session_, so the caller does not wait for encoderMutex_ while a
// rebuild or an encode holds it.
bool HWEncoder::Ready() const { return hasSession_.load(); }

// Completes the text that ConfigureLocked left open, for example "VideoToolbox [HW, 1920x1080
// H.264 @ 60 fps" plus ", 15 Mbps]". The rate is read at the call, so a live SetBitrate shows
// without a rebuild; it is cut to whole megabits, so 15,500,000 also reads 15. Empty while no
// session is configured.
std::string HWEncoder::Description() const {
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  if (descriptionBase_.empty()) return {};
  if (descriptionQuality_) return descriptionBase_ + ", Quality]";
  return descriptionBase_ + ", " + std::to_string(bitrateBps_.load() / 1000000) + " Mbps]";
}

// The caller holds encoderMutex_. Output callbacks for the remaining frames run on the session's
// thread while this waits, so a callback that tried to take encoderMutex_ would deadlock here.
// Calling it without a session is harmless, which lets ConfigureLocked, Shutdown and the
// destructor call it unconditionally.
void HWEncoder::TearDownLocked() {
  if (session_ != nullptr) {
    // Every frame comes back (and frees its pts cell) before the session goes; a session whose
    // encoder hangs gives up waiting after its stall limit, and the cells of the frames it never
    // returns are freed once it is invalidated (no callback comes after that).
    VTCompressionSessionCompleteFrames(session_, kCMTimeInvalid);
    VTCompressionSessionInvalidate(session_);
    CFRelease(session_);
    session_ = nullptr;
    hasSession_.store(false);
    FreePtsCells();
  }
  // Frames the session never returned would otherwise count as queued in the next session and
  // mislead the hold detection.
  inFlight_.store(0);
  if (pixelBufferPool_ != nullptr) {
    CVPixelBufferPoolRelease(pixelBufferPool_);
    pixelBufferPool_ = nullptr;
  }
  // The size is cleared but bit rate, frame rate, codec and GOP size stay. Whoever wants to
  // rebuild with the same size must read it before calling this.
  width_.store(0);
  height_.store(0);
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  descriptionBase_.clear();
}

bool HWEncoder::RebuildLocked() {
  // Copied first because TearDownLocked zeroes width and height. Tearing down here also keeps
  // ConfigureLocked from returning early, since the four values it compares have not changed when
  // only the codec, GOP size or mode has.
  const int width = width_.load(), height = height_.load(), fps = fps_.load();
  const uint32_t bps = bitrateBps_.load();
  TearDownLocked();
  forceKeyframe_.store(true);
  return ConfigureLocked(width, height, bps, fps);
}

// Builds a session from the arguments and the stored codec, GOP size, rate control, quality and
// frame cap; the caller holds encoderMutex_. Returns false only when the session cannot be
// created. In that case session_ stays null, so EncodeBGRA ignores frames, while the new settings
// remain stored.
bool HWEncoder::ConfigureLocked(int width, int height, uint32_t bitrateBps, int fps) {
  // Codec, GOP size and rate control need no comparison: their setters rebuild a running session
  // themselves. An identical call therefore costs no keyframe and no wait.
  if (session_ != nullptr && width == width_.load() && height == height_.load() &&
      bitrateBps == bitrateBps_.load() && fps == fps_.load()) {
    return true;
  }
  TearDownLocked();
  width_.store(width);
  height_.store(height);
  bitrateBps_.store(bitrateBps);
  fps_.store(fps);
  firstKeyframeSeen_.store(false);
  forceKeyframe_.store(true);

  const Codec codec = codec_.load();
  const bool h264 = codec == Codec::H264;
  const bool qualityMode = rateControl_.load() == RateControl::Quality;
  const int gop = gopSize_.load();

  CFTypeRef specKeys[] = {kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder};
  CFTypeRef specValues[] = {kCFBooleanTrue};
  CFDictionaryRef specification =
      CFDictionaryCreate(kCFAllocatorDefault, specKeys, specValues, 1,
                         &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  VTCompressionSessionRef session = nullptr;
  // The callback receives this as its context. No source attributes are given, since EncodeBGRA
  // brings its own buffers.
  OSStatus status = VTCompressionSessionCreate(
      kCFAllocatorDefault, width, height, h264 ? kCMVideoCodecType_H264 : kCMVideoCodecType_HEVC,
      specification, nullptr, kCFAllocatorDefault, &HWEncoder::CompressionOutput, this, &session);
  CFRelease(specification);
  if (status != 0 || session == nullptr) {
    FrameErrors().Write(Log(), OsLog::Level::Error, "VTCompressionSessionCreate failed: %d",
                        status);
    if (session != nullptr) CFRelease(session);
    return false;
  }
  // A created session ends the run of repeated error lines, so the next failure is logged again.
  FrameErrors().Flush();
  session_ = session;
  hasSession_.store(true);

  // Low latency comes first: without reordering, frames come out in the order they went in, and a
  // delay count of 0 asks the encoder not to keep a frame back for later ones. The hold detection
  // in EncodeBGRA covers sessions that do so anyway.
  SetBool(session, kVTCompressionPropertyKey_RealTime, true);
  SetBool(session, kVTCompressionPropertyKey_AllowFrameReordering, false);
  SetInt32(session, kVTCompressionPropertyKey_MaxFrameDelayCount, 0);
  SetBool(session, kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality, true);

  if (gop > 1) {
    SetBool(session, kVTCompressionPropertyKey_AllowTemporalCompression, true);
    SetInt32(session, kVTCompressionPropertyKey_MaxKeyFrameInterval, gop);
    // The duration limit lies one second beyond the nominal GOP length, so at a steady rate the
    // frame count decides. For 120 frames at 60 fps it is 3 seconds. Without a positive frame rate
    // only the count applies.
    if (fps > 0) {
      SetFloat64(session, kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration,
                 static_cast<double>(gop) / fps + 1.0);
    }
  } else {
    // All-intra: with no temporal compression and an interval of 1, every frame is a keyframe and
    // can be decoded on its own.
    SetBool(session, kVTCompressionPropertyKey_AllowTemporalCompression, false);
    SetInt32(session, kVTCompressionPropertyKey_MaxKeyFrameInterval, 1);
  }

  // Quality mode sets neither an average rate nor data-rate limits, which would work against the
  // quantiser that EncodeBGRA attaches to each frame.
  if (qualityMode) {
    const float quality = quality_.load();
    const OSStatus qualityStatus = SetFloat32(session, kVTCompressionPropertyKey_Quality, quality);
    GW_LOG_INFO(Log(),
                "Quality mode: target=%.2f — VT status %d (0=accepted; non-zero means the "
                "encoder silently ignored it, try H.264)",
                static_cast<double>(quality), qualityStatus);
  } else {
    SetInt32(session, kVTCompressionPropertyKey_AverageBitRate, ClampToInt32(bitrateBps));
    ApplyDataRateLimitsLocked(bitrateBps, fps, gop, hardFrameCapBytes_.load());
  }

  SetInt32(session, kVTCompressionPropertyKey_ExpectedFrameRate, fps);
  VTSessionSetProperty(
      session, kVTCompressionPropertyKey_ProfileLevel,
      h264 ? kVTProfileLevel_H264_High_AutoLevel : kVTProfileLevel_HEVC_Main_AutoLevel);

  if (h264) {
    VTSessionSetProperty(session, kVTCompressionPropertyKey_H264EntropyMode,
                         kVTH264EntropyMode_CABAC);
    // At 15 Mbps and 60 fps a frame averages 31,250 bytes, which gives slices of at most 11,718
    // bytes. At 1 Mbps the formula gives 781, so the floor of 1500 applies. A frame rate below 1
    // skips slicing instead of dividing by it.
    const double bytesPerFrame = fps < 1 ? 0.0 : bitrateBps / 8.0 / fps;
    if (bytesPerFrame > 0) {
      // About four slices per frame of 1.5 average frames, never below one MTU-sized slice.
      const int maxBytes = std::max(1500, static_cast<int>(bytesPerFrame * 1.5 * 0.25));
      SetInt32(session, kVTCompressionPropertyKey_MaxH264SliceBytes, maxBytes);
      GW_LOG_INFO(Log(),
                  "[Zivideve] Step 2 H.264 slicing ENABLED: maxBytes=%d, target=%d slices/frame, "
                  "CABAC entropy",
                  maxBytes, 4);
    }
  } else {
    GW_LOG_INFO(Log(),
                "[Zivideve] Step 2 slicing DISABLED: HEVC has no MaxSliceBytes property in VT");
  }

  VTCompressionSessionPrepareToEncodeFrames(session);
  // What was learned about the old session's queueing does not carry over to the new one.
  holds_.Reset();

  char encoderId[128] = "?";
  CFTypeRef idValue = nullptr;
  if (VTSessionCopyProperty(session, kVTCompressionPropertyKey_EncoderID, kCFAllocatorDefault,
                            &idValue) == 0 &&
      idValue != nullptr) {
    if (CFGetTypeID(idValue) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(idValue), encoderId, sizeof encoderId,
                            kCFStringEncodingUTF8)) {
      std::strcpy(encoderId, "?");
    }
  }
  CFRelease(idValue);
  int maxFrameDelay = -1;
  CFTypeRef delayValue = nullptr;
  if (VTSessionCopyProperty(session, kVTCompressionPropertyKey_MaxFrameDelayCount,
                            kCFAllocatorDefault, &delayValue) == 0 &&
      delayValue != nullptr && CFGetTypeID(delayValue) == CFNumberGetTypeID()) {
    CFNumberGetValue(static_cast<CFNumberRef>(delayValue), kCFNumberIntType, &maxFrameDelay);
  }
  CFRelease(delayValue);
  GW_LOG_INFO(Log(), "[vt] encoder=%{public}s maxFrameDelay=%d", encoderId, maxFrameDelay);
  // No quantiser is -1, so the first one attached in this session is logged.
  lastLoggedQp_ = -1;

  CVReturn poolStatus = kCVReturnSuccess;
  // A missing pool does not fail the configuration, because EncodeBGRA then allocates a buffer for
  // each frame.
  pixelBufferPool_ = CreatePool(width, height, &poolStatus);
  if (pixelBufferPool_ == nullptr) {
    GW_LOG_ERROR(Log(), "CVPixelBufferPoolCreate failed: %d", poolStatus);
  }
  GW_LOG_INFO(Log(), "Encoder configured %dx%d @ %d fps, %{public}s (pool=%{public}s)", width,
              height, fps, qualityMode ? "Quality mode" : "Bitrate mode",
              pixelBufferPool_ != nullptr ? "ok" : "fallback");

  bool hardware = true;  // "HW" also when the session cannot say
  CFTypeRef hwValue = nullptr;
  if (VTSessionCopyProperty(session, kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder,
                            kCFAllocatorDefault, &hwValue) == 0 &&
      hwValue != nullptr && CFGetTypeID(hwValue) == CFBooleanGetTypeID()) {
    hardware = CFBooleanGetValue(static_cast<CFBooleanRef>(hwValue));
  }
  CFRelease(hwValue);
  char base[160];
  std::snprintf(base, sizeof base, "VideoToolbox [%s, %dx%d %s @ %d fps", hardware ? "HW" : "SW",
                width, height, h264 ? "H.264" : "HEVC", fps);
  // The description has its own mutex, taken inside encoderMutex_, so that Description waits only
  // for this short assignment and not for a whole rebuild.
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  descriptionBase_ = base;
  descriptionQuality_ = qualityMode;
  return true;
}

// Sets two limits as pairs of bytes and seconds: one over a window of a GOP but at most one
// second, and one of three average frames over a single frame period. With 15 Mbps, 60 fps and a
// GOP of 120, the window is 60 frames, so the pairs are 1,875,000 bytes in 1 second and 93,750
// bytes in 1/60 second. The first is lower if capBytes times 60 is smaller. With a GOP of 1 the
// window is one frame. The caller holds encoderMutex_ and has a session.
OSStatus HWEncoder::ApplyDataRateLimitsLocked(uint32_t bps, int fps, int gop, uint32_t capBytes) {
  const int gopFrames = gop >= 2 ? gop : 1;
  const int rate = fps >= 1 ? fps : kDefaultFps;
  const int window = std::min(gopFrames, rate);
  const double perFrame = bps / 8.0 / rate;
  const double windowBytes = std::min(static_cast<double>(capBytes) * window, perFrame * window);
  const double limits[4] = {windowBytes, static_cast<double>(window) / rate, 3 * perFrame,
                            1.0 / rate};
  CFTypeRef numbers[4];
  for (int i = 0; i < 4; ++i) {
    numbers[i] = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &limits[i]);
  }
  CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, numbers, 4, &kCFTypeArrayCallBacks);
  // The array retains its elements, so the local references can go at once.
  for (CFTypeRef number : numbers) CFRelease(number);
  const OSStatus status =
      VTSessionSetProperty(session_, kVTCompressionPropertyKey_DataRateLimits, array);
  CFRelease(array);
  GW_LOG_INFO(Log(),
              "DataRateLimits: %.0f bytes/window (%.0f/frame, window=%d frames, gopSize=%d), "
              "%.0f bytes/frame max @ %d fps — status %d",
              windowBytes, perFrame, window, gopFrames, 3 * perFrame, rate, status);
  return status;
}

// Changes the running session without a rebuild or a keyframe. The limits are derived from the
// rate and so have to be set along with it. Without a session, or in Quality mode, the value is
// only stored, and the next configuration in Bitrate mode that is built from the stored rate uses
// it.
void HWEncoder::SetBitrate(uint32_t bps) {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  bitrateBps_.store(bps);
  if (session_ == nullptr) return;
  if (rateControl_.load() == RateControl::Quality) {
    GW_LOG_INFO(Log(), "SetBitrate %u bps (Quality mode — stored only)", bps);
    return;
  }
  SetInt32(session_, kVTCompressionPropertyKey_AverageBitRate, ClampToInt32(bps));
  ApplyDataRateLimitsLocked(bps, fps_.load(), gopSize_.load(), hardFrameCapBytes_.load());
  GW_LOG_INFO(Log(), "SetBitrate live=%u bps", bps);
}

void HWEncoder::SetPeakBitrate(uint32_t bps) {
  // The data-rate limits bound the peak; there is nothing else to set.
  (void)bps;
}

void HWEncoder::SetGopMode(int gopSize) {
  // Every value below 2 means all-intra; keep one spelling of it so 0 and 1 compare equal.
  const int gop = std::max(gopSize, 1);
  // The lock is held through the rebuild, so frames wait until the new session stands. An
  // unchanged value returns before that, sparing the stream a needless keyframe.
  std::lock_guard<std::mutex> lock(encoderMutex_);
  if (gop == gopSize_.load()) return;
  gopSize_.store(gop);
  if (session_ == nullptr) return;
  RebuildLocked();
  GW_LOG_INFO(Log(), "SetGopMode gopSize=%d → rebuilt session", gop);
}

void HWEncoder::SetCodec(Codec codec) {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  if (codec == codec_.load()) return;
  // Stored before the rebuild because ConfigureLocked takes the codec from the member, not from an
  // argument. Without a session, that store is all there is to do.
  codec_.store(codec);
  if (session_ == nullptr) return;
  RebuildLocked();
  GW_LOG_INFO(Log(), "SetCodec %{public}s → rebuilt session", CodecName(codec));
}

void HWEncoder::SetRateControlMode(RateControl mode, float quality) {
  // NaN is handled apart because std::clamp would pass it through, all its comparisons being
  // false.
  quality = std::isnan(quality) ? 0.0f : std::clamp(quality, 0.0f, 1.0f);
  if (mode == RateControl::VBR) {
    GW_LOG_INFO(Log(),
                "SetRateControlMode VBR requested on macOS — VT has no true VBR; falling back to "
                "Bitrate (adaptive CBR).");
    // Replaced before the comparison with the previous mode, so a VBR request in Bitrate mode
    // changes only the stored quality and rebuilds nothing.
    mode = RateControl::Bitrate;
  }
  std::lock_guard<std::mutex> lock(encoderMutex_);
  const RateControl previous = rateControl_.load();
  rateControl_.store(mode);
  quality_.store(quality);
  if (session_ == nullptr) return;
  if (mode == previous) {
    // The per-frame quantiser of Quality mode picks the new value up at the next frame. The line
    // reads the same in every mode.
    GW_LOG_INFO(Log(), "SetRateControlMode Quality q=%.2f (value-only, no rebuild)",
                static_cast<double>(quality));
    return;
  }
  RebuildLocked();
  GW_LOG_INFO(Log(), "SetRateControlMode %{public}s q=%.2f → rebuilt session",
              RateControlName(mode), static_cast<double>(quality));
}

// Raises the count of emergency frames but never shortens it: with 10 left, a request for 5
// changes nothing and one for 30 makes it 30. It takes no lock, and the loop retries when
// EncodeBGRA counts a frame down in between; a failed exchange reloads previous.
void HWEncoder::TriggerEmergencyCompression(int frames) {
  if (frames < 1) return;
  int previous = emergencyFramesLeft_.load();
  do {
    if (previous >= frames) return;
  } while (!emergencyFramesLeft_.compare_exchange_weak(previous, frames));
  GW_LOG_INFO(Log(), "emergency compression armed: QP=51 for next %d frames (was %d)", frames,
              previous);
}

void HWEncoder::SetHardFrameCapBytes(uint32_t bytes) {
  const uint32_t cap = std::clamp(bytes, kMinHardFrameCapBytes, kMaxHardFrameCapBytes);
  // Stored before the lock is taken, so a session being built meanwhile either reads the new cap
  // itself or gets it from the call below. In Quality mode it is kept for a later Bitrate session.
  const uint32_t previous = hardFrameCapBytes_.exchange(cap);
  if (previous == cap) return;
  GW_LOG_INFO(Log(), "SetHardFrameCapBytes: %u → %u", previous, cap);
  std::lock_guard<std::mutex> lock(encoderMutex_);
  if (session_ != nullptr && rateControl_.load() != RateControl::Quality) {
    ApplyDataRateLimitsLocked(bitrateBps_.load(), fps_.load(), gopSize_.load(), cap);
  }
}

// Guarded by its own mutex, since HandleOutput reads the callback while another thread may hold
// encoderMutex_ and wait for that very output.
void HWEncoder::SetCallback(OutputCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callback_ = std::move(callback);
}

// Builds a second, independent encoder from config alone; this encoder's session and stored
// settings are not touched. The result has no output callback yet, so its owner must set one
// before frames can be delivered. Returns null if the session cannot be created.
std::unique_ptr<IHardwareEncoder> HWEncoder::Clone(const Config& config) {
  auto encoder = std::make_unique<HWEncoder>();
  // The settings go straight into the members before ConfigureLocked, so the session is built
  // once. Going through the setters afterwards would rebuild it for each one that differs.
  encoder->gopSize_.store(config.gopMode < 2 ? 1 : config.gopMode);
  encoder->codec_.store(config.codec);
  encoder->rateControl_.store(config.rateControl);
  encoder->quality_.store(config.quality);
  encoder->hardFrameCapBytes_.store(config.hardFrameCapBytes == 0 ? kDefaultHardFrameCapBytes
                                                                  : config.hardFrameCapBytes);
  bool configured = false;
  {
    std::lock_guard<std::mutex> lock(encoder->encoderMutex_);
    configured =
        encoder->ConfigureLocked(config.width, config.height, config.bitrateBps, config.fps);
  }
  if (!configured) {
    GW_LOG_ERROR(Log(),
                 "Clone: Configure failed (%dx%d@%d bps=%u) — pipeline will fall back to "
                 "Conservative",
                 config.width, config.height, config.fps, config.bitrateBps);
    return nullptr;
  }
  return encoder;
}

// Carries the full 64-bit pts through the session as the frame's context pointer. The list of
// cells lets teardown free those whose frames never came back.
void* HWEncoder::NewPtsCell(uint64_t pts) {
  auto* cell = new uint64_t(pts);
  std::lock_guard<std::mutex> lock(cellsMutex_);
  cells_.push_back(cell);
  return cell;
}

// Looks the pointer up before reading through it, so a cell that is no longer listed gives 0
// instead of a read of freed memory. Both the output callback and a failed submit end here, and
// each cell is freed once.
uint64_t HWEncoder::TakePtsCell(void* cell) {
  std::lock_guard<std::mutex> lock(cellsMutex_);
  // Few frames are in flight, so the search is short.
  const auto it = std::find(cells_.begin(), cells_.end(), static_cast<uint64_t*>(cell));
  if (it == cells_.end()) return 0;
  const uint64_t pts = **it;
  // The last entry fills the gap; the order of the cells has no meaning.
  delete *it;
  *it = cells_.back();
  cells_.pop_back();
  return pts;
}

void HWEncoder::FreePtsCells() {
  std::lock_guard<std::mutex> lock(cellsMutex_);
  for (uint64_t* cell : cells_) delete cell;
  cells_.clear();
}

// Counts down but not below zero, whatever the order of callbacks and resets. On a failed exchange
// n is reloaded, so the loop looks at the current count again.
void HWEncoder::TakeOneInFlight() {
  int n = inFlight_.load();
  while (n > 0 && !inFlight_.compare_exchange_weak(n, n - 1)) {
  }
}

// Runs a frame through the session: rebuild if the output side asked for it, fill a buffer, choose
// the frame options, submit, and wait for the result if the session holds frames back.
// encoderMutex_ is held throughout, so settings change only between frames. A frame that cannot be
// encoded is dropped, with no return value to tell the caller.
void HWEncoder::EncodeBGRA(const uint8_t* pixels, int inWidth, int inHeight, int strideBytes,
                           uint64_t pts) {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  // The exchange takes the request, so several failed outputs before this frame cause one rebuild.
  // The size is saved ahead of the teardown, which clears it; a size of zero means nothing was
  // configured and leaves the encoder without a session.
  if (rebuildRequested_.exchange(false)) {
    GW_LOG_INFO(Log(), "encoder flagged for rebuild — re-creating session");
    const int width = width_.load(), height = height_.load(), fps = fps_.load();
    const uint32_t bps = bitrateBps_.load();
    TearDownLocked();
    forceKeyframe_.store(true);
    if (width > 0 && height > 0) {
      ConfigureLocked(width, height, bps == 0 ? kRebuildBitrateBps : bps,
                      fps == 0 ? kDefaultFps : fps);
    }
  }
  const int width = width_.load(), height = height_.load();
  if (session_ == nullptr || width <= 0 || height <= 0) return;
  // The host's frame steers every read below; a frame that cannot hold its own rows is refused.
  if (pixels == nullptr || inWidth <= 0 || inHeight <= 0 ||
      strideBytes < static_cast<int64_t>(inWidth) * 4) {
    return;
  }

  CVPixelBufferRef buffer = nullptr;
  CVReturn allocStatus = kCVReturnError;
  if (pixelBufferPool_ != nullptr) {
    allocStatus =
        CVPixelBufferPoolCreatePixelBuffer(kCFAllocatorDefault, pixelBufferPool_, &buffer);
  }
  // Also reached when the pool exists but could not supply a buffer, so a failing pool does not
  // cost the frame.
  if (buffer == nullptr) {
    CFDictionaryRef attributes = CreateIOSurfaceAttributes();
    allocStatus = CVPixelBufferCreate(kCFAllocatorDefault, static_cast<size_t>(width),
                                      static_cast<size_t>(height), kCVPixelFormatType_32BGRA,
                                      attributes, &buffer);
    CFRelease(attributes);
  }
  if (allocStatus != kCVReturnSuccess || buffer == nullptr) {
    GW_LOG_ERROR(Log(), "CVPixelBuffer alloc failed: %d", allocStatus);
    return;
  }

  // The processor may touch the pixels only between lock and unlock. The rows of the buffer can be
  // padded, so its own bytesPerRow is used rather than four times the width.
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  const size_t bytesPerRow = CVPixelBufferGetBytesPerRow(buffer);
  const vImage_Buffer destination{base, static_cast<vImagePixelCount>(height),
                                  static_cast<vImagePixelCount>(width), bytesPerRow};
  const size_t stride = static_cast<size_t>(strideBytes);
  // Width and height both: a transposed or equal-area frame needs the scaler, not a row copy.
  if (inWidth == width && inHeight == height) {
    // One pass: the premultiply reads the caller's rows and writes the session's buffer, which is
    // what a copy followed by a premultiply in place leaves there, at the cost of the copy alone.
    const vImage_Buffer input{const_cast<uint8_t*>(pixels), static_cast<vImagePixelCount>(height),
                              static_cast<vImagePixelCount>(width), stride};
    // The RGBA function suits BGRA because only the position of alpha matters, and it is the last
    // byte in both.
    const vImage_Error error = vImagePremultiplyData_RGBA8888(&input, &destination, kvImageNoFlags);
    if (error != kvImageNoError) {
      GW_LOG_ERROR(Log(), "vImagePremultiplyData_RGBA8888 failed: %ld", error);
      // The frame goes on as it is, straight alpha.
      const size_t rowBytes = std::min(bytesPerRow, stride);
      for (int y = 0; y < height; ++y) {
        std::memcpy(base + static_cast<size_t>(y) * bytesPerRow,
                    pixels + static_cast<size_t>(y) * stride, rowBytes);
      }
    }
  } else {
    // Premultiplying before scaling keeps the colour of transparent pixels from bleeding into
    // visible edges. The result goes to scratch_, as the caller's pixels are read-only. scratch_
    // keeps the caller's stride and only grows here: 1920x1080 at a stride of 7680 needs 8,294,400
    // bytes, and later frames of that size allocate nothing.
    const size_t needed = stride * static_cast<size_t>(inHeight);
    if (scratch_.size() < needed) scratch_.resize(needed);
    const vImage_Buffer input{const_cast<uint8_t*>(pixels), static_cast<vImagePixelCount>(inHeight),
                              static_cast<vImagePixelCount>(inWidth), stride};
    const vImage_Buffer premultiplied{scratch_.data(), static_cast<vImagePixelCount>(inHeight),
                                      static_cast<vImagePixelCount>(inWidth), stride};
    const vImage_Buffer* source = &premultiplied;
    vImage_Error error = vImagePremultiplyData_RGBA8888(&input, &premultiplied, kvImageNoFlags);
    if (error != kvImageNoError) {
      GW_LOG_ERROR(Log(), "vImagePremultiplyData_RGBA8888 failed: %ld — resampling straight alpha",
                   error);
      source = &input;
    }
    // The ARGB scaler treats all four channels alike, so their order does not matter.
    error = vImageScale_ARGB8888(source, &destination, nullptr, kvImageHighQualityResampling);
    if (error != kvImageNoError) {
      GW_LOG_ERROR(Log(), "vImageScale_ARGB8888 failed: %ld", error);
      // This early exit has to undo the lock and give the buffer back itself, or the pool would
      // lose one buffer per failure.
      CVPixelBufferUnlockBaseAddress(buffer, 0);
      CVPixelBufferRelease(buffer);
      return;
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);

  const int fps = fps_.load();
  // pts counts microseconds, hence the timescale of 1,000,000.
  const CMTime presentation = CMTimeMake(static_cast<int64_t>(pts), 1000000);
  const CMTime duration = CMTimeMake(1, fps >= 1 ? fps : kDefaultFps);

  // Taking the flag here means that a keyframe requested from now on applies to the next frame.
  const bool force = forceKeyframe_.exchange(false);
  int emergency = emergencyFramesLeft_.load();
  // Uses up one emergency frame. After the loop, emergency still holds the count before the
  // decrement, so a count of 1 makes this frame the last emergency one.
  while (emergency >= 1 && !emergencyFramesLeft_.compare_exchange_weak(emergency, emergency - 1)) {
  }
  const bool qualityMode = rateControl_.load() == RateControl::Quality;

  CFMutableDictionaryRef options = nullptr;
  if (force || emergency >= 1 || qualityMode) {
    options = CFDictionaryCreateMutable(kCFAllocatorDefault, 2, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    if (force) {
      CFDictionarySetValue(options, kVTEncodeFrameOptionKey_ForceKeyFrame, kCFBooleanTrue);
    }
    // An emergency overrides the quality setting. Otherwise quality maps linearly onto the
    // quantiser: 0 gives 51, 0.5 gives 26 and 1 gives 1. The clamp matters for an encoder made by
    // Clone, which stores the configured quality as it comes.
    if (emergency >= 1 || qualityMode) {
      const int32_t qp =
          emergency >= 1 ? kEmergencyQp
                         : std::clamp(51 - static_cast<int>(quality_.load() * 50 + 0.5f), 1, 51);
      CFNumberRef qpNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &qp);
      CFDictionarySetValue(options, kVTEncodeFrameOptionKey_BaseFrameQP, qpNumber);
      CFRelease(qpNumber);
      if (qp != lastLoggedQp_) {
        GW_LOG_INFO(Log(),
                    "per-frame BaseFrameQP attach: %{public}s → QP=%d (%d emergency frames left)",
                    emergency >= 1 ? "EMERGENCY" : "quality", qp, emergency);
        lastLoggedQp_ = qp;
      }
    }
  }

  // Taken before this frame is counted, so it tells how many earlier frames are still inside the
  // session; 0 means that it keeps up.
  const int queued = inFlight_.load();
  inFlightMin_ = std::min(inFlightMin_, queued);
  inFlightMax_ = std::max(inFlightMax_, queued);
  if (holds_.OnSubmit(queued) == HoldDetector::Change::Holding) {
    GW_LOG_INFO(Log(),
                "[vt] session holds frames (%d submits found one queued) — completing each frame "
                "on submit",
                HoldDetector::kHoldStreakLimit);
  }
  if (++statsFrames_ >= kStatsEvery) {
    GW_LOG_INFO(Log(), "[vt] in_flight min=%d max=%d complete_each=%d frames=%d", inFlightMin_,
                inFlightMax_, holds_.CompleteEachFrame() ? 1 : 0, kStatsEvery);
    inFlightMin_ = INT_MAX;
    inFlightMax_ = 0;
    statsFrames_ = 0;
  }

  // Counted before the submit, because the output callback can run before the call returns and
  // would then find nothing to take back.
  inFlight_.fetch_add(1);
  void* cell = NewPtsCell(pts);
  const OSStatus status = VTCompressionSessionEncodeFrame(session_, buffer, presentation, duration,
                                                          options, cell, nullptr);
  if (options != nullptr) CFRelease(options);
  if (status == kVTInvalidSessionErr) {
    GW_LOG_INFO(Log(), "encoder session invalidated — rebuilding");
    // A refused frame gets no callback, so its cell and its count are taken back by hand.
    TakePtsCell(cell);
    inFlight_.fetch_sub(1);
    // The same buffer goes to the new session, which saves the frame. No options are needed to get
    // a keyframe, as a new session starts with one. There is just this one retry; if it fails, the
    // frame is dropped.
    if (RebuildLocked()) {
      inFlight_.fetch_add(1);
      void* retryCell = NewPtsCell(pts);
      if (VTCompressionSessionEncodeFrame(session_, buffer, presentation, duration, nullptr,
                                          retryCell, nullptr) != 0) {
        TakePtsCell(retryCell);
        inFlight_.fetch_sub(1);
      }
    }
    CVPixelBufferRelease(buffer);
    return;
  }
  // The session retains the buffer for as long as it needs it, so this reference can go as soon as
  // the submit returns.
  CVPixelBufferRelease(buffer);
  if (status != 0) {
    FrameErrors().Write(Log(), OsLog::Level::Error, "VTCompressionSessionEncodeFrame failed: %d",
                        status);
    TakePtsCell(cell);
    inFlight_.fetch_sub(1);
    return;
  }
  FrameErrors().Flush();
  // Waits until the session has returned everything up to this frame. The output callback runs
  // during the wait while encoderMutex_ is held here, so it must not call anything that takes that
  // mutex.
  if (holds_.CompleteEachFrame()) {
    const auto start = std::chrono::steady_clock::now();
    VTCompressionSessionCompleteFrames(session_, presentation);
    const int64_t waitedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
    // The frame period is the yardstick for the wait, 16,666,666 ns at 60 fps. It lets the
    // detector tell a session that is slow to encode from one that was just holding the frame, and
    // end the waiting for the former.
    const int64_t periodNs = 1'000'000'000LL / (fps >= 1 ? fps : kDefaultFps);
    if (holds_.OnCompleted(waitedNs, periodNs) == HoldDetector::Change::Busy) {
      GW_LOG_INFO(Log(),
                  "[vt] session is busy encoding, not holding frames (%d completions waited over "
                  "a quarter frame) — submitting without completing",
                  HoldDetector::kBusyStreakLimit);
    }
  }
}

void HWEncoder::CompressionOutput(void* encoder, void* frameCell, OSStatus status,
                                  VTEncodeInfoFlags flags, CMSampleBufferRef sample) {
  auto* self = static_cast<HWEncoder*>(encoder);
  // The cell and the count are settled before anything can fail, so even a frame that ends in an
  // error is accounted for.
  const uint64_t pts = frameCell != nullptr ? self->TakePtsCell(frameCell) : 0;
  self->TakeOneInFlight();
  // The encoder's own thread: nothing may leave this callback (the frame is lost, not the host).
  RunGuarded(Log(), "encoder output", [&] { self->HandleOutput(pts, status, flags, sample); });
}

// Turns one sample into an Annex B access unit and delivers it. Runs on the session's thread
// without encoderMutex_. A sample without a format or with unreadable data is dropped silently.
void HWEncoder::HandleOutput(uint64_t pts, OSStatus status, VTEncodeInfoFlags flags,
                             CMSampleBufferRef sample) {
  if (status == 0 && sample == nullptr) {
    // The encoder dropped the frame to keep its data-rate limits; the session is fine.
    GW_LOG_DEBUG(Log(), "encode callback: frame dropped (flags=0x%x), session kept", flags);
    return;
  }
  if (status != 0 || sample == nullptr || !CMSampleBufferDataIsReady(sample)) {
    GW_LOG_ERROR(Log(), "encode callback status=%d sb=%p — flagging rebuild", status,
                 static_cast<void*>(sample));
    // The session cannot be rebuilt from its own callback, since teardown waits for callbacks to
    // finish. The next EncodeBGRA does it.
    rebuildRequested_.store(true);
    return;
  }
  OutputCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    // Called through a copy so that callbackMutex_ is not held during delivery. A delivery already
    // under way can therefore still reach the previous callback after SetCallback has returned.
    callback = callback_;
  }
  if (!callback) return;

  // CoreMedia marks only the dependent frames, so a sample without the NotSync attachment counts
  // as a keyframe.
  bool keyframe = true;
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
  if (attachments != nullptr && CFArrayGetCount(attachments) > 0) {
    auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    CFTypeRef notSync = CFDictionaryGetValue(first, kCMSampleAttachmentKey_NotSync);
    if (notSync != nullptr && CFGetTypeID(notSync) == CFBooleanGetTypeID() &&
        CFBooleanGetValue(static_cast<CFBooleanRef>(notSync))) {
      keyframe = false;
    }
  }

  CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
  if (format == nullptr) return;
  std::vector<uint8_t> out;
  out.reserve(kOutputReserve);

  // The session keeps the parameter sets in the format description, not in the frame data. Writing
  // them before each keyframe lets a decoder start at any one of them.
  if (keyframe) {
    size_t count = 0;
    GetParameterSet(format, 0, nullptr, nullptr, &count, nullptr);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* set = nullptr;
      size_t size = 0;
      if (GetParameterSet(format, i, &set, &size, nullptr, nullptr) != 0 || set == nullptr ||
          size == 0) {
        continue;
      }
      out.insert(out.end(), kStartCode, kStartCode + 4);
      out.insert(out.end(), set, set + size);
    }
  }

  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
  char* data = nullptr;
  size_t lengthAtOffset = 0, total = 0;
  // The loop below walks a single pointer, so the data must lie in one contiguous piece: the
  // length reachable from offset 0 has to equal the total.
  if (block == nullptr ||
      CMBlockBufferGetDataPointer(block, 0, &lengthAtOffset, &total, &data) != 0 ||
      data == nullptr || lengthAtOffset != total) {
    return;
  }
  int nalLength = 4;
  if (GetParameterSet(format, 0, nullptr, nullptr, nullptr, &nalLength) != 0 || nalLength < 1) {
    nalLength = 4;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // At most 8 bytes, because the length is gathered in a 64-bit integer.
  const size_t fieldSize = static_cast<size_t>(std::min(nalLength, 8));
  size_t offset = 0;
  // Replaces each big-endian length field with a start code. With 4-byte fields, 00 00 00 05 and 5
  // bytes become 00 00 00 01 and the same 5 bytes, and offset moves from 0 to 9.
  while (offset + fieldSize <= total) {
    uint64_t unitLength = 0;
    for (size_t i = 0; i < fieldSize; ++i) unitLength = (unitLength << 8) | bytes[offset + i];
    // The loop condition keeps the subtraction from wrapping. A zero length or one that runs past
    // the end stops the walk, and the units copied so far are still delivered.
    if (unitLength == 0 || unitLength > total - offset - fieldSize) break;
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), bytes + offset + fieldSize, bytes + offset + fieldSize + unitLength);
    offset += fieldSize + unitLength;
  }

  GW_LOG_INFO(Log(), "frame encoded: %zu bytes keyframe=%d", out.size(), keyframe ? 1 : 0);
  if (keyframe) firstKeyframeSeen_.store(true);
  // The bytes belong to a local vector, so the pointer is valid only during the call and a
  // receiver that keeps the data has to copy it.
  callback(out.data(), out.size(), keyframe, pts);
}

}  // namespace Glasswing
