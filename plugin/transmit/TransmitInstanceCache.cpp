// The cached last frame of the transmit instance: the copy kept while frames are pushed, and its
// re-encode as a keyframe for a new phone, a settings change or a paused host.
#include <atomic>

#include "transmit/IdleRefresh.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {
namespace {

// Process-wide counters of the new-phone replay; they only feed its log lines.
std::atomic<uint32_t> gReplayServed{0};
std::atomic<uint32_t> gReplaySkipStale{0};
std::atomic<uint32_t> gReplayNoCache{0};

// Any other inPlayMode counts as paused here, so such a frame is cached without the one-second
// limit.
constexpr int32_t kPlayPlaying = 1;

}  // namespace

void TransmitInstance::CacheLastFrame(const uint8_t* pixels, int width, int height, int rowBytes,
                                      const Timecode* tc, bool force, int64_t minIntervalNs) {
  cache_.Offer(pixels, width, height, rowBytes, tc, force, minIntervalNs, NowNs());
}

// Only CPU frames in the 8-bit BGRA format get through. Each early return leaves both the cached
// copy and gLastVideoPusher as they were.
void TransmitInstance::CacheFrameWithoutClient(const tmPushVideo* pushVideo, PPixHand frame) {
  const PrPPixSuite* ppix = ppixSuite_.load();
  // GPU transmit formats deliver no CPU pixels to copy (the two differ only in bit 29).
  const bool gpuTransmit = (transmitPixelFormat_ & ~(1u << 29)) == kPrPixelFormatGpuBgra32f;
  if (ppix == nullptr || gpuTransmit) {
    return;
  }
  // The results of the three queries below are not checked. If one leaves its output untouched,
  // these starting values (row bytes 0, invalid format) fail the test that follows.
  prRect bounds{};
  int32_t rowBytes = 0;
  PrPixelFormat format = kPrPixelFormatInvalid;
  ppix->GetBounds(frame, &bounds);
  ppix->GetRowBytes(frame, &rowBytes);
  ppix->GetPixelFormat(frame, &format);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  if (format != kPrPixelFormatBgra8 || rowBytes <= 0 || width < kMinFrameDimension ||
      height < kMinFrameDimension) {
    return;
  }
  char* address = nullptr;
  if (ppix->GetPixels(frame, kPrPPixBufferAccessReadOnly, &address) != kPrSuiteErrorNone ||
      address == nullptr) {
    return;
  }
  Timecode tc;
  // Without a usable timecode the frame is still cached, and EncodeCachedFrame then posts none for
  // it.
  const bool haveTimecode = pushVideo->inTime >= 0 && TimecodeAt(pushVideo->inTime, tc);
  // Without a phone: one copy a second while playing, every frame otherwise. Rows shorter than
  // 4 x width are refused by the cache.
  CacheLastFrame(reinterpret_cast<const uint8_t*>(address), width, height, rowBytes,
                 haveTimecode ? &tc : nullptr, pushVideo->inPlayMode != kPlayPlaying,
                 kCacheIntervalNoPhoneNs);
  // ResendCachedFrameIfIdle and RefreshIfIdle act only for the instance stored here, so a project
  // with several instances re-sends one picture.
  gLastVideoPusher.store(this);
  if (!firstFrameKeptLogged_) {
    firstFrameKeptLogged_ = true;
    GW_LOG_INFO(TransmitLog(), "first frame kept with no phone connected: %dx%d (%{public}s)",
                width, height, pushVideo->inPlayMode == kPlayPlaying ? "playing" : "paused");
  }
}

// True means the copy was handed to the encoder, not that the phone received it. Width and height
// are set as soon as a copy exists, even when a later step returns false.
bool TransmitInstance::EncodeCachedFrame(bool requireLatest, int& width, int& height) {
  // The pixels are copied out under the cache's mutex and encoded after it is released.
  FrameCache::Frame copy;
  bool latest = false;
  if (!cache_.CopyOut(requireLatest, copy, latest)) {
    return false;
  }
  width = copy.width;
  height = copy.height;
  // An engine switch may replace the pipeline during this call; the shared pointer keeps this one
  // alive until the end.
  std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  if (!pipeline) {
    return false;
  }
  const int fps = FrameRate();
  int encWidth = 0;
  int encHeight = 0;
  // After an engine switch the new pipeline is still unconfigured, and this call sets it up.
  // Readiness is therefore tested afterwards.
  PrepareEncoderFor(pipeline, copy.width, copy.height, fps, encWidth, encHeight);
  if (!pipeline->Ready()) {
    return false;
  }
  // Stream information goes out only for committed dimensions, so the source is promoted first. A
  // new phone then gets the size before the picture.
  PromoteSource(copy.width, copy.height, fps);
  SendStreamInfoIfReady();
  SendEncoderInfoIfChanged();
  // Must precede EncodeBGRA, so that this very frame becomes the keyframe.
  pipeline->RequestKeyframe();
  const uint64_t pts = NowMicros();
  if (copy.hasTimecode) {
    // The timecode is keyed by the low 32 bits of the frame's own timestamp: 4294967301 is posted
    // as 5.
    Hub().PostTimecode(static_cast<uint32_t>(pts), copy.timecode);
  }
  pipeline->EncodeBGRA(copy.pixels.data(), copy.width, copy.height, copy.rowBytes, pts);
  return true;
}

