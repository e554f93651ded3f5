/* The host's transmit (video output) plug-in interface: the entry point a transmit module exports,
 * the table of 19 callbacks it fills, and the records passed through them. Plain C.
 *
 * Life of a module, as the host drives it:
 *   dlopen -> xTransmitEntry(version, 1, suites, &module) -> Startup
 *   -> { QueryVideoMode / QueryAudioMode, CreateInstance, ActivateDeactivate,
 *        StartPlaybackClock, StartPushAudio, PushVideo / PushAudio ..., StopPushAudio,
 *        StopPlaybackClock, DisposeInstance }*  -> Shutdown -> dlclose
 *
 * Layout choices of this declaration (the fields a plug-in reads or fills are the contract; the
 * order and names of the others are ours and documented at each record):
 * - tmPluginInfo: two host fields, five flags, the UTF-16 display name, five option fields.
 * - tmVideoMode: four size fields, the field type, the pixel format, the latency.
 * - every record is naturally aligned; no packing pragmas.
 */
#ifndef GW_PREMIERE_SDK_TRANSMITSDK_H
#define GW_PREMIERE_SDK_TRANSMITSDK_H

#include <stddef.h>
#include <stdint.h>

#include "premiere_sdk/PrSdkTypes.h"
#include "premiere_sdk/SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version the host passes to xTransmitEntry and in tmStdParms. */
#define kTmInterfaceVersion 4

/* Result of a transmit callback: 0 success. */
typedef int32_t tmResult;
enum {
  tmResult_Success = 0,
  /* The request cannot be met: no mode at that index, or no instance could be created. */
  tmResult_ErrorUnsupported = -4
};

/* Play modes of tmPlaybackClock and tmPushVideo. */
typedef int32_t tmPlayMode;
enum { tmPlayMode_Stopped = 0, tmPlayMode_Playing = 1, tmPlayMode_Scrubbing = 2 };

/* Why the host activates or deactivates an instance (ActivateDeactivate). Informational. */
typedef int32_t PrActivationEvent;
enum {
  PrActivationEvent_Unspecified = 0,
  PrActivationEvent_PlayerActivated = 1,
  PrActivationEvent_PlayerDeactivated = 2
};

/* ---- The route from the standard parameters to the suite broker ----
 *
 *   tmStdParms.inHostSuites -> PrHostSuites.utilityFuncs -> PrUtilityFuncs.getSPBasicSuite()
 */
typedef struct PrUtilityFuncs {
  /* The host's suite broker; valid for the life of the module. */
  SPBasicSuite* (*getSPBasicSuite)(void);
} PrUtilityFuncs;

typedef struct PrHostSuites {
  int32_t interfaceVersion;
  PrUtilityFuncs* utilityFuncs;
} PrHostSuites;

typedef struct tmStdParms {
  int32_t inInterfaceVersion;
  PrHostSuites* inHostSuites;
} tmStdParms;

/* ---- Records ---- */

#define kTmDisplayNameLength 256

/* Filled by Startup. The host sets the two in-fields before the call; the plug-in leaves them. */
typedef struct tmPluginInfo {
  int32_t inHostInterfaceVersion;
  int32_t inHostReserved;
  /* Five flags. */
  prBool outAudioAvailable;
  prBool outAudioDefaultEnabled;
  prBool outClockAvailable; /* the plug-in can drive the host's playback clock */
  prBool outVideoAvailable;
  prBool outVideoDefaultEnabled;
  /* UTF-16, zero-terminated: the name in the host's output menu. */
  uint16_t outDisplayName[kTmDisplayNameLength];
  /* Five option fields, in this order. */
  prBool outHideInUI;           /* non-zero: not listed in the host's menus */
  prBool outHasSetup;           /* SetupDialog opens a window */
  int32_t outInterfaceVersion;  /* the transmit interface version the plug-in was built for */
  prBool outStreamingAvailable; /* the streaming callbacks (slots 16 to 19) answer */
  prBool outStreamingDefaultEnabled;
} tmPluginInfo;

/* One transmit instance: what the host tells the plug-in about the sequence it plays, plus the
 * plug-in's own pointer. */
typedef struct tmInstance {
  PrTimelineID inTimelineID;
  int32_t inPlayID; /* identifies the host's audio stream of this play */
  int32_t inAudioChannelCount;
  float inAudioSampleRate;
  int32_t inVideoWidth;
  int32_t inVideoHeight;
  PrTime inVideoFrameDuration; /* ticks per frame at kPrDefaultTicksPerSecond */
  void* ioPrivateInstanceData; /* the plug-in's; null until it stores something */
} tmInstance;

#define kTmMaxAudioChannels 16

typedef struct tmAudioMode {
  float outAudioSampleRate;
  int32_t outIntegerSampleRate; /* the same rate as a whole number */
  int32_t outChannelCount;
  PrAudioChannelLabel outChannelLabels[kTmMaxAudioChannels];
  PrTime outLatency; /* ticks the host should play audio ahead of the picture */
} tmAudioMode;

typedef struct tmVideoMode {
  /* 0 in any of the four: as the sequence has it. */
  int32_t outWidth;
  int32_t outHeight;
  int32_t outPixelAspectNum;
  int32_t outPixelAspectDen;
  int32_t outFieldType;         /* the plug-in writes 4: frames as the host renders them */
  PrPixelFormat outPixelFormat; /* the format the host is asked to deliver */
  PrTime outLatency;            /* ticks */
} tmVideoMode;

