/* Compiles the declarations as C and reports their layout, so that the C++ side can check that C
 * and C++ agree on every record a host and a plug-in exchange. */
#include <stddef.h>

#include "premiere_sdk/PremiereSdk.h"

_Static_assert(kSPBadParameterError == PR_FOURCC('P', 'a', 'r', 'm'), "Parm");
_Static_assert(kSPSuiteNotFoundError == PR_FOURCC('S', '!', 'F', 'd'), "S!Fd");
_Static_assert(kSPUnimplementedError == PR_FOURCC('!', 'I', 'M', 'P'), "!IMP");

size_t gw_c_layout(int which);

size_t gw_c_layout(int which) {
  switch (which) {
    case 0:
      return sizeof(tmStdParms);
    case 1:
      return sizeof(tmPluginInfo);
    case 2:
      return sizeof(tmInstance);
    case 3:
      return sizeof(tmAudioMode);
    case 4:
      return sizeof(tmVideoMode);
    case 5:
      return sizeof(tmPlaybackClock);
    case 6:
      return sizeof(tmPushVideo);
    case 7:
      return sizeof(tmPushAudio);
    case 8:
      return sizeof(tmModule);
    case 9:
      return offsetof(tmPluginInfo, outDisplayName);
    case 10:
      return offsetof(tmInstance, inVideoFrameDuration);
    case 11:
      return offsetof(tmInstance, ioPrivateInstanceData);
    case 12:
      return offsetof(tmAudioMode, outLatency);
    case 13:
      return offsetof(tmVideoMode, outPixelFormat);
    case 14:
      return offsetof(tmPushVideo, inFrames);
    case 15:
      return sizeof(PrPPixSuite);
    case 16:
      return sizeof(PrGpuDeviceSuite);
    case 17:
      return sizeof(PrGpuDeviceInfo);
    case 18:
      return sizeof(PrSequenceInfoSuite);
    case 19:
      return sizeof(prRect);
    case 20:
      return offsetof(tmPluginInfo, outHideInUI);
    default:
      return 0;
  }
}