// The result tells OnNewClient whether it can stop: false makes it nudge the host for a frame
// unless the host is playing. An older copy is sent at once but still returns false, so a current
// frame follows.
bool TransmitInstance::ReplayLastFrameForNewClient(bool anotherInstanceActive) {
  if (anotherInstanceActive && !IsActive()) {
    const uint32_t skip = gReplaySkipStale.fetch_add(1) + 1;
    GW_LOG_INFO(TransmitLog(),
                "OnNewClient replay: inactive instance while another is live — skip [sample] "
                "served=%u skip-stale=%u no-cache=%u",
                gReplayServed.load(), skip, gReplayNoCache.load());
    return true;
  }
  const bool exact = cache_.HasLatest();
  int width = 0;
  int height = 0;
  if (!EncodeCachedFrame(false, width, height)) {
    const uint32_t noCache = gReplayNoCache.fetch_add(1) + 1;
    GW_LOG_INFO(TransmitLog(),
                "OnNewClient replay: no cache, waiting on Premiere [sample] served=%u "
                "skip-stale=%u no-cache=%u",
                gReplayServed.load(), gReplaySkipStale.load(), noCache);
    return false;
  }
  const uint32_t served = gReplayServed.fetch_add(1) + 1;
  GW_LOG_INFO(TransmitLog(),
              "OnNewClient replay: cached %dx%d fresh IDR (%{public}s) [sample] served=%u "
              "skip-stale=%u no-cache=%u",
              width, height, exact ? "exact" : "up to 1 s old", served, gReplaySkipStale.load(),
              gReplayNoCache.load());
  return exact;
}

// Leaves lastIdleRefreshNs_ alone, so this re-send does not postpone the next RefreshIfIdle.
void TransmitInstance::ResendCachedFrameIfIdle(const char* reason) {
  if (gLastVideoPusher.load() != this || !IdleForResend(NowNs(), lastPushNs_.load())) {
    return;
  }
  int width = 0;
  int height = 0;
  if (EncodeCachedFrame(false, width, height)) {
    GW_LOG_INFO(TransmitLog(), "cached %dx%d frame re-sent as a keyframe (%{public}s)", width,
                height, reason != nullptr ? reason : "");
  }
}

// An IDR request passes true. Receiver reports pass false and so act as a regular check for a
// broken video chain.
void TransmitInstance::RefreshIfIdle(bool phoneAsked) {
  if (!IsActive() || gLastVideoPusher.load() != this) {
    return;
  }
  const int64_t now = NowNs();
  // Tested before the pacer is asked, so a call refused here does not take the broken-chain mark.
  if (!IdleRefreshAllowed(now, lastPushNs_.load(), lastIdleRefreshNs_.load())) {
    return;
  }
  std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  if (cache_.HasLatest() && pipeline) {
    const bool broken = Hub().GetPacer().TakeVideoChainBroken(ChainKey());
    if (!phoneAsked && !broken) {
      return;  // nothing asked for a picture: the refresh time is not touched
    }
    // Stored before encoding, so a failed attempt also counts towards the spacing.
    lastIdleRefreshNs_.store(now);
    int width = 0;
    int height = 0;
    if (EncodeCachedFrame(true, width, height)) {
      GW_LOG_INFO(TransmitLog(), "idle refresh: re-sent the paused %dx%d frame as a keyframe (%s)",
                  width, height, broken ? "Pacer broke the chain" : "phone asked for an IDR");
    } else {
      // EncodeCachedFrame failed before making its own keyframe request, so the next pushed frame
      // has to carry it.
      pipeline->RequestKeyframe();
    }
    return;
  }
  if (phoneAsked) {
    GW_LOG_INFO(TransmitLog(),
                "idle refresh: no exact copy of the paused frame — the IDR waits for the next "
                "push");
  }
  lastIdleRefreshNs_.store(now);
}

}  // namespace Glasswing
