// The transmit instance's diagnostics: dormant unless an environment switch or a phone's test
// marker asks for them. The stress driver, the announcement-state self-test, the push-to-decode
// benchmark and the GPU frame path; the alpha probe lives in AlphaProbe.cpp.
#include <atomic>
#include <string>

#include "transmit/DedupSelfTest.h"
#include "transmit/GpuDeviceAccess.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {
namespace {

// Set by the one instance of the process that runs a stress driver.
std::atomic<bool> gStressClaimed{false};

// Only the probe asks this before it touches the GPU suite; EncodeGpuFrame does not repeat the
// check, so its caller has to pass one of these two formats.
bool IsGpuFormat(PrPixelFormat format) {
  return format == kPrPixelFormatGpuBgra32f || format == kPrPixelFormatGpuBgra16f;
}

// Frames 1 to 4 and every 120th.
bool ProbedFrame(uint64_t n) { return (n >= 1 && n <= 4) || n % 120 == 0; }

}  // namespace

bool TransmitInstance::RunDedupSelfTest(std::string& out) { return DedupSelfTest().Run(out); }

// ---- Stress driver ----

void TransmitInstance::StartStressDriverIfEnabled() {
  // An unset switch reaches the parser as null, so it stays distinct from one set to an empty
  // string.
  const std::optional<std::string> value = stressSetting_();
  const StressSetting setting = ParseStressSetting(value ? value->c_str() : nullptr);
  // Running is tested before the claim: a second call on the owning instance would otherwise fail
  // the exchange below and log that another instance owns the driver.
  if (setting.kind == StressSetting::Kind::Off || stress_.Running()) {
    return;
  }
  if (setting.kind == StressSetting::Kind::Malformed) {
    GW_LOG_ERROR(TransmitLog(),
                 "[STRESS] GW_STRESS='%{public}s' is not a stress mode (one digit, 0 = off) — no "
                 "stress driver",
                 value->c_str());
    return;
  }
  bool unclaimed = false;
  // Testing and setting the claim is one atomic step, so of two instances starting together just
  // one gets past here. On failure the exchange overwrites its first argument, hence the fresh
  // local.
  if (!gStressClaimed.compare_exchange_strong(unclaimed, true)) {
    GW_LOG_INFO(TransmitLog(),
                "[STRESS] another instance already owns the stress driver — this instance stays "
                "passive");
    return;
  }
  const StressMode& m = setting.mode;
  GW_LOG_INFO(TransmitLog(),
              "[STRESS] GW_STRESS=%d — starting synthetic stress driver (realistic=%d pro4K=%d "
              "keyframes=%d flipRes=%d). NOT for production.",
              m.level, m.realistic ? 1 : 0, m.pro4K ? 1 : 0, m.keyframes ? 1 : 0,
              m.flipRes ? 1 : 0);
  stress_.Start(m);
}

void TransmitInstance::StopStressDriver() {
  // The claim is given up only when Stop reports true. Clearing it unconditionally would let a
  // passive instance drop the claim of the one that is still running.
  if (stress_.Stop()) {
    gStressClaimed.store(false);
  }
}

// ---- Push-to-decode benchmark ----

void TransmitInstance::RecordBenchFrame(uint64_t pts, uint64_t timeUs, bool gpu) {
  // timeUs has to come from the same clock as NowMicros, because the output and acknowledgement
  // handlers subtract it from that.
  bench_.Record(pts, timeUs, gpu);
}

void TransmitInstance::RecordBenchOutput(uint64_t pts, size_t bytes) {
  const uint64_t now = NowMicros();
  // The lookup uses the low 32 bits of the timestamp, so 4294967301 is looked up as 5. A frame
  // with no entry is skipped without a log line.
  const std::optional<FrameBench::Entry> entry = bench_.Find(static_cast<uint32_t>(pts), now);
  if (!entry) {
    return;
  }
  GW_LOG_INFO(TransmitLog(),
              "[gpu-bench-output] instance=%p input=%s pts=%u sender_us=%llu bytes=%zu",
              static_cast<const void*>(this), entry->gpu ? "gpu" : "cpu", entry->pts,
              static_cast<unsigned long long>(now - entry->timeUs), bytes);
}

