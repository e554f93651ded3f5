// The transmit instance's encoded output: every access unit of its pipeline, on the encoder's
// output thread, becomes one frame group with parity on the hub's pacer (MediaOutput).
#include <chrono>

#include "encode/FrameJitter.h"
#include "foundation/PtsClock.h"
#include "transmit/MediaOutput.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {

namespace {

// How long an encoder asked to compress hard after a wire overrun keeps doing so.
constexpr int kOverrunCompressionFrames = 30;

unsigned long long SteadyMicros() {
  return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
}

}  // namespace

void TransmitInstance::HandleEncodedOutput(const uint8_t* data, size_t size, bool keyframe,
                                           uint64_t pts) {
  if (LatencyDiagnostics::Enabled()) {
    GW_LOG_INFO(TransmitLog(),
                "[screen-host] stage=encoded instance=%p pts=%u host_us=%llu bytes=%zu",
                static_cast<const void*>(this), static_cast<uint32_t>(pts), SteadyMicros(), size);
  }
  if (gpuBench_) {
    RecordBenchOutput(pts, size);
  }
  FrameJitter::Record(FrameJitter::Stage::Encode,
                      FrameJitter::MsSincePts(static_cast<uint32_t>(pts)));
  // The stall watchdog's "last output": the encoder is alive.
  watchdog_.NoteOutput(NowNs());

  HubMediaRoute route(Hub());
  const VideoSendResult sent = SendEncodedFrame(route, ChainKey(), data, size, keyframe, pts);
  if (sent.outcome == VideoSendResult::Outcome::Overrun) {
    HandleWireOverrun(size, sent.plan.dataFragments);
  }
}

void TransmitInstance::HandleWireOverrun(size_t size, size_t dataFragments) {
  // Only the shared pipeline lock, to copy the pointer: this runs on the encoder's output thread.
  int gopSize = 0;
  if (std::shared_ptr<EncoderPipeline> pipeline = Pipeline()) {
    pipeline->TriggerEmergencyCompression(kOverrunCompressionFrames);
    gopSize = pipeline->GopSize();
    if (gopSize > 1) {
      pipeline->RequestKeyframe();
    }
  }
  GW_LOG_FAULT(TransmitLog(),
               "wire overrun: encoded %zu B → %zu frags > max %u (gopSize=%d) — triggered "
               "emergency compression for %d frames",
               size, dataFragments, static_cast<unsigned>(kMaxVideoDataFragments), gopSize,
               kOverrunCompressionFrames);
}

}  // namespace Glasswing
