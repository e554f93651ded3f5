/* "Premiere Playmod Audio Suite" version 4: audio pulled from the host while a plug-in drives the
 * playback clock. Plain C. */
#ifndef GW_PREMIERE_SDK_PLAYMODAUDIOSUITE_H
#define GW_PREMIERE_SDK_PLAYMODAUDIOSUITE_H

#include <stdint.h>

#include "premiere_sdk/PrSdkTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kPrPlaymodAudioSuiteName "Premiere Playmod Audio Suite"
#define kPrPlaymodAudioSuiteVersion 4

typedef struct PrPlaymodAudioSuite {
  /* Fills the next inSampleFrameCount samples of play inPlayID (tmInstance.inPlayID) into
   * ioBuffers, one float buffer per channel of the play's stream (two for stereo), and advances
   * the play's audio position by that much. inFlags: 0. A negative result means no audio was
   * delivered. */
  prSuiteError (*GetNextAudioBuffer)(int32_t inPlayID, int32_t inFlags, float** ioBuffers,
                                     uint32_t inSampleFrameCount);
} PrPlaymodAudioSuite;

#ifdef __cplusplus
}
#endif

#endif