// The round trip is measured on this machine's clock alone, from the recorded time to the handling
// of the acknowledgement: recorded at 1000 and handled at 19000 gives 18000 us. The phone's own
// decode time is logged beside it and never mixed in, so the two clocks need not agree.
void TransmitInstance::RecordBenchAck(const std::string& text) {
  const std::optional<BenchAck> ack = ParseBenchAck(text);
  if (!ack) {
    return;
  }
  const uint64_t now = NowMicros();
  const std::optional<FrameBench::Entry> entry = bench_.Find(ack->pts, now);
  if (!entry) {
    return;
  }
  GW_LOG_INFO(TransmitLog(),
              "[gpu-bench-ack] instance=%p input=%s pts=%u decode_roundtrip_us=%llu "
              "phone_decode_us=%llu",
              static_cast<const void*>(this), entry->gpu ? "gpu" : "cpu", entry->pts,
              static_cast<unsigned long long>(now - entry->timeUs),
              static_cast<unsigned long long>(ack->phoneDecodeUs));
}

// ---- GPU frame path ----

void TransmitInstance::ProbeGpuFrame(PPixHand frame, PrPixelFormat format) {
  // fetch_add returns the old value, so the first frame is number 1. Frames are counted before the
  // filter, including those that arrive while the suite is still null.
  const uint64_t n = gpuProbeFrames_.fetch_add(1) + 1;
  const PrPPixSuite* ppix = ppixSuite_.load();
  if (!ProbedFrame(n) || ppix == nullptr) {
    return;
  }
  prRect bounds{};
  int32_t rowBytes = 0;
  const int boundsErr = static_cast<int>(ppix->GetBounds(frame, &bounds));
  const int pitchErr = static_cast<int>(ppix->GetRowBytes(frame, &rowBytes));

  // -1 for every step not taken.
  uint32_t index = 0;
  int indexErr = -1, acquireErr = -1, infoErr = -1, dataErr = -1, sizeErr = -1, releaseErr = -1;
  int framework = -1;
  void* data = nullptr;
  void* queue = nullptr;
  size_t bytes = 0;
  const PrGpuDeviceSuite* gpu = gpuSuite_.load();
  if (IsGpuFormat(format) && gpu != nullptr) {
    indexErr = static_cast<int>(gpu->GetGpuPPixDeviceIndex(frame, &index));
    if (indexErr == kPrSuiteErrorNone) {
      GpuDeviceAccess access(gpu, index);
      const bool held = access.Acquire();
      // The error is read straight after Acquire and again after Release, which keeps the two
      // results apart in the log.
      acquireErr = static_cast<int>(access.Error());
      if (held) {
        PrGpuDeviceInfo info{};
        infoErr = static_cast<int>(gpu->GetDeviceInfo(kPrGpuDeviceInfoVersion, index, &info));
        if (infoErr == kPrSuiteErrorNone) {
          framework = info.outDeviceFramework;
          queue = info.outCommandQueueHandle;
        }
        // Data and size are queried even if the device info failed; each step has its own code, so
        // one log line shows exactly which call was refused.
        dataErr = static_cast<int>(gpu->GetGpuPPixData(frame, &data));
        sizeErr = static_cast<int>(gpu->GetGpuPPixSize(frame, &bytes));
        access.Release();
        releaseErr = static_cast<int>(access.Error());
      }
    }
  }
  GW_LOG_INFO(TransmitLog(),
              "[gpu-probe] frame=%llu instance=%p active=%d format=0x%08x gpu=%d dims=%dx%d "
              "pitch=%d bounds_err=%d pitch_err=%d index=%u index_err=%d acquire_err=%d "
              "framework=%d info_err=%d data=%p data_err=%d bytes=%llu size_err=%d queue=%p "
              "release_err=%d",
              static_cast<unsigned long long>(n), static_cast<const void*>(this),
              IsActive() ? 1 : 0, static_cast<unsigned>(format), IsGpuFormat(format) ? 1 : 0,
              bounds.right - bounds.left, bounds.bottom - bounds.top, rowBytes, boundsErr, pitchErr,
              index, indexErr, acquireErr, framework, infoErr, data, dataErr,
              static_cast<unsigned long long>(bytes), sizeErr, queue, releaseErr);
}

