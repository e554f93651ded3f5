// Where the transmit instance meets the layers built on top of its frame path: the encoded-output
// path (fragmenting access units onto the pacer, audio, the playback clock) and the control layer
// (the phone's settings and the stream announcements). What is here is what the frame path and
// the cached frame need of them; each function says what its full handling adds.
#include "net/ControlProtocol.h"
#include "transmit/MediaOutput.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {

void TransmitInstance::HandleEncodedOutput(const uint8_t* data, size_t size, bool keyframe,
                                           uint64_t pts) {
  // The stall watchdog's "last output": the encoder is alive.
  watchdog_.NoteOutput(NowNs());
  // The unit goes on as one frame group with its parity onto the hub's pacer, under this
  // instance's chain. What the encoded-output path does with the result (an overrun asks the
  // encoder for emergency compression, the timing statistics) is its own.
  HubMediaRoute route(Hub());
  const VideoSendResult result = SendEncodedFrame(route, ChainKey(), data, size, keyframe, pts);
  (void)result;
}

void TransmitInstance::StopPlaybackClockForShutdown() {
  // The playback clock (its thread, and the playing state it reported to the hub) is stopped
  // here by the clock's own code; without a clock there is nothing to stop.
}

void TransmitInstance::SendStreamInfoIfReady() {
  // kStreamInfo for the committed source, de-duplicated against lastStreamInfo_ under
  // announceMutex_; the control layer's. Nothing is sent until it exists.
}

void TransmitInstance::SendEncoderInfoIfChanged() {
  // kEncoderInfo with the pipeline's description, de-duplicated against lastEncoderInfo_; the
  // control layer's. Nothing is sent until it exists.
}

void TransmitInstance::OnControlEvent(uint8_t opcode, const uint8_t* payload, size_t length) {
  // The messages the frame path and the cached frame act on. Every other opcode of the phone (and
  // the acknowledgements of the settings messages but this one) is the control layer's.
  std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  switch (opcode) {
    case FromPhone::RequestIdr:
      GW_LOG_INFO(TransmitLog(), "control: IDR requested by client");
      if (pipeline) {
        pipeline->RequestKeyframe();
      }
      RefreshIfIdle(true);
      break;
    case FromPhone::SetMaxResolution: {
      if (payload != nullptr && length >= 2) {
        const int cap = payload[0] | (payload[1] << 8);
        GW_LOG_DEBUG(TransmitLog(),
                     "[dx] control: SetMaxResolution shortSideCap=%u (was=%d, 0=Auto)",
                     static_cast<unsigned>(cap), maxShortSide_.load());
        maxShortSide_.store(cap);
        Hub().SetClientMaxShortSide(cap);
      }
      const uint8_t ack = opcode;
      Hub().SendControl(ToPhone::kControlAck, &ack, 1);
      break;
    }
    case FromPhone::ReceiverReportV2:
      RefreshIfIdle(false);
      break;
    default:
      break;
  }
}

void TransmitInstance::OnNewClient(bool anyInstanceActive) {
  GW_LOG_INFO(TransmitLog(), "new client — forcing IDR, re-pushing StreamInfo");
  // Nothing queued for the previous phone goes to the new one.
  Hub().GetPacer().ClearQueue();
  if (std::shared_ptr<EncoderPipeline> pipeline = Pipeline()) {
    pipeline->RequestKeyframe();
  }
  ResetSendDedup(true);
  SendStreamInfoIfReady();
  // The control layer sends the host platform, the audio state, the engine list, the manual state
  // and the encoder description here.
  if (!ReplayLastFrameForNewClient(anyInstanceActive)) {
    // The initial-frame nudge of the host (through its control plug-in or a key press) follows
    // here once host transport control exists.
    GW_LOG_INFO(TransmitLog(), "new client nudge (initial frame)");
  }
}

void TransmitInstance::OnSendFailure() {
  GW_LOG_INFO(TransmitLog(), "consecutive UDP failures — forcing IDR");
  if (std::shared_ptr<EncoderPipeline> pipeline = Pipeline()) {
    pipeline->RequestKeyframe();
  }
}

}  // namespace Glasswing
