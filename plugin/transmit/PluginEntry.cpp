/*
 * Translates the host's plug-in callbacks into calls on C++ objects and reports the outcome as a
 * result code. TransmitEntry fills the host's table; from then on CreateInstance puts a
 * heap-allocated TransmitInstance into ioPrivateInstanceData, the later callbacks fetch it back
 * through Stored, and DisposeInstance empties the slot and deletes the object. A playback or push
 * callback that finds the slot empty does nothing and still succeeds. Work that could throw runs
 * inside Guarded, while the callbacks with fixed answers return directly.
 */
#include "transmit/PluginEntry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "encode/OutputLatency.h"
#include "foundation/BuildVersion.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "transmit/EntryServices.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"

namespace Glasswing {
namespace PluginEntry {
namespace {

// The StartPushAudio log line spells this number out as text, so a change here needs the same
// change there.
constexpr uint32_t kSamplesPerAudioPush = 1024;
// Reported when there is no instance, or when its sample rate is zero or negative.
constexpr float kFallbackSampleRate = 48000.0f;
constexpr int32_t kFieldTypeAsRendered = 4;

// The handle is looked up on the first call and kept for the life of the process.
const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("main");
  return handle;
}

// Not owned; null selects the default services.
std::atomic<IEntryServices*> gServices{nullptr};

// The pointer is loaded once, so the null test and the returned reference concern the same object
// even if SetServices runs in between.
IEntryServices& Services() {
  IEntryServices* s = gServices.load();
  return s != nullptr ? *s : IEntryServices::Default();
}

// The slot is a void pointer, so this cast is right only while CreateInstance remains its one
// writer and stores exactly a TransmitInstance pointer. Null comes back for a null instance as
// well as for an empty slot.
TransmitInstance* Stored(const tmInstance* instance) {
  return instance != nullptr ? static_cast<TransmitInstance*>(instance->ioPrivateInstanceData)
                             : nullptr;
}

// Follows the chain from the parameters to the host suites, the utility functions and the getter,
// giving null as soon as one link is absent. CreateInstance hands that null on to the constructor.
SPBasicSuite* BasicSuite(const tmStdParms* stdParms) {
  if (stdParms == nullptr || stdParms->inHostSuites == nullptr) return nullptr;
  const PrUtilityFuncs* utility = stdParms->inHostSuites->utilityFuncs;
  if (utility == nullptr || utility->getSPBasicSuite == nullptr) return nullptr;
  return utility->getSPBasicSuite();
}

// The boundary of every callback: what the work throws is logged and reported to the host as an
// error, never passed on.
template <typename Work>
tmResult Guarded(const char* callback, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    GW_LOG_ERROR(Log(), "%{public}s: exception \"%{public}s\" — reported to the host as an error",
                 callback, e.what());
  } catch (...) {
    GW_LOG_ERROR(Log(), "%{public}s: unknown exception — reported to the host as an error",
                 callback);
  }
  // Reached only after one of the handlers above has logged; normal work has already returned its
  // own result.
  return tmResult_ErrorUnsupported;
}

// ---- The 19 callbacks, in slot order ----

tmResult Startup(tmStdParms* /*stdParms*/, tmPluginInfo* info) {
  return Guarded("Startup", [&] {
    GW_LOG_INFO(Log(), "Tidescope plugin v%{public}s starting up", kBuildVersion);
    // The store path and the update checker come before the capability record, so if either call
    // throws, the host gets an error and `info` stays untouched.
    OutputLatency::Shared().SetStorePath(Paths::AppSupportDir() / "output-latency.txt");
    Services().StartUpdateChecker(Paths::AppSupportDir() / "update-check.txt", Paths::UpdatesDir());
    if (info != nullptr) {
      info->outAudioAvailable = 1;
      info->outAudioDefaultEnabled = 1;
      info->outClockAvailable = 1;
      info->outVideoAvailable = 1;
      info->outVideoDefaultEnabled = 1;
      // The check counts 16-bit units and the copy counts bytes: nine letters and the zero make 10
      // units, hence 20 bytes. A longer name that would overrun the host's array fails to compile.
      static_assert(sizeof(kDisplayName) / sizeof(kDisplayName[0]) <= kTmDisplayNameLength);
      std::memcpy(info->outDisplayName, kDisplayName, sizeof(kDisplayName));  // with its zero
      info->outHideInUI = 0;
      info->outHasSetup = 1;
      info->outInterfaceVersion = 4;
      info->outStreamingAvailable = 1;
      info->outStreamingDefaultEnabled = 1;
    }
    // Networking waits for the first instance.
    return tmResult_Success;
  });
}

tmResult Shutdown(tmStdParms* /*stdParms*/) {
  return Guarded("Shutdown", [&] {
    // The hub goes first because its phone readers can bring in update requests; they are joined
    // before the update checker is stopped.
    SharedTransport::Instance().Shutdown();
    Services().StopUpdateChecker();
    return tmResult_Success;
  });
}

tmResult SetupDialog(tmStdParms* /*stdParms*/, void* parentWindow) {
  return Guarded("SetupDialog", [&] {
    Services().OpenSetupDialog(parentWindow);
    return tmResult_Success;
  });
}

// A reset is never asked for. Nothing here can throw, so Guarded is not needed.
tmResult NeedsReset(const tmStdParms* /*stdParms*/, prBool* outReset) {
  if (outReset != nullptr) *outReset = 0;
  return tmResult_Success;
}

tmResult CreateInstance(const tmStdParms* stdParms, tmInstance* instance) {
  return Guarded("CreateInstance", [&] {
    if (instance == nullptr) return tmResult_ErrorUnsupported;
    // Cleared before anything can fail, so every error path leaves null in the slot and later
    // callbacks for this instance become no-ops.
    instance->ioPrivateInstanceData = nullptr;
    TransmitInstance::Options options;
    options.encoderFactory = Services().EncoderFactory();
    // QueryVideoMode reports the result of this same function, which keeps the instance and the
    // host on one pixel format.
    options.transmitPixelFormat = ExperimentalTransmitPixelFormat();
    // The constructor attaches the instance to the hub, which starts on the first one.
    auto created = std::make_unique<TransmitInstance>(BasicSuite(stdParms), options);
    if (!created->Pipeline()) {
      // No encoder could be made: nothing stays behind.
      created.reset();
      return tmResult_ErrorUnsupported;
    }
    // A negative channel count becomes 0 before the cast; cast directly, -1 would turn into
    // 4294967295 channels.
    created->SetAudioFormat(
        instance->inAudioSampleRate,
        static_cast<uint32_t>(instance->inAudioChannelCount > 0 ? instance->inAudioChannelCount
                                                                : 0));
    created->SetVideoFrameRate(instance->inVideoFrameDuration);
    created->SetTimelineId(instance->inTimelineID);
    // Both query callbacks read this latency back through FrozenOutputLatency once the instance is
    // stored, so audio and video are given their value from one source.
    created->FreezeOutputLatency(instance->inVideoWidth, instance->inVideoHeight);
    // The instance is started at creation, without waiting for ActivateDeactivate.
    created->Start();
    // Ownership moves into the host's slot only after the whole setup has succeeded. If a call
    // above throws, the unique_ptr destroys the instance and the slot is still null.
    instance->ioPrivateInstanceData = created.release();
    return tmResult_Success;
  });
}

tmResult DisposeInstance(const tmStdParms* /*stdParms*/, tmInstance* instance) {
  return Guarded("DisposeInstance", [&] {
    // An empty slot counts as success, which covers a repeated dispose and one that follows a
    // failed create.
    TransmitInstance* stored = Stored(instance);
    if (stored == nullptr) return tmResult_Success;
    // Emptied before the delete, so a later callback finds null and not a pointer to freed memory.
    instance->ioPrivateInstanceData = nullptr;
    // The destructor leaves the hub before anything else.
    delete stored;
    return tmResult_Success;
  });
}

tmResult QueryAudioMode(const tmStdParms* /*stdParms*/, const tmInstance* instance, int32_t index,
                        tmAudioMode* mode) {
  return Guarded("QueryAudioMode", [&] {
    // One mode is offered, at index 0; index 1 or -1 gets the error and leaves `mode` unwritten.
    if (index != 0 || mode == nullptr) return tmResult_ErrorUnsupported;
    float rate = kFallbackSampleRate;
    PrTime latency = 0;
    if (instance != nullptr) {
      if (instance->inAudioSampleRate > 0) rate = instance->inAudioSampleRate;
      const TransmitInstance* stored = Stored(instance);
      // A live instance answers with its frozen value. Before one exists the latency is worked out
      // from the size and frame duration the host gives, and with no host record at all it stays
      // 0.
      latency = stored != nullptr ? stored->FrozenOutputLatency()
                                  : TransmitInstance::ResolveOutputLatency(
                                        instance->inVideoWidth, instance->inVideoHeight,
                                        instance->inVideoFrameDuration, kTicksPerSecond)
                                        .latencyTicks;
    }
    mode->outAudioSampleRate = rate;
    // The cast cuts off any fraction: 48000.0 gives 48000, 47952.05 gives 47952.
    mode->outIntegerSampleRate = static_cast<int32_t>(rate);
    // Stereo is reported whatever channel count the instance carries.
    mode->outChannelCount = 2;
    mode->outChannelLabels[0] = kPrAudioChannelLabelFrontLeft;
    mode->outChannelLabels[1] = kPrAudioChannelLabelFrontRight;
    mode->outLatency = latency;
    GW_LOG_INFO(Log(), "QueryAudioMode: idx=%d rate=%.0f ch=2", index, static_cast<double>(rate));
    return tmResult_Success;
  });
}

tmResult QueryVideoMode(const tmStdParms* /*stdParms*/, const tmInstance* instance, int32_t index,
                        tmVideoMode* mode) {
  return Guarded("QueryVideoMode", [&] {
    if (index != 0 || mode == nullptr) return tmResult_ErrorUnsupported;
    // Size and pixel aspect are reported as 0 even when the instance has a size; that size is used
    // below for the latency alone.
    mode->outWidth = 0;
    mode->outHeight = 0;
    mode->outPixelAspectNum = 0;
    mode->outPixelAspectDen = 0;
    mode->outFieldType = kFieldTypeAsRendered;
    mode->outPixelFormat = ExperimentalTransmitPixelFormat();
    GW_LOG_INFO(Log(), "[gpu-probe] QueryVideoMode requested=0x%08x strict_gpu=%d",
                mode->outPixelFormat, IsGpuTransmitFormat(mode->outPixelFormat) ? 1 : 0);
    // Same three-way choice as in QueryAudioMode; keep the two in step, or sound and picture would
    // be given different latencies.
    const TransmitInstance* stored = Stored(instance);
    if (stored != nullptr) {
      mode->outLatency = stored->FrozenOutputLatency();
    } else if (instance != nullptr) {
      mode->outLatency =
          TransmitInstance::ResolveOutputLatency(instance->inVideoWidth, instance->inVideoHeight,
                                                 instance->inVideoFrameDuration, kTicksPerSecond)
              .latencyTicks;
    } else {
      mode->outLatency = 0;
    }
    return tmResult_Success;
  });
}

tmResult ActivateDeactivate(const tmStdParms* /*stdParms*/, const tmInstance* instance,
                            PrActivationEvent /*event*/, prBool audioActive, prBool videoActive) {
  return Guarded("ActivateDeactivate", [&] {
    TransmitInstance* stored = Stored(instance);
    if (stored == nullptr) return tmResult_Success;
    // One active medium is enough: audio 0 with video 1 starts, and only 0 with 0 stops. The
    // activation event itself plays no part.
    const bool start = audioActive != 0 || videoActive != 0;
    GW_LOG_INFO(Log(), "ActivateDeactivate: audio=%d video=%d → %s", audioActive, videoActive,
                start ? "Start" : "Stop");
    if (start) {
      stored->Start();
    } else {
      stored->Stop();
    }
    return tmResult_Success;
  });
}

tmResult StartPlaybackClock(const tmStdParms* /*stdParms*/, const tmInstance* instance,
                            const tmPlaybackClock* clock) {
  return Guarded("StartPlaybackClock", [&] {
    // A non-null result from Stored also proves `instance` non-null, so reading inPlayID needs no
    // test of its own.
    if (TransmitInstance* stored = Stored(instance))
      stored->OnStartPlayback(clock, instance->inPlayID);
    return tmResult_Success;
  });
}

tmResult StopPlaybackClock(const tmStdParms* /*stdParms*/, const tmInstance* instance) {
  return Guarded("StopPlaybackClock", [&] {
    if (TransmitInstance* stored = Stored(instance)) stored->OnStopPlayback();
    return tmResult_Success;
  });
}

tmResult PushVideo(const tmStdParms* /*stdParms*/, const tmInstance* instance,
                   const tmPushVideo* push) {
  return Guarded("PushVideo", [&] {
    // The record is handed on as received; this layer reads none of its fields.
    if (TransmitInstance* stored = Stored(instance)) stored->PushVideo(push);
    return tmResult_Success;
  });
}

tmResult StartPushAudio(const tmStdParms* /*stdParms*/, const tmInstance* instance,
                        PrTime /*startTime*/, float /*speed*/, PrTime /*inPoint*/,
                        PrTime /*outPoint*/, int32_t /*looping*/, prBool scrubbing,
                        uint32_t* samplesPerFrame) {
  return Guarded("StartPushAudio", [&] {
    // Written before the instance is looked up, so the host gets its block size even when nothing
    // is stored.
    if (samplesPerFrame != nullptr) *samplesPerFrame = kSamplesPerAudioPush;
    GW_LOG_INFO(Log(), "StartPushAudio: samplesPerFrame=1024 scrubbing=%d", scrubbing);
    // Of the playback parameters only the scrubbing flag travels on; start time, speed, range and
    // looping are ignored.
    if (TransmitInstance* stored = Stored(instance))
      stored->SetAudioPushActive(true, scrubbing != 0);
    return tmResult_Success;
  });
}

tmResult PushAudio(const tmStdParms* /*stdParms*/, const tmInstance* instance,
                   const tmPushAudio* push) {
  return Guarded("PushAudio", [&] {
    if (TransmitInstance* stored = Stored(instance)) stored->PushAudio(push);
    return tmResult_Success;
  });
}

tmResult StopPushAudio(const tmStdParms* /*stdParms*/, const tmInstance* instance) {
  return Guarded("StopPushAudio", [&] {
    GW_LOG_INFO(Log(), "StopPushAudio");
    if (TransmitInstance* stored = Stored(instance)) stored->SetAudioPushActive(false, false);
    return tmResult_Success;
  });
}

// The callback and its context are not kept, so this layer never calls the host back through them.
tmResult SetStreamingCallback(const tmStdParms* /*stdParms*/, void* /*context*/,
                              void (* /*callback*/)(void*)) {
  return tmResult_Success;
}

// The request is accepted but not remembered: IsStreamingEnabled answers 1 even after a disable.
tmResult EnableStreaming(const tmStdParms* /*stdParms*/, prBool /*enable*/) {
  return tmResult_Success;
}

tmResult IsStreamingEnabled(const tmStdParms* /*stdParms*/, prBool* outEnabled) {
  if (outEnabled != nullptr) *outEnabled = 1;
  return tmResult_Success;
}

// A fixed answer, independent of whether an instance exists or is running.
tmResult IsStreamingActive(const tmStdParms* /*stdParms*/, prBool* outActive) {
  if (outActive != nullptr) *outActive = 1;
  return tmResult_Success;
}

}  // namespace

