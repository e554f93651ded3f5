/* "Premiere Time Suite" version 1: the host's time base. Plain C. */
#ifndef GW_PREMIERE_SDK_TIMESUITE_H
#define GW_PREMIERE_SDK_TIMESUITE_H

#include "premiere_sdk/PrSdkTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kPrTimeSuiteName "Premiere Time Suite"
#define kPrTimeSuiteVersion 1

typedef struct PrTimeSuite {
  /* Ticks per second of every PrTime the host hands out (kPrDefaultTicksPerSecond). */
  prSuiteError (*GetTicksPerSecond)(PrTime* outTicksPerSecond);
} PrTimeSuite;

#ifdef __cplusplus
}
#endif

#endif
