// The video frame path of the transmit instance: from the host's pixel buffer to the encoder.
#include <algorithm>
#include <limits>

#include "encode/FrameJitter.h"
#include "foundation/HostInfo.h"
#include "foundation/PtsClock.h"
#include "foundation/RepeatedLog.h"
#include "net/ControlProtocol.h"
#include "transmit/AlphaProbe.h"
#include "transmit/AnnouncementPayloads.h"
#include "transmit/EncodedSize.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {
namespace {

// The play modes told apart here; PlayModeName reports any other value as stopped.
constexpr int32_t kPlayStopped = 0;
constexpr int32_t kPlayPlaying = 1;
constexpr int32_t kPlayScrubbing = 2;

// A failed configure is tried again on every frame: its line is logged once, then counted until a
// configure succeeds. Shared by the instances; leaked, so that it outlives statics.
RepeatedLog& ConfigureErrors() {
  static RepeatedLog* const log = new RepeatedLog;
  return *log;
}

bool IsGpuFrameFormat(PrPixelFormat format) {
  return format == kPrPixelFormatGpuBgra32f || format == kPrPixelFormatGpuBgra16f;
}

// Looks at the low byte only, so callers shift the wanted byte down first. Control bytes become
// '?', so a zero byte cannot end the logged text early.
char Printable(uint32_t byte) {
  const char c = static_cast<char>(byte & 0xFF);
  return (c >= 0x20 && c < 0x7F) ? c : '?';
}

const char* PlayModeName(int32_t mode) {
  return mode == kPlayPlaying ? "playing" : mode == kPlayScrubbing ? "scrubbing" : "stopped";
}

// Adds without wrapping. A sum can overflow only when both operands have the same sign, so the
// sign of b tells which limit was passed: the largest value plus 1 stays the largest value.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace

// Microseconds since the epoch that PtsClock gives. A moment before that epoch returns 0, because
// a negative difference cast to unsigned would become a huge timestamp.
uint64_t TransmitInstance::NowMicros() const {
  const int64_t sinceEpoch = NowNs() / 1000 - PtsClock::EpochSinceSteadyMicros();
  return sinceEpoch > 0 ? static_cast<uint64_t>(sinceEpoch) : 0;
}

void TransmitInstance::PushVideo(const tmPushVideo* pushVideo) {
  if (pushVideo == nullptr) {
    return;
  }
  const bool hasClient = Hub().PeerKnown();
  GW_LOG_DEBUG(TransmitLog(), "PushVideo frameCount=%llu hasClient=%d",
               static_cast<unsigned long long>(pushVideo->inFrameCount), hasClient ? 1 : 0);
  if (pushVideo->inFrames == nullptr) {
    return;
  }
  // The plug-in uses the first frame of a push; every handle is given back to the host, used or
  // not. Without the PPix suite nothing can be read or disposed.
  const PrPPixSuite* ppix = ppixSuite_.load();
  // Cleared by the first handle that is not null, so empty entries at the front do not use up the
  // turn.
  bool first = true;
  for (uint64_t i = 0; i < pushVideo->inFrameCount; ++i) {
    PPixHand frame = pushVideo->inFrames[i].inFrame;
    if (frame == nullptr) {
      continue;
    }
    if (first) {
      first = false;
      // The GPU transmit path looks at the first frame before anything else, phone or not.
      if (ppix != nullptr && IsGpuFrameFormat(transmitPixelFormat_)) {
        PrPixelFormat format = kPrPixelFormatInvalid;
        const prSuiteError err = ppix->GetPixelFormat(frame, &format);
        if (err == kPrSuiteErrorNone) {
          ProbeGpuFrame(frame, format);
        } else {
          GW_LOG_ERROR(TransmitLog(), "[gpu-probe] GetPixelFormat failed err=%d",
                       static_cast<int>(err));
        }
      }
      // Must come before Dispose: PushFrame queries the handle and reads pixels through an address
      // obtained from it.
      PushFrame(pushVideo, frame, hasClient);
    }
    if (ppix != nullptr) {
      ppix->Dispose(frame);
    }
  }
}

// Takes one frame through the checks, source announcement, encoder preparation, timestamp,
// timecode and encoding, in that order. An active instance without a phone only records the push
// and offers the frame to the cache.
void TransmitInstance::PushFrame(const tmPushVideo* pushVideo, PPixHand frame, bool hasClient) {
  SharedTransport& hub = Hub();
  const bool active = IsActive();
  if (active) {
    lastPushPlaying_.store(pushVideo->inPlayMode == kPlayPlaying);
    lastPushNs_.store(NowNs());
    if (HostInfo::DetectedHost() == HostInfo::AfterEffects) {
      hub.NoteHostPreviewFrame();
    }
    if (!hasClient) {
      CacheFrameWithoutClient(pushVideo, frame);
    }
  }
  if (!active || !hasClient) {
    return;
  }
  const PrPPixSuite* ppix = ppixSuite_.load();
  if (ppix == nullptr) {
    return;
  }
  // The benchmark's frame time, taken before anything of the frame is read.
  const uint64_t t0 = gpuBench_ ? NowMicros() : 0;

  // Zero defaults cover a failed query: if a call leaves its value untouched, the size test below
  // turns the frame away.
  prRect bounds{};
  int32_t rowBytes = 0;
  PrPixelFormat format = kPrPixelFormatInvalid;  // a failed query reads as unsupported
  ppix->GetBounds(frame, &bounds);
  ppix->GetRowBytes(frame, &rowBytes);
  ppix->GetPixelFormat(frame, &format);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;

  const bool gpu = IsGpuFrameFormat(format);
  if (format != kPrPixelFormatBgra8 && !gpu) {
    // Logs only when the format changes. The reset after this block lets the same format be logged
    // again once a supported frame has come between.
    if (format != lastUnsupportedFormat_) {
      // Spells the code from its highest byte down: 0x62677261 prints as 'bgra'.
      const char text[5] = {Printable(format >> 24), Printable(format >> 16),
                            Printable(format >> 8), Printable(format), '\0'};
      GW_LOG_ERROR(TransmitLog(),
                   "PushVideo: unsupported pixel format 0x%08x '%s' (wanted 'bgra'); dropping "
                   "frame",
                   format, text);
      lastUnsupportedFormat_ = format;
    }
    return;
  }
  lastUnsupportedFormat_ = 0;

  const uint8_t* pixels = nullptr;
  if (!gpu) {
    char* address = nullptr;
    if (ppix->GetPixels(frame, kPrPPixBufferAccessReadOnly, &address) == kPrSuiteErrorNone) {
      pixels = reinterpret_cast<const uint8_t*>(address);
    }
  }
  if (rowBytes <= 0 || (!gpu && pixels == nullptr) || width < kMinFrameDimension ||
      height < kMinFrameDimension) {
    return;
  }
  // The encoder reads 4 x width bytes of every row: a host row shorter than that would make it
  // read past the buffer.
  if (!gpu && static_cast<int64_t>(rowBytes) < static_cast<int64_t>(width) * 4) {
    // Width in the upper half and row bytes in the lower: a change in either makes a new key and a
    // new log line.
    const int64_t key = (static_cast<int64_t>(width) << 32) | static_cast<uint32_t>(rowBytes);
    if (key != lastShortRowsLogged_) {
      GW_LOG_ERROR(TransmitLog(),
                   "PushVideo: row bytes %d do not cover %d BGRA pixels (%lld bytes); dropping "
                   "frame",
                   rowBytes, width, static_cast<long long>(width) * 4);
      lastShortRowsLogged_ = key;
    }
    return;
  }

  const int fps = FrameRate();
  if (alphaProbe_ && !gpu) {
    ProbeAlpha(this, lastAlphaProbeNs_, NowNs(), pixels, width, height, rowBytes);
  }
  EmitSourceChangedIfNew(width, height, fps);

  // The local shared_ptr keeps this pipeline object alive to the end of the frame, even if another
  // thread swaps pipeline_ meanwhile.
  std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  if (!pipeline) {
    return;
  }

  // The pacer's flag is taken only when the check runs, so a broken chain is acted on at most
  // every 500 ms.
  const int64_t now = NowNs();
  // In whole nanoseconds, greater than the spacing minus one means at least the spacing. The time
  // is stored only when a break was found, so a check that finds none does not delay the next.
  if (now - lastChainBreakKeyframeNs_ > kChainBreakKeyframeSpacingNs - 1 &&
      hub.GetPacer().TakeVideoChainBroken(ChainKey())) {
    lastChainBreakKeyframeNs_ = now;
    GW_LOG_INFO(TransmitLog(), "Pacer dropped a referenced frame — forcing a keyframe");
    pipeline->RequestKeyframe();
  }

  // PrepareEncoderFor replaces these with the scaled size. The encode calls still get the source
  // size; the watchdog needs the scaled one to rebuild the session.
  int encWidth = width;
  int encHeight = height;
  PrepareEncoderFor(pipeline, width, height, fps, encWidth, encHeight);
  SendEncoderInfoIfChanged();

  uint64_t pts = 0;
  if (gpuBench_) {
    pts = t0;
    RecordBenchFrame(t0, t0, gpu);
  } else {
    pts = NowMicros();
  }
  if (pushVideo->inPlayMode == kPlayPlaying) {
    // The subtraction is unsigned: a timestamp that went back wraps to a huge number and fails the
    // one-second test, which also leaves out pauses. Timestamps 16,667 apart are recorded as
    // 16.667 ms.
    if (previousRawPts_ != 0 && pts - previousRawPts_ < 1'000'000) {
      FrameJitter::Record(FrameJitter::Stage::PushInterval,
                          static_cast<double>(pts - previousRawPts_) / 1000.0);
    }
    const int64_t ticksPerSecond = TicksPerSecond();
    if (ticksPerSecond > 0 && pushVideo->inTime >= 0) {
      // Push time minus timeline time in milliseconds: a pts of 5,000,000 with an inTime worth two
      // seconds gives 5000 - 2000 = 3000. At steady normal speed this offset stays level, so its
      // variation shows the jitter.
      FrameJitter::Record(
          FrameJitter::Stage::PushResidual,
          static_cast<double>(pts) / 1000.0 - static_cast<double>(pushVideo->inTime) * 1000.0 /
                                                  static_cast<double>(ticksPerSecond));
    }
  }
  // Keeps the value from before smoothing, so the next interval measures real push spacing. Frames
  // that are not playing update it too.
  previousRawPts_ = pts;
  if (!gpuBench_) {
    pts = SmoothPts(pts, pushVideo);
  }

  Timecode tc;
  // Uses the final pts, the same one the encoder gets below, so that label and picture carry
  // matching times.
  const bool posted = PostTimecodeFor(pushVideo, pts, tc);

  if (LatencyDiagnostics::Enabled()) {
    GW_LOG_INFO(TransmitLog(), "[screen-host] stage=input instance=%p pts=%u host_us=%llu gpu=%d",
                static_cast<const void*>(this), static_cast<uint32_t>(pts),
                static_cast<unsigned long long>(PtsClock::EpochSinceSteadyMicros()) + pts,
                gpu ? 1 : 0);
  }

  gLastVideoPusher.store(this);

  if (gpu) {
    // GPU frames stay in the host's GPU memory: nothing is copied for the cache, and there is no
    // read-back to the CPU encoder when the GPU encode fails.
    cache_.MarkNotLatest();
    if (!EncodeGpuFrame(frame, format, width, height, rowBytes, pts, pipeline)) {
      const uint64_t probed = gpuProbeFrames_.load();
      if (probed < 5 || probed % 120 == 0) {
        GW_LOG_ERROR(TransmitLog(), "[gpu-probe] GPU encode failed; no CPU readback fallback");
      }
    }
  } else {
    pipeline->EncodeBGRA(pixels, width, height, rowBytes, pts);
    const bool force =
        pushVideo->inPlayMode == kPlayStopped || hub.GetPacer().GetBacklog().videoFrames >= 1;
    CacheLastFrame(pixels, width, height, rowBytes, posted ? &tc : nullptr, force,
                   kCacheIntervalNs);
  }

  // Runs after both branches, also after a failed GPU encode, so every frame that gets this far
  // counts as a feed.
  RunStallWatchdog(pipeline, encWidth, encHeight, fps);
}

// Returns true only when tc has been posted, which is what lets PushFrame cache it with the
// picture. A time of zero or more gets its label from TimecodeAt; for a negative time the play
// mode decides.
bool TransmitInstance::PostTimecodeFor(const tmPushVideo* pushVideo, uint64_t pts, Timecode& tc) {
  // Only the low 32 bits are sent, so the value wraps after 4,294,967,296 microseconds, about 71.6
  // minutes.
  const uint32_t wirePts = static_cast<uint32_t>(pts);
  if (pushVideo->inTime >= 0) {
    if (TimecodeAt(pushVideo->inTime, tc)) {
      Hub().PostTimecode(wirePts, tc);
      return true;
    }
    return false;
  }
  // An immediate frame (no time): the phone hides its readout while the host scrubs and keeps its
  // last label otherwise.
  if (TimelineId() == 0 || sequenceInfoSuite_.load() == nullptr) {
    return false;
  }
  const int32_t mode = pushVideo->inPlayMode;
  tc = Timecode{};
  tc.readoutHidden = mode == kPlayScrubbing;
  ++immediateCount_;
  const int64_t now = NowNs();
  // A mode change is logged at once, an unchanged mode only after the spacing. The count covers
  // the frames since the last line, this one included.
  if (mode != lastImmediateMode_ || now - lastImmediateLogNs_ >= kImmediateLogSpacingNs) {
    GW_LOG_INFO(TransmitLog(),
                "[timecode] instance=%p immediate frame inTime=%lld mode=%{public}s count=%u -> "
                "%{public}s",
                static_cast<const void*>(this), static_cast<long long>(pushVideo->inTime),
                PlayModeName(mode), immediateCount_,
                mode == kPlayScrubbing ? "readout hidden" : "last label kept");
    lastImmediateMode_ = mode;
    lastImmediateLogNs_ = now;
    immediateCount_ = 0;
  }
  if (mode == kPlayScrubbing) {
    Hub().PostTimecode(wirePts, tc);
    return true;
  }
  return false;
}

void TransmitInstance::RunStallWatchdog(const std::shared_ptr<EncoderPipeline>& pipeline,
                                        int encWidth, int encHeight, int fps) {
  int64_t silentNs = 0;
  if (!watchdog_.OnFeed(NowNs(), silentNs)) {
    return;
  }
  GW_LOG_FAULT(TransmitLog(),
               "encoder stall: no output for %lld ms while feeding — rebuilding session %dx%d @ "
               "%d fps",
               static_cast<long long>(silentNs / 1'000'000), encWidth, encHeight, fps);
  RebuildStalledSession(pipeline, encWidth, encHeight, fps);
}

// Builds and configures the replacement before taking the pipeline lock, so the stalled pipeline
// stays in place until the pointer changes. A failed configure does not stop the swap: while the
// new pipeline is not ready, PrepareEncoderFor configures it again on the next frame.
void TransmitInstance::RebuildStalledSession(const std::shared_ptr<EncoderPipeline>& stalled,
                                             int encWidth, int encHeight, int fps) {
  // Configuring the stalled encoder again with the values it already has changes nothing in it,
  // so the session is really replaced: a new encoder with the phone's settings, in a new
  // pipeline, swapped in the way an engine switch swaps.
  std::unique_ptr<IHardwareEncoder> encoder = encoderFactory_();
  if (!encoder) {
    GW_LOG_ERROR(TransmitLog(),
                 "encoder stall: no encoder for a new session — keeping the stalled one");
    stalled->RequestKeyframe();
    return;
  }
  encoder->SetCodec(stalled->GetCodec());
  const int gopSize = stalled->GopSize();
  if (gopSize > 0) {
    encoder->SetGopMode(gopSize);
  }
  encoder->SetRateControlMode(stalled->GetRateControl(), SessionQuality());
  encoder->SetHardFrameCapBytes(stalled->HardFrameCapBytes());

  auto fresh = std::make_shared<EncoderPipeline>(std::move(encoder));
  // Set before Configure and before the swap, so that there is a callback to take the very first
  // output.
  InstallEncoderCallback(fresh);
  const bool configured = fresh->Configure(encWidth, encHeight, kSessionBitrateBps, fps);
  // Asked for before the swap: once the pipeline is published another thread may feed it, and the
  // first picture of a new session has to decode without the old session's frames.
  fresh->RequestKeyframe();

  bool swapped = false;
  {
    std::unique_lock lock(pipelineMutex_);
    // Another swap (an engine switch) got there first: its pipeline stays.
    if (pipeline_ == stalled) {
      pipeline_ = fresh;
      swapped = true;
    }
  }
  // Outside the lock: shutting a pipeline down joins its workers and stops its encoders.
  if (!swapped) {
    fresh->Shutdown();
    return;
  }
  stalled->Shutdown();
  GW_LOG_INFO(TransmitLog(), "encoder stall: new session %dx%d @ %d fps%{public}s", encWidth,
              encHeight, fps, configured ? "" : " (configure failed; the next frame retries)");
}

// Turns the phone's percentage into a fraction: 80 gives 0.8. A negative value selects 0.75.
float TransmitInstance::SessionQuality() const {
  const int32_t rateValue = Hub().GetClientSettings().rateValue;
  return rateValue >= 0 ? static_cast<float>(rateValue) / 100.0f : 0.75f;
}

// The caller holds announceMutex_, as both callers here do, so the send and the matching change to
// source_ are not interleaved with another announcement.
bool TransmitInstance::SendSourceChangedLocked(const SourceDims& dims) {
  const auto payload = BuildSourceChanged(dims.width, dims.height, dims.fps);
  if (!Hub().SendControl(ToPhone::kSourceChanged, payload.data(), payload.size())) {
    return false;
  }
  GW_LOG_INFO(TransmitLog(), "SendControl: kSourceChanged %dx%d @ %d fps", dims.width, dims.height,
              dims.fps);
  return true;
}

// Announces only when the debouncer says the size is due. It is committed after a successful send
// only, so after a failed one the next frame offers it again.
void TransmitInstance::EmitSourceChangedIfNew(int width, int height, int fps) {
  std::lock_guard lock(announceMutex_);
  const SourceDims dims{width, height, fps};
  if (source_.Offer(dims, NowNs()) != SourceDebounce::Verdict::Due) {
    return;
  }
  if (SendSourceChangedLocked(dims)) {
    source_.Commit(dims);
  }
  SendStreamInfoIfReady();
}

// Announces without the debounce wait, because the encoder is already being set up for this
// source. Dimensions equal to the committed ones are skipped, which prevents a second message when
// EmitSourceChangedIfNew has just sent them.
void TransmitInstance::PromoteSource(int width, int height, int fps) {
  std::lock_guard lock(announceMutex_);
  const SourceDims dims{width, height, fps};
  const SourceDims was = source_.Committed();
  if (dims == was) {
    return;
  }
  GW_LOG_DEBUG(TransmitLog(),
               "[dx] force-promoting source via Configure: %dx%d @ %d fps (was %dx%d @ %d)", width,
               height, fps, was.width, was.height, was.fps);
  source_.Promote(dims);
  SendSourceChangedLocked(dims);
}

// A ready encoder that is close enough is left alone, a ready one that differs is asked to
// reconfigure, and one that is not ready is configured here. PromoteSource takes announceMutex_
// while prepareMutex_ is held, so code that needs both must lock in that order.
void TransmitInstance::PrepareEncoderFor(const std::shared_ptr<EncoderPipeline>& pipeline,
                                         int width, int height, int fps, int& outWidth,
                                         int& outHeight) {
  std::lock_guard lock(prepareMutex_);
  const int cap = MaxShortSide();
  const EncodedSize want = EncodedSizeFor(width, height, cap);
  outWidth = want.width;
  outHeight = want.height;

  const bool ready = pipeline->Ready();
  // The frame rate must match exactly, while the size may differ within the tolerance, so a slight
  // change does not disturb a running session.
  if (ready && pipeline->TargetFps() == fps &&
      WithinReconfigureTolerance(EncodedSize{pipeline->TargetWidth(), pipeline->TargetHeight()},
                                 want)) {
    return;
  }
  GW_LOG_DEBUG(TransmitLog(),
               "[dx] PushVideo: dims changed — source=%dx%d cap=%d target=%dx%d fps=%d initial=%d",
               width, height, cap, outWidth, outHeight, fps, ready ? 0 : 1);
  if (ready) {
    // GOP, codec, rate control and frame cap are copied from the running pipeline, so a change of
    // source does not undo settings already in force.
    IHardwareEncoder::Config config;
    config.width = outWidth;
    config.height = outHeight;
    config.fps = fps;
    config.bitrateBps = kSessionBitrateBps;
    config.peakBitrateBps = 0;
    config.gopMode = pipeline->GopSize();
    config.codec = pipeline->GetCodec();
    config.rateControl = pipeline->GetRateControl();
    config.quality = SessionQuality();
    config.hardFrameCapBytes = pipeline->HardFrameCapBytes();
    pipeline->RequestReconfigureConservative(config);
  } else if (!pipeline->Configure(outWidth, outHeight, kSessionBitrateBps, fps)) {
    ConfigureErrors().Write(
        TransmitLog(), OsLog::Level::Error,
        "encoder Configure failed (%dx%d @ %d fps) — Ready() stays false, retry on next frame",
        outWidth, outHeight, fps);
  } else {
    ConfigureErrors().Flush();
  }
  Hub().GetPacer().SetBitrate(kPacingAfterConfigureBps);
  // The phone learns the source size (not the scaled one) before the first frame of it.
  PromoteSource(width, height, fps);
  SendStreamInfoIfReady();
}

uint64_t TransmitInstance::SmoothPts(uint64_t nowMicros, const tmPushVideo* pushVideo) {
  return smoother_.Next(nowMicros, pushVideo->inPlayMode, pushVideo->inTime, TicksPerSecond());
}

// Works from a cached frame duration, zero point and format, renewed from the sequence suite at
// intervals rather than for every frame. On false, out is left untouched.
bool TransmitInstance::TimecodeAt(int64_t inTime, Timecode& out) {
  const int32_t timeline = TimelineId();
  const PrSequenceInfoSuite* sequence = sequenceInfoSuite_.load();
  if (timeline == 0 || sequence == nullptr) {
    if (!noTimecodeLogged_) {
      noTimecodeLogged_ = true;
      GW_LOG_INFO(TransmitLog(), "[timecode] instance=%p has no %{public}s — no timecode sent",
                  static_cast<const void*>(this),
                  timeline != 0 ? "sequence info suite" : "timeline");
    }
    return false;
  }
  const int64_t now = NowNs();
  // A duration below 1 means none has been found yet, so each call queries until one is; after
  // that the spacing applies.
  if (timecodeTicksPerFrame_ < 1 || now - timecodeLastQueryNs_ > kTimecodeQuerySpacingNs) {
    timecodeLastQueryNs_ = now;
    PrTime duration = 0;
    // An error or a non-positive duration falls back to the instance's own frame length. That may
    // be unusable too, hence the later tests for at least 1.
    if (sequence->GetFrameRate(timeline, &duration) != kPrSuiteErrorNone || duration < 1) {
      duration = TicksPerFrame();
    }
    PrTime zeroPoint = 0;
    if (sequence->GetZeroPoint(timeline, &zeroPoint) != kPrSuiteErrorNone) {
      zeroPoint = 0;
    }
    prBool dropFrame = 0;
    if (sequence->GetTimecodeDropFrame(timeline, &dropFrame) != kPrSuiteErrorNone) {
      dropFrame = 0;
    }
    const int64_t ticksPerSecond = TicksPerSecond() > 0 ? TicksPerSecond() : kDefaultTicksPerSecond;
    const TimecodeFormat format = TimecodeFormatFor(ticksPerSecond, duration, dropFrame != 0);
    if (duration != timecodeTicksPerFrame_ || zeroPoint != timecodeZeroPoint_ ||
        format.fps != timecodeFormat_.fps || format.dropFrame != timecodeFormat_.dropFrame) {
      timecodeTicksPerFrame_ = duration;
      timecodeZeroPoint_ = zeroPoint;
      timecodeFormat_ = format;
      if (duration >= 1) {
        const Timecode start = TimecodeFromFrameNumber(FrameNumberAt(zeroPoint, duration), format);
        const Timecode at = TimecodeFromFrameNumber(
            FrameNumberAt(SaturatingAdd(inTime, zeroPoint), duration), format);
        // Drop-frame timecode is conventionally written with semicolons.
        const char sep = format.dropFrame ? ';' : ':';
        GW_LOG_INFO(TransmitLog(),
                    "[timecode] instance=%p fps=%u %{public}s start=%02u%c%02u%c%02u%c%02u "
                    "inTime=%lld -> %02u%c%02u%c%02u%c%02u (zero=%lld ticks/frame=%lld seqDF=%d)",
                    static_cast<const void*>(this), format.fps,
                    format.dropFrame ? "drop" : "non-drop", start.hours, sep, start.minutes, sep,
                    start.seconds, sep, start.frames, static_cast<long long>(inTime), at.hours, sep,
                    at.minutes, sep, at.seconds, sep, at.frames, static_cast<long long>(zeroPoint),
                    static_cast<long long>(duration), static_cast<int>(dropFrame));
      }
    }
  }
  if (timecodeTicksPerFrame_ < 1) {
    return false;
  }
  // The zero point shifts inTime to the labelled time: a zero point of one hour and an inTime of
  // two seconds add up to one hour and two seconds. Saturation keeps an extreme sum from
  // overflowing.
  out = TimecodeFromFrameNumber(
      FrameNumberAt(SaturatingAdd(inTime, timecodeZeroPoint_), timecodeTicksPerFrame_),
      timecodeFormat_);
  return true;
}

}  // namespace Glasswing
