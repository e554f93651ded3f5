/* "MediaCore Sequence Info Suite" version 6: facts about a sequence (timeline). Plain C. */
#ifndef GW_PREMIERE_SDK_SEQUENCEINFOSUITE_H
#define GW_PREMIERE_SDK_SEQUENCEINFOSUITE_H

#include "premiere_sdk/PrSdkTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kPrSequenceInfoSuiteName "MediaCore Sequence Info Suite"
#define kPrSequenceInfoSuiteVersion 6

typedef struct PrSequenceInfoSuite {
  /* The sequence's frame duration in ticks. */
  prSuiteError (*GetFrameRate)(PrTimelineID inTimelineID, PrTime* outTicksPerFrame);
  /* The sequence time, in ticks, that its timecode counts from (its start timecode). */
  prSuiteError (*GetZeroPoint)(PrTimelineID inTimelineID, PrTime* outZeroPointTicks);
  /* Non-zero when the sequence shows drop-frame timecode. */
  prSuiteError (*GetTimecodeDropFrame)(PrTimelineID inTimelineID, prBool* outDropFrame);
} PrSequenceInfoSuite;

#ifdef __cplusplus
}
#endif

#endif
