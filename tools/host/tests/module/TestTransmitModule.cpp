// The test transmit module (see TestModuleApi.h). Its callbacks run on the host's threads and its
// clock thread; one mutex guards the configuration and the report.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HostInfo.h"
#include "foundation/Timecode.h"
#include "host/TestPattern.h"
#include "host/tests/module/TestModuleApi.h"
#include "premiere_sdk/PremiereSdk.h"
#include "premiere_sdk/testing/ToneSource.h"

namespace Glasswing {
namespace TestModule {
namespace {

// Where both locks are held, gMutex is taken first and clockMutex inside it, as in the lockstep
// wait. Code that holds clockMutex must not take gMutex, or the two orders can deadlock.
std::mutex gMutex;
// Notified after a video push and on a clock stop, the two events that can end a lockstep wait.
std::condition_variable gPushed;
Config gConfig;
Report gReport;
// The highest time of a push in playing mode. It starts at -1 because 0 is a real time, that of
// the first frame.
PrTime gLatestPushTime = -1;

constexpr float kToneAmplitude = 0.5f;
// Largest difference per sample that still counts as equal, so float rounding is not reported as a
// mismatch.
constexpr float kAudioTolerance = 1e-6f;

// The caller must hold gMutex. Callbacks that also touch the report use this form, so the name and
// the data go in under one lock.
void RecordLocked(const char* name) { gReport.calls.emplace_back(name); }

// Takes gMutex itself, so it must not be called with the lock held: the mutex is not recursive.
void Record(const char* name) {
  std::lock_guard<std::mutex> lock(gMutex);
  RecordLocked(name);
}

// State of one transmit instance. CreateInstance hands it to the host's record through
// ioPrivateInstanceData, and DisposeInstance takes it back and deletes it.
struct Instance {
  const PrPPixSuite* ppix = nullptr;
  const PrTimeSuite* time = nullptr;
  const PrSequenceInfoSuite* sequence = nullptr;
  const PrPlaymodAudioSuite* audio = nullptr;
  SPBasicSuite* basic = nullptr;
  tmInstance created{};
  // Stays at the default when the time suite cannot be acquired.
  PrTime ticksPerSecond = kPrDefaultTicksPerSecond;
  // A copy made at creation, so a later configure does not change how a living instance behaves.
  Config config;
  // Clock.
  std::thread clockThread;
  // Guards clockRunning alone. The callback and its context need no lock, as they are written only
  // while no clock thread runs.
  std::mutex clockMutex;
  bool clockRunning = false;
  tmClockCallback callback = nullptr;
  void* context = nullptr;
  // Audio positions, for the continuity checks.
  uint64_t pushedIndex = 0;
  // Like pushedIndex, it counts samples over the whole life of the instance and does not go back
  // to 0 when the clock restarts.
  uint64_t pulledIndex = 0;
};

// Gives null when the host refuses the suite. Users of the pointer test it first, and Release
// reads null as nothing to hand back.
template <class Suite>
const Suite* Acquire(SPBasicSuite* basic, const char* name, int32_t version) {
  const void* suite = nullptr;
  if (basic->AcquireSuite(name, version, &suite) != kSPNoError) return nullptr;
  return static_cast<const Suite*>(suite);
}

// Hands back exactly the suites that were acquired, then clears the pointers so that a second call
// releases nothing twice.
void Release(Instance& instance) {
  if (!instance.basic) return;
  if (instance.ppix) instance.basic->ReleaseSuite(kPrPPixSuiteName, kPrPPixSuiteVersion);
  if (instance.time) instance.basic->ReleaseSuite(kPrTimeSuiteName, kPrTimeSuiteVersion);
  if (instance.sequence) {
    instance.basic->ReleaseSuite(kPrSequenceInfoSuiteName, kPrSequenceInfoSuiteVersion);
  }
  if (instance.audio) {
    instance.basic->ReleaseSuite(kPrPlaymodAudioSuiteName, kPrPlaymodAudioSuiteVersion);
  }
  instance.ppix = nullptr;
  instance.time = nullptr;
  instance.sequence = nullptr;
  instance.audio = nullptr;
}

// Null for a missing record and also for one whose creation failed, since CreateInstance clears
// the private pointer before it can fail.
Instance* Of(const tmInstance* instance) {
  return instance ? static_cast<Instance*>(instance->ioPrivateInstanceData) : nullptr;
}

// Compares samples with the tone from absolute position first, so a gap or a repeat in the stream
// shows up as wrong values. It counts per channel and sample: 1024 wrong frames in two channels
// add 2048. Null channel buffers are skipped.
int CheckAudio(const HostKit::ToneSource& tone, uint64_t first, const float* const* buffers,
               uint32_t channels, uint32_t frames) {
  int mismatches = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    if (!buffers[c]) continue;
    for (uint32_t i = 0; i < frames; ++i) {
      if (std::fabs(buffers[c][i] - tone.Sample(first + i, c)) > kAudioTolerance) ++mismatches;
    }
  }
  return mismatches;
}

uint64_t Fnv1a(const uint8_t* data, int32_t width, int32_t height, int32_t rowBytes) {
  uint64_t hash = 1469598103934665603ull;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    // Only the width * 4 picture bytes are hashed. Row padding is left out, so the same picture
    // gives the same checksum at any stride.
    for (int32_t x = 0; x < width * 4; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

// The picture the stand-in host renders for the frame at time, from what the sequence info suite
// says about the sequence.
bool PatternMatches(Instance& instance, PrTime time, const uint8_t* pixels, int32_t width,
                    int32_t height, int32_t rowBytes) {
  const PrTimelineID timeline = instance.created.inTimelineID;
  PrTime ticksPerFrame = instance.created.inVideoFrameDuration;
  PrTime zero = 0;
  prBool drop = 0;
  // The values from CreateInstance serve as defaults; with the suite present, the host's own
  // answers about the timeline are used.
  if (instance.sequence) {
    instance.sequence->GetFrameRate(timeline, &ticksPerFrame);
    instance.sequence->GetZeroPoint(timeline, &zero);
    instance.sequence->GetTimecodeDropFrame(timeline, &drop);
  }
  // Guards the divisions below against a zero frame duration, and rejects times before the
  // sequence start.
  if (ticksPerFrame <= 0 || time < 0) return false;
  const TimecodeFormat format =
      TimecodeFormatFor(instance.ticksPerSecond, ticksPerFrame, drop != 0);
  // The zero point becomes a start frame: at 25 frames per second a zero point of one hour gives
  // 90000, so frame 0 is labelled 01:00:00:00.
  const StandInHost::TestPattern pattern(width, height, format, zero / ticksPerFrame);
  std::vector<uint8_t> expected(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  pattern.Render(time / ticksPerFrame, expected.data(), width * 4);
  // Compared row by row because the host's rows may be padded, while the expected picture is
  // packed at width * 4 bytes.
  for (int32_t y = 0; y < height; ++y) {
    if (std::memcmp(pixels + static_cast<size_t>(y) * static_cast<size_t>(rowBytes),
                    expected.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4,
                    static_cast<size_t>(width) * 4) != 0) {
      return false;
    }
  }
  return true;
}

// Pulls one video frame's worth of audio and checks it against the tone. It runs on the clock
// thread after each tick; left and right are passed in so that their memory is reused.
void PullAudio(Instance& instance, const HostKit::ToneSource& tone, std::vector<float>& left,
               std::vector<float>& right) {
  if (!instance.audio || instance.created.inPlayID == 0) return;
  const PrTime tpf = instance.created.inVideoFrameDuration;
  // Rounded down to whole samples: 48000 Hz gives 1920 at 25 frames per second, and 1601 instead
  // of 1601.6 at 30000/1001. The position advances by the same count, so the tone check stays
  // continuous.
  const uint32_t n =
      static_cast<uint32_t>(static_cast<double>(tpf) * instance.created.inAudioSampleRate /
                            static_cast<double>(instance.ticksPerSecond));
  if (n == 0) return;
  left.assign(n, 0.0f);
  right.assign(n, 0.0f);
  float* buffers[2] = {left.data(), right.data()};
  // Called before gMutex is taken, so the host is free to enter other callbacks of this module
  // meanwhile.
  const prSuiteError error =
      instance.audio->GetNextAudioBuffer(instance.created.inPlayID, 0, buffers, n);
  std::lock_guard<std::mutex> lock(gMutex);
  // A failed pull leaves the position where it was, so the next good buffer is expected to
  // continue from the last good one.
  if (error < 0) {
    ++gReport.pullErrors;
    return;
  }
  gReport.audioMismatches += CheckAudio(tone, instance.pulledIndex, buffers, 2, n);
  instance.pulledIndex += n;
  gReport.audioPulled += n;
}

// Body of the clock thread: tick, count the tick, pull audio, then wait for the push in lockstep
// mode. It uses the instance without owning it, so StopClock must join it before the instance goes
// away.
void ClockThread(Instance* instance) {
  const PrTime tpf = instance->created.inVideoFrameDuration;
  const HostKit::ToneSource tone(instance->config.toneHz, instance->created.inAudioSampleRate,
                                 kToneAmplitude);
  std::vector<float> left, right;
  // The frame length in nanoseconds, for example 40000000 at 25 frames per second.
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(
      1e9 * static_cast<double>(tpf) / static_cast<double>(instance->ticksPerSecond)));
  int64_t sent = 0;
  auto running = [instance] {
    std::lock_guard<std::mutex> lock(instance->clockMutex);
    return instance->clockRunning;
  };
  while (running()) {
    if (instance->config.clock == Clock::Realtime) std::this_thread::sleep_for(period);
    // The sleep can last a whole frame period, so a stop made during it is noticed here before
    // another tick goes out.
    if (!running()) break;
    // No lock is held here, because the host may answer the tick by calling back into the module,
    // and those callbacks take gMutex.
    instance->callback(instance->context, tpf);
    ++sent;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      ++gReport.clockCallbacks;
      gReport.clockTicks += tpf;
    }
    PullAudio(*instance, tone, left, right);
    if (instance->config.clock == Clock::Lockstep) {
      std::unique_lock<std::mutex> lock(gMutex);
      // After the third tick sent is 3, so the wait ends once a playing push reaches 3 * tpf, the
      // start of frame 3 counted from 0. A stop ends it as well. After 5 seconds the clock goes on
      // regardless, so a host that pushes nothing cannot hang the thread.
      gPushed.wait_for(lock, std::chrono::seconds(5), [&] {
        std::lock_guard<std::mutex> clockLock(instance->clockMutex);
        return !instance->clockRunning || gLatestPushTime >= sent * tpf;
      });
    }
  }
}

// Harmless when no clock runs, so start, stop and dispose all call it. It must not be called from
// the clock thread, which cannot join itself.
void StopClock(Instance& instance) {
  {
    std::lock_guard<std::mutex> lock(instance.clockMutex);
    instance.clockRunning = false;
  }
  {
    // Wakes a lockstep wait; taking gMutex orders the flag before the wait's next check.
    std::lock_guard<std::mutex> lock(gMutex);
  }
  gPushed.notify_all();
  // Joined with neither lock held, since the thread needs both to reach its exit.
  if (instance.clockThread.joinable()) instance.clockThread.join();
}

// Does nothing when the variable is unset or empty. An existing file is replaced, so it holds the
// report of the latest Shutdown.
void WriteReportFile() {
  const char* path = std::getenv("GW_TEST_MODULE_REPORT");
  if (!path || !*path) return;
  std::FILE* file = std::fopen(path, "w");
  if (!file) return;
  // The caller must have let go of gMutex by now; Shutdown does, as Record unlocks before it
  // returns.
  std::lock_guard<std::mutex> lock(gMutex);
  std::fprintf(file, "detected_host=%d\n", gReport.detectedHost);
  std::fprintf(file, "pushes=%zu\n", gReport.pushes.size());
  std::fprintf(file, "frames_disposed=%d\n", gReport.framesDisposed);
  std::fprintf(file, "bad_frames=%d\n", gReport.badFrames);
  std::fprintf(file, "pattern_mismatches=%d\n", gReport.patternMismatches);
  std::fprintf(file, "audio_pulled=%llu\n", static_cast<unsigned long long>(gReport.audioPulled));
  std::fprintf(file, "audio_pushed=%llu\n", static_cast<unsigned long long>(gReport.audioPushed));
  std::fprintf(file, "audio_mismatches=%d\n", gReport.audioMismatches);
  std::fprintf(file, "clock_callbacks=%d\n", gReport.clockCallbacks);
  std::fprintf(file, "created=%dx%d\n", gReport.created.inVideoWidth,
               gReport.created.inVideoHeight);
  // Joined by commas into one line, such as "xTransmitEntry,Startup", to keep one key on each line
  // of the file.
  std::string calls;
  for (const std::string& call : gReport.calls) {
    if (!calls.empty()) calls += ',';
    calls += call;
  }
  std::fprintf(file, "calls=%s\n", calls.c_str());
  std::fclose(file);
}

// ---- The callbacks ----

tmResult Startup(tmStdParms*, tmPluginInfo* info) {
  std::lock_guard<std::mutex> lock(gMutex);
  RecordLocked("Startup");
  gReport.detectedHost = static_cast<int>(HostInfo::DetectedHost());
  if (info) {
    gReport.hostInterfaceVersionSeen = info->inHostInterfaceVersion;
    gReport.hostReservedSeen = info->inHostReserved;
    // Has to agree with xTransmitEntry, which leaves the clock callbacks out of the table for the
    // same setting.
    const bool clock = gConfig.clock != Clock::None;
    info->outAudioAvailable = 1;
    info->outAudioDefaultEnabled = 1;
    info->outClockAvailable = clock ? 1 : 0;
    info->outVideoAvailable = 1;
    info->outVideoDefaultEnabled = 1;
    const char* name = "Test Transmit";
    size_t i = 0;
    // Widens the ASCII name to 16-bit units and stops one short of the array's length, so the
    // terminator below always fits.
    for (; name[i] && i + 1 < kTmDisplayNameLength; ++i)
      info->outDisplayName[i] = static_cast<uint16_t>(name[i]);
    info->outDisplayName[i] = 0;
  }
  return tmResult_Success;
}

tmResult Shutdown(tmStdParms*) {
  // Recorded before the file is written, so that the file's call list includes this Shutdown.
  Record("Shutdown");
  WriteReportFile();
  return tmResult_Success;
}

tmResult NeedsReset(const tmStdParms*, prBool* out) {
  Record("NeedsReset");
  if (out) *out = 0;
  return tmResult_Success;
}

// Copies the host's record and the configuration, acquires the suites, then hands over the new
// instance. A missing suite does not fail the call; it only shows as suitesAcquired being false.
tmResult CreateInstance(const tmStdParms* parms, tmInstance* inst) {
  Config config;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    RecordLocked("CreateInstance");
    if (inst) gReport.created = *inst;
    config = gConfig;
  }
  if (!inst) return tmResult_ErrorUnsupported;
  // Cleared before the failure exit, so later callbacks with this record find no instance instead
  // of a stale pointer.
  inst->ioPrivateInstanceData = nullptr;
  // Leaves before any suite is acquired, so a refused creation has nothing to release.
  if (config.failCreate) return tmResult_ErrorUnsupported;
  auto instance = std::make_unique<Instance>();
  instance->config = config;
  instance->created = *inst;
  instance->basic = parms->inHostSuites->utilityFuncs->getSPBasicSuite();
  instance->ppix = Acquire<PrPPixSuite>(instance->basic, kPrPPixSuiteName, kPrPPixSuiteVersion);
  instance->time = Acquire<PrTimeSuite>(instance->basic, kPrTimeSuiteName, kPrTimeSuiteVersion);
  instance->sequence = Acquire<PrSequenceInfoSuite>(instance->basic, kPrSequenceInfoSuiteName,
                                                    kPrSequenceInfoSuiteVersion);
  instance->audio = Acquire<PrPlaymodAudioSuite>(instance->basic, kPrPlaymodAudioSuiteName,
                                                 kPrPlaymodAudioSuiteVersion);
  if (instance->time) instance->time->GetTicksPerSecond(&instance->ticksPerSecond);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gReport.suitesAcquired =
        instance->ppix && instance->time && instance->sequence && instance->audio;
    gReport.ticksPerSecond = instance->ticksPerSecond;
  }
  // Ownership passes to the host's record here, after the last step that uses the unique_ptr.
  inst->ioPrivateInstanceData = instance.release();
  return tmResult_Success;
}

tmResult DisposeInstance(const tmStdParms*, tmInstance* inst) {
  Record("DisposeInstance");
  Instance* instance = Of(inst);
  if (!instance) return tmResult_Success;
  // The order matters: the clock thread uses the audio suite and the instance, so it must have
  // ended before either is given up.
  StopClock(*instance);
  Release(*instance);
  delete instance;
  inst->ioPrivateInstanceData = nullptr;
  return tmResult_Success;
}

tmResult QueryAudioMode(const tmStdParms*, const tmInstance* inst, int32_t index,
                        tmAudioMode* mode) {
  Record("QueryAudioMode");
  // One mode is offered, so any index but 0 is refused.
  if (index != 0 || !mode) return tmResult_ErrorUnsupported;
  // Follows the instance's own rate and falls back to 48000 when there is no instance or its rate
  // is not positive.
  const float rate = inst && inst->inAudioSampleRate > 0 ? inst->inAudioSampleRate : 48000.0f;
  mode->outAudioSampleRate = rate;
  mode->outIntegerSampleRate = static_cast<int32_t>(rate);
  mode->outChannelCount = 2;
  mode->outChannelLabels[0] = kPrAudioChannelLabelFrontLeft;
  mode->outChannelLabels[1] = kPrAudioChannelLabelFrontRight;
  mode->outLatency = 0;
  return tmResult_Success;
}

tmResult QueryVideoMode(const tmStdParms*, const tmInstance*, int32_t index, tmVideoMode* mode) {
  Record("QueryVideoMode");
  if (index != 0 || !mode) return tmResult_ErrorUnsupported;
  // Taken only after Record has released the same mutex. The pixel format comes from the current
  // configuration, not from an instance's copy.
  std::lock_guard<std::mutex> lock(gMutex);
  mode->outWidth = 0;
  mode->outHeight = 0;
  mode->outPixelAspectNum = 0;
  mode->outPixelAspectDen = 0;
  mode->outFieldType = 4;
  mode->outPixelFormat = gConfig.pixelFormat;
  mode->outLatency = 0;
  return tmResult_Success;
}

tmResult ActivateDeactivate(const tmStdParms*, const tmInstance*, PrActivationEvent, prBool audio,
                            prBool video) {
  std::lock_guard<std::mutex> lock(gMutex);
  RecordLocked("ActivateDeactivate");
  gReport.activations.emplace_back(audio, video);
  return tmResult_Success;
}

tmResult StartPlaybackClock(const tmStdParms*, const tmInstance* inst,
                            const tmPlaybackClock* clock) {
  Record("StartPlaybackClock");
  Instance* instance = Of(inst);
  // These cases succeed without starting anything, and a clock already running is left alone.
  // Silent thus looks to the host like a clock that started but does not tick.
  if (!instance || !clock || clock->inPlayMode != tmPlayMode_Playing || !clock->inClockCallback ||
      instance->config.clock == Clock::Silent) {
    return tmResult_Success;
  }
  // An older thread must be joined first: it reads the callback and context set below, and
  // assigning to a joinable std::thread ends the program.
  StopClock(*instance);
  instance->callback = clock->inClockCallback;
  instance->context = clock->inCallbackContext;
  {
    std::lock_guard<std::mutex> lock(instance->clockMutex);
    // Set before the thread starts, or its first check could see false and end it at once.
    instance->clockRunning = true;
  }
  instance->clockThread = std::thread(ClockThread, instance);
  return tmResult_Success;
}

tmResult StopPlaybackClock(const tmStdParms*, const tmInstance* inst) {
  Record("StopPlaybackClock");
  if (Instance* instance = Of(inst)) StopClock(*instance);
  return tmResult_Success;
}

// Checks the first frame and disposes of the handles. Results gather in local variables and reach
// the report in one step at the end, so gMutex is not held during suite calls or while the
// expected picture is rendered.
tmResult PushVideo(const tmStdParms*, const tmInstance* inst, const tmPushVideo* push) {
  Instance* instance = Of(inst);
  Push record;
  int bad = 0, mismatches = 0, disposed = 0, disposeErrors = 0;
  if (push) {
    record.time = push->inTime;
    record.mode = push->inPlayMode;
    record.frameCount = push->inFrameCount;
  }
  if (instance && instance->ppix && push) {
    const PrPPixSuite* ppix = instance->ppix;
    for (uint64_t i = 0; i < push->inFrameCount; ++i) {
      PPixHand frame = push->inFrames[i].inFrame;
      if (!frame) continue;
      // Only the first entry is examined; the others are just disposed of. If the first handle is
      // null, nothing is checked and the checksum stays 0.
      if (i == 0) {
        prRect bounds{};
        int32_t rowBytes = 0;
        PrPixelFormat format = kPrPixelFormatInvalid;
        char* pixels = nullptr;
        ppix->GetBounds(frame, &bounds);
        ppix->GetRowBytes(frame, &rowBytes);
        ppix->GetPixelFormat(frame, &format);
        const int32_t width = bounds.right - bounds.left;
        const int32_t height = bounds.bottom - bounds.top;
        const bool cpu = format == kPrPixelFormatBgra8;
        // Pixels are read only for 8-bit BGRA. Other formats are judged by size and format alone.
        if (cpu) ppix->GetPixels(frame, kPrPPixBufferAccessReadOnly, &pixels);
        // A frame that fails here counts as bad and is not compared further, so it never adds a
        // pattern mismatch too. A BGRA row must hold at least 4 bytes a pixel, 7680 for a width of
        // 1920.
        if (width != instance->created.inVideoWidth || height != instance->created.inVideoHeight ||
            format != instance->config.pixelFormat || (cpu && (rowBytes < 4 * width || !pixels))) {
          ++bad;
        } else if (cpu) {
          const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
          record.checksum = Fnv1a(bytes, width, height, rowBytes);
          if (instance->config.expectPattern &&
              !PatternMatches(*instance, push->inTime, bytes, width, height, rowBytes)) {
            ++mismatches;
          }
        }
      }
      // Comes after the checks, since the pixels belong to the handle that is given up here.
      if (!instance->config.leakFrames) {
        if (ppix->Dispose(frame) == kPrSuiteErrorNone) {
          ++disposed;
        } else {
          ++disposeErrors;
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    RecordLocked("PushVideo");
    gReport.pushes.push_back(record);
    gReport.badFrames += bad;
    gReport.patternMismatches += mismatches;
    gReport.framesDisposed += disposed;
    gReport.disposeErrors += disposeErrors;
    // Pushes in other modes, such as a still while paused, must not release a lockstep wait. The
    // maximum keeps an earlier time from setting it back.
    if (record.mode == tmPlayMode_Playing) gLatestPushTime = std::max(gLatestPushTime, record.time);
  }
  gPushed.notify_all();
  return tmResult_Success;
}

tmResult StartPushAudio(const tmStdParms*, const tmInstance*, PrTime, float, PrTime, PrTime,
                        int32_t, prBool, uint32_t* samplesPerFrame) {
  std::lock_guard<std::mutex> lock(gMutex);
  RecordLocked("StartPushAudio");
  // Tells the host how many sample frames to send in each PushAudio.
  if (samplesPerFrame) *samplesPerFrame = gConfig.samplesPerAudioPush;
  return tmResult_Success;
}

tmResult PushAudio(const tmStdParms*, const tmInstance* inst, const tmPushAudio* push) {
  Instance* instance = Of(inst);
  // Held through the whole check, as it also guards pushedIndex. With pushes of 1024, the second
  // is compared from sample 1024 of the tone.
  std::lock_guard<std::mutex> lock(gMutex);
  RecordLocked("PushAudio");
  if (!instance || !push || !push->inBuffers) return tmResult_Success;
  const HostKit::ToneSource tone(instance->config.toneHz, instance->created.inAudioSampleRate,
                                 kToneAmplitude);
  gReport.audioMismatches += CheckAudio(tone, instance->pushedIndex, push->inBuffers,
                                        push->inChannelCount, push->inSampleFrameCount);
  instance->pushedIndex += push->inSampleFrameCount;
  gReport.audioPushed += push->inSampleFrameCount;
  return tmResult_Success;
}

tmResult StopPushAudio(const tmStdParms*, const tmInstance*) {
  Record("StopPushAudio");
  return tmResult_Success;
}

}  // namespace
}  // namespace TestModule
}  // namespace Glasswing

using namespace Glasswing::TestModule;

extern "C" {

TM_EXPORT tmResult xTransmitEntry(int32_t version, prBool load, PrHostSuites*, tmModule* table) {
  std::lock_guard<std::mutex> lock(gMutex);
  RecordLocked("xTransmitEntry");
  gReport.entryLoadFlag = load;
  gReport.entryInterfaceVersion = version;
  // The environment overrides the configured clock, for hosts run as a child process where
  // configure cannot be called. An unknown value changes nothing. It is applied before the table
  // is filled, so table and Startup agree.
  if (const char* clock = std::getenv("GW_TEST_MODULE_CLOCK")) {
    if (std::strcmp(clock, "none") == 0) gConfig.clock = Clock::None;
    if (std::strcmp(clock, "lockstep") == 0) gConfig.clock = Clock::Lockstep;
    if (std::strcmp(clock, "realtime") == 0) gConfig.clock = Clock::Realtime;
    if (std::strcmp(clock, "silent") == 0) gConfig.clock = Clock::Silent;
  }
  // An unload call is recorded but leaves the table untouched.
  if (!load || !table) return tmResult_Success;
  const bool clock = gConfig.clock != Clock::None;
  table->Startup = Startup;
  table->Shutdown = Shutdown;
  table->NeedsReset = NeedsReset;
  table->CreateInstance = CreateInstance;
  table->DisposeInstance = DisposeInstance;
  table->QueryAudioMode = QueryAudioMode;
  table->QueryVideoMode = QueryVideoMode;
  table->ActivateDeactivate = ActivateDeactivate;
  table->StartPlaybackClock = clock ? StartPlaybackClock : nullptr;
  table->StopPlaybackClock = clock ? StopPlaybackClock : nullptr;
  table->PushVideo = PushVideo;
  table->StartPushAudio = StartPushAudio;
  table->PushAudio = PushAudio;
  table->StopPushAudio = StopPushAudio;
  return tmResult_Success;
}

// Null restores the defaults. Call it before the module's next life begins: living instances keep
// their own copy of the configuration, while their callbacks would write into the fresh report.
TM_EXPORT void gw_test_module_configure(const Config* config) {
  std::lock_guard<std::mutex> lock(gMutex);
  gConfig = config ? *config : Config{};
  gReport = Report{};
  // Otherwise a push from the previous life could release the next lockstep wait too early.
  gLatestPushTime = -1;
}

// Points at the live report and takes no lock, so read it when no callback or clock thread can be
// writing.
TM_EXPORT const Report* gw_test_module_report() { return &gReport; }

}  // extern "C"