tmResult TransmitEntry(int32_t /*interfaceVersion*/, prBool loadModule, PrHostSuites* /*suites*/,
                       tmModule* table) {
  // A call with load flag 0 succeeds without touching the table and tears nothing down; that work
  // belongs to Shutdown.
  if (loadModule == 0 || table == nullptr) return tmResult_Success;
  table->Startup = Startup;
  table->Shutdown = Shutdown;
  table->SetupDialog = SetupDialog;
  table->NeedsReset = NeedsReset;
  table->CreateInstance = CreateInstance;
  table->DisposeInstance = DisposeInstance;
  table->QueryAudioMode = QueryAudioMode;
  table->QueryVideoMode = QueryVideoMode;
  table->ActivateDeactivate = ActivateDeactivate;
  table->StartPlaybackClock = StartPlaybackClock;
  table->StopPlaybackClock = StopPlaybackClock;
  table->PushVideo = PushVideo;
  table->StartPushAudio = StartPushAudio;
  table->PushAudio = PushAudio;
  table->StopPushAudio = StopPushAudio;
  table->SetStreamingCallback = SetStreamingCallback;
  table->EnableStreaming = EnableStreaming;
  table->IsStreamingEnabled = IsStreamingEnabled;
  table->IsStreamingActive = IsStreamingActive;
  return tmResult_Success;
}

void SetServices(IEntryServices* services) { gServices.store(services); }

// The comparison is exact and case-sensitive: "16f" selects the 16-bit format, while "16F" or "16f
// " falls through to 8-bit BGRA.
PrPixelFormat TransmitPixelFormatFor(const char* value) {
  if (value != nullptr && std::strcmp(value, "16f") == 0) return kPrPixelFormatGpuBgra16f;
  if (value != nullptr && std::strcmp(value, "32f") == 0) return kPrPixelFormatGpuBgra32f;
  return kPrPixelFormatBgra8;
}

PrPixelFormat ExperimentalTransmitPixelFormat() {
  // The static is initialised once, even with several threads calling, so changing the environment
  // variable later has no effect.
  static const PrPixelFormat format = TransmitPixelFormatFor(std::getenv("GW_GPU_TRANSMIT"));
  return format;
}

bool IsGpuTransmitFormat(PrPixelFormat format) {
  // Clearing bit 29 (mask 0x20000000) maps both GPU formats onto the 32-bit one, so a single
  // comparison covers the pair.
  return (format & ~(uint32_t{1} << 29)) == kPrPixelFormatGpuBgra32f;
}

}  // namespace PluginEntry
}  // namespace Glasswing
