/*
 * Turns a one-character setting into mode flags and, on a thread of its own, pushes generated BGRA
 * frames into the encoder pipeline. Start copies the flags into the thread, and Run shields Drive,
 * which asks for a first configuration and then loops over fill, encode, flip and pace. The loop
 * polls an atomic stop flag, while Sleep waits on a condition variable tied to the same flag, so
 * Stop can end either and join.
 */
#include "transmit/StressDriver.h"

#include <chrono>
#include <exception>
#include <iterator>
#include <vector>

#include "transmit/TransmitLog.h"

namespace Glasswing {
namespace {

using Codec = IHardwareEncoder::Codec;

struct Size {
  int width;
  int height;
};
constexpr Size kNormalSizes[] = {{720, 1280}, {540, 960}, {1080, 1920}, {480, 854}, {640, 1136}};
constexpr Size k4KSizes[] = {{3840, 2160}, {2560, 1440}, {1920, 1080}, {3840, 2160}};
// One 3840x2160 BGRA frame, 33,177,600 bytes, which holds each size in both tables; a larger entry
// needs a larger buffer, as the fill checks no bounds.
constexpr size_t kBufferBytes = size_t{3840} * 2160 * 4;

constexpr uint32_t kStressBitrate = 150'000'000;
constexpr uint32_t kStressFrameCap = 340'000;
constexpr float kStressQuality = 0.75f;
constexpr int kArmAttempts = 200;
constexpr int64_t kFlipSpacingNs = 2'000'000'000;
constexpr int64_t kAliveSpacingNs = 2'000'000'000;
constexpr int64_t kPaceSpellNs = 5'000'000'000;

IHardwareEncoder::Config ConfigFor(Size size, int fps, uint32_t bitrate, int gop, Codec codec,
                                   IHardwareEncoder::RateControl rateControl) {
  IHardwareEncoder::Config config;
  config.width = size.width;
  config.height = size.height;
  config.fps = fps;
  config.bitrateBps = bitrate;
  config.peakBitrateBps = 0;
  config.gopMode = gop;
  config.codec = codec;
  config.rateControl = rateControl;
  config.quality = kStressQuality;
  config.hardFrameCapBytes = kStressFrameCap;
  return config;
}

}  // namespace

// The second character is read only once the first is known not to be the terminator. "12" is
// Malformed; "7" is On with level 7 and no flags set.
StressSetting ParseStressSetting(const char* value) {
  StressSetting setting;
  if (value == nullptr || value[0] == '\0' || (value[0] == '0' && value[1] == '\0')) {
    return setting;
  }
  if (value[0] < '1' || value[0] > '9' || value[1] != '\0') {
    setting.kind = StressSetting::Kind::Malformed;
    return setting;
  }
  setting.kind = StressSetting::Kind::On;
  StressMode& m = setting.mode;
  m.level = value[0] - '0';
  switch (m.level) {
    case 2:
      m.keyframes = true;
      break;
    case 3:
      m.keyframes = m.flipRes = true;
      break;
    case 4:
      m.realistic = true;
      break;
    case 5:
      m.realistic = m.pro4K = m.keyframes = true;
      break;
    case 6:
      m.realistic = m.pro4K = m.keyframes = m.flipRes = true;
      break;
    default:
      break;
  }
  return setting;
}

// The pace depends on the clock alone and changes every 5 s: at 12 s the spell is 2, giving 33 ms
// for pro4K and 8 ms otherwise. steadyNs must not be negative, or the remainder could index before
// kPace.
int StressPacingMs(bool pro4K, int64_t steadyNs) {
  const int64_t spell = steadyNs / kPaceSpellNs;
  if (pro4K) return spell % 2 == 0 ? 33 : 16;
  constexpr int kPace[] = {33, 16, 8};
  return kPace[spell % 3];
}

// Unsigned arithmetic makes the wrap-around well defined, and each byte keeps the low 8 bits. With
// k=1, x=2, y=3, step is 7 and the pixel is 9, 252, 6, 255. The pattern repeats after 256 frames.
void FillStressPattern(uint8_t* pixels, int width, int height, uint64_t k) {
  const uint32_t step = static_cast<uint32_t>(7 * k);
  for (int y = 0; y < height; ++y) {
    uint8_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    const uint32_t uy = static_cast<uint32_t>(y);
    for (int x = 0; x < width; ++x, p += 4) {
      const uint32_t ux = static_cast<uint32_t>(x);
      p[0] = static_cast<uint8_t>(step + ux);
      p[1] = static_cast<uint8_t>(uy - step);
      p[2] = static_cast<uint8_t>(step ^ uy ^ ux);
      p[3] = 255;
    }
  }
}

StressDriver::StressDriver(PipelineSource pipeline, const ISteadyClock& clock)
    : pipeline_(std::move(pipeline)), clock_(clock) {}

StressDriver::~StressDriver() { Stop(); }

// The flag is cleared before the thread exists, or a restarted driver could see the previous stop.
// The mode is captured by value because the caller's reference may end before the thread does.
void StressDriver::Start(const StressMode& mode) {
  if (thread_.joinable()) return;
  stop_.store(false);
  thread_ = std::thread([this, mode] { Run(mode); });
}

bool StressDriver::Stop() {
  {
    // Without the lock, the flag could change between a sleeper's check and its wait; the
    // notification would be lost and the join would last the whole sleep.
    std::lock_guard lock(waitMutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  if (!thread_.joinable()) return false;
  thread_.join();
  return true;
}

bool StressDriver::Sleep(int ms) {
  std::unique_lock lock(waitMutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

// After an exception the thread has ended but stays joinable, so Running remains true and Start
// does nothing until Stop joins it.
void StressDriver::Run(const StressMode& mode) {
  // The thread's entry: nothing may leave it.
  try {
    Drive(mode);
  } catch (const std::exception& e) {
    GW_LOG_ERROR(TransmitLog(), "[STRESS] driver ended by an exception: %{public}s", e.what());
  } catch (...) {
    GW_LOG_ERROR(TransmitLog(), "[STRESS] driver ended by an exception");
  }
}

void StressDriver::Drive(const StressMode& mode) {
  const Size* sizes = mode.pro4K ? k4KSizes : kNormalSizes;
  const size_t sizeCount = mode.pro4K ? std::size(k4KSizes) : std::size(kNormalSizes);
  std::vector<uint8_t> buffer(kBufferBytes, 0);

  size_t entry = 0;
  Size size = sizes[entry];
  const IHardwareEncoder::Config first =
      ConfigFor(size, 30, kStressBitrate, 1, Codec::HEVC, IHardwareEncoder::RateControl::Bitrate);
  // Gives the source 200 tries, 10 ms apart, or about 2 s, to supply a pipeline; the frame loop
  // follows either way.
  for (int attempt = 0; attempt < kArmAttempts && !Stopping(); ++attempt) {
    if (std::shared_ptr<EncoderPipeline> pipeline = pipeline_()) {
      pipeline->RequestReconfigureConservative(first);
      break;
    }
    Sleep(10);
  }
  GW_LOG_INFO(TransmitLog(),
              "[STRESS] initial encoder Configure %dx%d HEVC gop=%d (pro4K=%d) — encode path now "
              "armed",
              size.width, size.height, first.gopMode, mode.pro4K ? 1 : 0);

  uint64_t frames = 0;
  int64_t lastFlipNs = clock_.NowNs();
  int64_t lastAliveNs = lastFlipNs;
  while (!Stopping()) {
    // Fetched each round because the instance can swap its pipeline; the shared pointer keeps this
    // one alive until the round ends.
    std::shared_ptr<EncoderPipeline> pipeline = pipeline_();
    if (!pipeline) {
      Sleep(5);
      continue;
    }
    FillStressPattern(buffer.data(), size.width, size.height, frames);
    if (mode.keyframes) pipeline->RequestKeyframe();
    // Timestamps follow a 60 fps timeline in microseconds whatever the real pace. Multiplying
    // first keeps rounding from accumulating: frame 1 gives 16,666 and frame 3 exactly 50,000.
    pipeline->EncodeBGRA(buffer.data(), size.width, size.height, size.width * 4,
                         frames * 1'000'000 / 60);

    int64_t now = clock_.NowNs();
    if (mode.flipRes && now - lastFlipNs > kFlipSpacingNs) {
      lastFlipNs = now;
      // The clock picks the flip: at 9.1 s the quotient is 4, remainder 1, so the GOP changes.
      // Flips come slightly over 2 s apart, so a turn can be skipped: 9.99 s gives 1, 12.01 s
      // gives 0.
      switch ((now / kFlipSpacingNs) % 3) {
        case 1: {
          const int gop = pipeline->GopSize() < 2 ? 600 : 1;
          pipeline->SetGopMode(gop);
          GW_LOG_INFO(TransmitLog(), "[STRESS] flip gop -> %d", gop);
          break;
        }
        case 2: {
          const Codec codec = pipeline->GetCodec() == Codec::H264 ? Codec::HEVC : Codec::H264;
          pipeline->SetCodec(codec);
          GW_LOG_INFO(TransmitLog(), "[STRESS] flip codec -> %s",
                      codec == Codec::H264 ? "H264" : "HEVC");
          break;
        }
        default: {
          // The new size applies from the next frame's fill. Rate, GOP and codec are read back
          // from the pipeline so that earlier flips survive, with fallbacks for values below 1.
          entry = (entry + 1) % sizeCount;
          size = sizes[entry];
          const int fps = pipeline->Fps();
          const uint32_t bitrate = pipeline->BitrateBps();
          const int gop = pipeline->GopSize();
          pipeline->RequestReconfigureConservative(
              ConfigFor(size, fps < 1 ? 25 : fps, bitrate == 0 ? kStressBitrate : bitrate,
                        gop < 1 ? 1 : gop, pipeline->GetCodec(), pipeline->GetRateControl()));
          GW_LOG_INFO(TransmitLog(), "[STRESS] flip res -> %dx%d", size.width, size.height);
          break;
        }
      }
    }

    ++frames;
    // Read again because the encode and flip took time; this reading also selects the pace below.
    now = clock_.NowNs();
    if (now - lastAliveNs >= kAliveSpacingNs) {
      lastAliveNs = now;
      GW_LOG_INFO(TransmitLog(), "[STRESS] alive: %llu synthetic frames pushed, current %dx%d",
                  static_cast<unsigned long long>(frames), size.width, size.height);
    }
    if (mode.realistic) {
      Sleep(StressPacingMs(mode.pro4K, now));
    } else {
      std::this_thread::yield();
    }
  }
  GW_LOG_INFO(TransmitLog(), "[STRESS] driver stopped after %llu frames",
              static_cast<unsigned long long>(frames));
}

}  // namespace Glasswing
