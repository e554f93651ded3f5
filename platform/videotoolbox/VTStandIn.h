// Controls of the compression-session stand-in that the system does not have: fault injection and
// observation for tests, and the thread bound for benchmarks. Process-wide; every function may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "videotoolbox/CodecBackend.h"
#include "videotoolbox/VideoToolbox.h"

namespace VTStandIn {

// Frames a session holds, accepted and not yet delivered: one being encoded and one waiting. A
// slow encoder then costs a frame or two of latency, never a growing backlog.
inline constexpr int kMaxFramesInFlight = 2;

// The next VTCompressionSessionCreate fails with status (and creates nothing).
void FailNextSessionCreate(OSStatus status);

// Every live session turns invalid, as when the system loses the encoder: new frames are refused
// with kVTInvalidSessionErr. Frames already accepted are still delivered.
void InvalidateLiveSessions();

// The next frame any session finishes comes back with status and no sample buffer. Status 0 stands
// for a frame dropped under the rate limits (reported with kVTEncodeInfo_FrameDropped).
void FailNextCompletion(OSStatus status);

// The encode gate, a slow or hung codec on demand: after HoldEncodes every session's encode thread
// stops before each frame's encode until a permit lets it through (PassEncodes adds that many);
// OpenEncodes lets everything through again. WaitForHeldEncodes: true once that many frames wait
// at the gate.
void HoldEncodes();
void PassEncodes(int frames);
void OpenEncodes();
bool WaitForHeldEncodes(int frames, std::chrono::milliseconds timeout);

// Submits waiting for room in a full session, over all sessions.
int SubmitsWaiting();
// Frames accepted and not yet delivered, over all live sessions.
int FramesInFlight();
// Encode threads of invalidated sessions still inside their codec (a test that hangs a codec lets
// them end before it ends).
int ThreadsLeftBehind();

// How long an encoder may finish no frame while frames wait before its session counts as hung
// (3 s, 30 s in sanitizer builds, unless set).
void SetStallLimit(std::chrono::milliseconds limit);

// Clears the armed faults above, opens the encode gate, restores the stall limit and stops keeping
// submitted pixels.
void ResetFaults();

// Sessions created since the process started (successful creates only).
uint64_t SessionsCreated();
int LiveSessions();

// VTSessionCopyProperty on the most recently created live session; kVTInvalidSessionErr if none.
OSStatus CopyNewestSessionProperty(CFStringRef key, CFTypeRef* valueOut);
// What the most recently created live session asks of its codec (its properties as codec
// settings, with the thread count once it is prepared); false if there is no live session. Lets a
// benchmark open the same codec directly as a baseline.
bool NewestSessionSettings(EncoderSettings* settings);

// Waits until every live session has delivered every frame it accepted.
void WaitUntilIdle();

// The options of the frames accepted by any session, oldest first (the last 4096 are kept), and
// while KeepSubmittedPixels is on, each frame's BGRA pixels as the session got them (rows of
// width x 4 bytes, no padding).
struct SubmittedFrame {
  bool forceKeyFrame = false;
  int baseFrameQp = 0;  // 0 = none
  std::vector<uint8_t> pixels;
};
std::vector<SubmittedFrame> SubmittedFrames();
void ClearSubmittedFrames();
// Off at start and after ResetFaults.
void KeepSubmittedPixels(bool keep);

// The upper bound on codec threads per session (sessions created afterwards). More threads were
// slower on this machine; see kDefaultMaxEncoderThreads.
void SetMaxEncoderThreads(int threads);
int MaxEncoderThreads();

}  // namespace VTStandIn