// Works in two phases: the frame's device data is read and checked under a short device access,
// then the access is released and the pipeline encodes from the filled record. False comes back
// early if a suite call, the access or a check fails; otherwise the result is the pipeline's.
bool TransmitInstance::EncodeGpuFrame(PPixHand frame, PrPixelFormat format, int width, int height,
                                      int rowBytes, uint64_t pts,
                                      const std::shared_ptr<EncoderPipeline>& pipeline) {
  const PrGpuDeviceSuite* gpu = gpuSuite_.load();
  uint32_t index = 0;
  if (gpu == nullptr || !pipeline ||
      gpu->GetGpuPPixDeviceIndex(frame, &index) != kPrSuiteErrorNone) {
    return false;
  }
  GpuDeviceAccess access(gpu, index);
  if (!access.Acquire()) {
    return false;
  }
  PrGpuDeviceInfo info{};
  void* data = nullptr;
  size_t size = 0;
  // The order matters: the signs are tested before the casts, since a negative int would turn into
  // a huge size_t. The buffer must cover all rows, so 1080 rows of 30720 bytes need at least
  // 33177600 bytes.
  if (gpu->GetDeviceInfo(kPrGpuDeviceInfoVersion, index, &info) != kPrSuiteErrorNone ||
      gpu->GetGpuPPixData(frame, &data) != kPrSuiteErrorNone || data == nullptr ||
      gpu->GetGpuPPixSize(frame, &size) != kPrSuiteErrorNone || height < 0 || rowBytes < 0 ||
      size < static_cast<size_t>(height) * static_cast<size_t>(rowBytes) ||
      info.outDeviceFramework < 0 || info.outDeviceFramework >= kPrGpuDeviceFrameworkCount) {
    return false;
  }

  IHardwareEncoder::HostGpuFrame record;
  record.frameworkKind = info.outDeviceFramework;
  // Every format except the 16-bit one is marked as 32-bit float.
  record.float32 = format == kPrPixelFormatGpuBgra16f ? 0 : 1;
  record.deviceData = data;
  record.deviceHandle = info.outDeviceHandle;
  record.commandQueue = info.outCommandQueueHandle;
  record.width = width;
  record.height = height;
  record.rowBytes = rowBytes;
  // Valid only during this call: they refer to this call's access.
  record.acquireDevice = [&access] { return access.Acquire(); };
  record.releaseDevice = [&access] { access.Release(); };
  // Unlike the acquire and release pair, this and the free callback copy the suite pointer and
  // index and open their own access, so they do not depend on this call's locals.
  record.allocateDeviceMemory = [gpu, index](size_t bytes) -> void* {
    GpuDeviceAccess nested(gpu, index);
    if (!nested.Acquire()) return nullptr;
    void* memory = nullptr;
    // Reset on failure, so the caller sees null whatever the suite wrote there.
    if (gpu->AllocateDeviceMemory(index, bytes, &memory) != kPrSuiteErrorNone) memory = nullptr;
    return memory;
  };
  record.freeDeviceMemory = [gpu, index](void* memory) {
    // Freed also when the access is refused: memory is never left behind.
    GpuDeviceAccess nested(gpu, index);
    nested.Acquire();
    gpu->FreeDeviceMemory(index, memory);
  };
  // Released before encoding, so the pipeline takes the device through the record's callbacks only
  // when it needs it. The access object itself must outlive the call below, because those
  // callbacks refer to it.
  access.Release();
  return pipeline->EncodeHostGpu(record, pts);
}

}  // namespace Glasswing