/* Called by the plug-in while it drives the clock: inTicks is the host time elapsed since the
 * previous call (the first call: since the clock started). */
typedef void (*tmClockCallback)(void* inContext, PrTime inTicks);

typedef struct tmPlaybackClock {
  tmClockCallback inClockCallback;
  void* inCallbackContext;
  tmPlayMode inPlayMode;
} tmPlaybackClock;

/* One entry of a video push: the frame and room for the host's own per-frame data. */
typedef struct tmPushedFrame {
  PPixHand inFrame;
  uint64_t inReserved;
} tmPushedFrame;

#ifdef __cplusplus
static_assert(sizeof(tmPushedFrame) == 16, "a pushed-frame entry is 16 bytes");
#else
_Static_assert(sizeof(tmPushedFrame) == 16, "a pushed-frame entry is 16 bytes");
#endif

typedef struct tmPushVideo {
  PrTime inTime; /* sequence time of the frame; negative: an immediate frame
                  * with no time */
  tmPlayMode inPlayMode;
  tmPushedFrame* inFrames; /* the plug-in disposes every handle through the PPix suite */
  uint64_t inFrameCount;
} tmPushVideo;

typedef struct tmPushAudio {
  float** inBuffers; /* one buffer per channel, inSampleFrameCount floats each */
  uint32_t inSampleFrameCount;
  uint32_t inChannelCount;
} tmPushAudio;

/* ---- The module table: 19 callbacks in slot order ---- */

typedef struct tmModule {
  /* 1 */ tmResult (*Startup)(tmStdParms* ioStdParms, tmPluginInfo* outPluginInfo);
  /* 2 */ tmResult (*Shutdown)(tmStdParms* ioStdParms);
  /* 3: inParentWindow is the host's window (an NSWindow* on macOS). */
  /* 3 */ tmResult (*SetupDialog)(tmStdParms* ioStdParms, void* inParentWindow);
  /* 4 */ tmResult (*NeedsReset)(const tmStdParms* inStdParms, prBool* outResetModule);
  /* 5 */ tmResult (*CreateInstance)(const tmStdParms* inStdParms, tmInstance* ioInstance);
  /* 6 */ tmResult (*DisposeInstance)(const tmStdParms* inStdParms, tmInstance* ioInstance);
  /* 7 */ tmResult (*QueryAudioMode)(const tmStdParms* inStdParms, const tmInstance* inInstance,
                                     int32_t inQueryIterationIndex, tmAudioMode* outAudioMode);
  /* 8 */ tmResult (*QueryVideoMode)(const tmStdParms* inStdParms, const tmInstance* inInstance,
                                     int32_t inQueryIterationIndex, tmVideoMode* outVideoMode);
  /* 9 */ tmResult (*ActivateDeactivate)(const tmStdParms* inStdParms, const tmInstance* inInstance,
                                         PrActivationEvent inActivationEvent, prBool inAudioActive,
                                         prBool inVideoActive);
  /* 10 */ tmResult (*StartPlaybackClock)(const tmStdParms* inStdParms,
                                          const tmInstance* inInstance,
                                          const tmPlaybackClock* inClock);
  /* 11 */ tmResult (*StopPlaybackClock)(const tmStdParms* inStdParms,
                                         const tmInstance* inInstance);
  /* 12 */ tmResult (*PushVideo)(const tmStdParms* inStdParms, const tmInstance* inInstance,
                                 const tmPushVideo* inPushVideo);
  /* 13: times in ticks; *outAudioSamplesPerFrame is how many sample frames each PushAudio should
   * carry. */
  /* 13 */ tmResult (*StartPushAudio)(const tmStdParms* inStdParms, const tmInstance* inInstance,
                                      PrTime inStartTime, float inSpeed, PrTime inInPoint,
                                      PrTime inOutPoint, int32_t inLooping, prBool inScrubbing,
                                      uint32_t* outAudioSamplesPerFrame);
  /* 14 */ tmResult (*PushAudio)(const tmStdParms* inStdParms, const tmInstance* inInstance,
                                 const tmPushAudio* inPushAudio);
  /* 15 */ tmResult (*StopPushAudio)(const tmStdParms* inStdParms, const tmInstance* inInstance);
  /* 16 */ tmResult (*SetStreamingCallback)(const tmStdParms* inStdParms, void* inContext,
                                            void (*inCallback)(void* inContext));
  /* 17 */ tmResult (*EnableStreaming)(const tmStdParms* inStdParms, prBool inEnable);
  /* 18 */ tmResult (*IsStreamingEnabled)(const tmStdParms* inStdParms, prBool* outEnabled);
  /* 19 */ tmResult (*IsStreamingActive)(const tmStdParms* inStdParms, prBool* outActive);
} tmModule;

#define kTmModuleCallbackCount 19

/* ---- The entry point ----
 *
 * Exported by the module with C linkage under this name. With a non-zero inLoadModule it fills
 * *outModule; it returns tmResult_Success. */
#define kTmEntryPointName "xTransmitEntry"

typedef tmResult (*tmEntryFunc)(int32_t inInterfaceVersion, prBool inLoadModule,
                                PrHostSuites* inHostSuites, tmModule* outModule);

#if defined(__GNUC__) || defined(__clang__)
#define TM_EXPORT __attribute__((visibility("default")))
#else
#define TM_EXPORT
#endif

TM_EXPORT tmResult xTransmitEntry(int32_t inInterfaceVersion, prBool inLoadModule,
                                  PrHostSuites* inHostSuites, tmModule* outModule);

#ifdef __cplusplus
}
#endif

#endif
