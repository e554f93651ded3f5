// Controls of the compression-session stand-in that the system does not have: fault injection and
// observation for tests, and the thread bound for benchmarks. Process-wide; every function may be
// called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "videotoolbox/VideoToolbox.h"

namespace VTStandIn {

// The next VTCompressionSessionCreate fails with status (and creates nothing).
void FailNextSessionCreate(OSStatus status);

// Every live session turns invalid, as when the system loses the encoder: new frames are refused
// with kVTInvalidSessionErr. Frames already accepted are still delivered.
void InvalidateLiveSessions();

// The next frame any session finishes comes back with status and no sample buffer. Status 0 stands
// for a frame dropped under the rate limits (reported with kVTEncodeInfo_FrameDropped).
void FailNextCompletion(OSStatus status);

// Clears the armed faults above.
void ResetFaults();

// Sessions created since the process started (successful creates only).
uint64_t SessionsCreated();
int LiveSessions();

// VTSessionCopyProperty on the most recently created live session; kVTInvalidSessionErr if none.
OSStatus CopyNewestSessionProperty(CFStringRef key, CFTypeRef* valueOut);

// Waits until every live session has delivered every frame it accepted.
void WaitUntilIdle();

// The options of the frames accepted by any session, oldest first (the last 4096 are kept).
struct SubmittedFrame {
  bool forceKeyFrame = false;
  int baseFrameQp = 0;  // 0 = none
};
std::vector<SubmittedFrame> SubmittedFrames();
void ClearSubmittedFrames();

// The upper bound on codec threads per session (sessions created afterwards). More threads were
// slower on this machine; see kDefaultMaxEncoderThreads.
void SetMaxEncoderThreads(int threads);
int MaxEncoderThreads();

}  // namespace VTStandIn
