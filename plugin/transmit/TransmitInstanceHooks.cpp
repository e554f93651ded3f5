// Where the transmit instance meets the control layer built on top of its frame path (the phone's
// settings and the stream announcements). What is here is what the frame path and the cached frame
// need of it; each function says what its full handling adds. Encoded output, audio and the
// playback clock are TransmitInstanceOutput.cpp and TransmitInstanceAudio.cpp.
#include "net/ControlProtocol.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {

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
