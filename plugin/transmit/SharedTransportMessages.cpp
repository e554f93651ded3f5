// The hub's message handling: what the promoted phone's messages do (update requests, latency,
// screen-sync, transport commands, and everything the instances handle), and the promotion and
// send-failure events.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/PtsClock.h"
#include "net/ControlProtocol.h"
#include "transmit/HubPayloads.h"
#include "transmit/SharedTransport.h"

namespace Glasswing {
namespace {

const OsLog::Handle* const kSharedLog = LogHandle("shared");

uint64_t SteadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t PtsMicros() { return static_cast<uint64_t>(PtsClock::NowMicros()); }

// Half-open range: the base opcode counts as command 0, and base + kTransportCommandCount is
// already outside.
bool IsTransportCommand(uint8_t opcode) {
  return opcode >= FromPhone::TransportCommand &&
         opcode < FromPhone::TransportCommand + FromPhone::kTransportCommandCount;
}

}  // namespace

IHubServices& SharedTransport::Services() const {
  return services_ != nullptr ? *services_ : IHubServices::Process();
}

// Each branch that handles a message returns, so the instances see only what is left over. A
// TestMarker still goes on down the chain when it is shorter than two bytes, diagnostics are off,
// or AnswerScreenSync cannot parse it.
void SharedTransport::OnControl(uint8_t opcode, const uint8_t* data, size_t len) {
  if (opcode == FromPhone::UpdateRequest) {
    OnUpdateRequest();
    return;
  }
  if (opcode == FromPhone::Latency) {
    OnLatencyControl(data, len, PtsMicros());
    return;
  }
  if (opcode == FromPhone::TestMarker && len >= 2 && latencyDiagnostics_() &&
      AnswerScreenSync(data, len)) {
    return;
  }
  if (IsTransportCommand(opcode)) {
    OnTransportCommand(opcode);
    return;
  }
  // The mutex is held through every call, so an OnControlEvent that came back into a method
  // locking it, such as OnSendFailure, would deadlock.
  std::lock_guard<std::mutex> lock(instancesMutex_);
  for (IHubInstance* instance : instances_) instance->OnControlEvent(opcode, data, len);
}

void SharedTransport::OnUpdateRequest() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch()).count();
  // Claims the request by replacing the loaded time. If two readers both load 1000, the first
  // exchange stores its own time and the second fails because 1000 is gone. Refused requests store
  // nothing, so they do not extend the throttle.
  int64_t last = lastUpdateOpenMs_.load();
  // Within the throttle of an accepted request, or another reader took this one: nothing at all.
  if (now - last < kUpdateRequestThrottle.count() ||
      !lastUpdateOpenMs_.compare_exchange_strong(last, now)) {
    return;
  }
  IHubServices& services = Services();
  const IHubServices::UpdateStatus status = services.GetUpdateStatus();
  uint8_t action = 0;
  if (status.ready) {
    GW_LOG_INFO(kSharedLog,
                "update: the iPhone asked to update, showing the update panel (%{public}s)",
                status.launched ? "installer already open" : "installer ready");
    services.ShowUpdatePrompt();
    action = HubPayloads::kUpdatePanelShown;
  } else {
    GW_LOG_INFO(kSharedLog,
                "update: the iPhone asked to update, no installer ready, opening Setup");
    services.OpenSetupDialog(nullptr);
    action = HubPayloads::kSetupWindowOpened;
  }
  const auto reply = HubPayloads::BuildUpdateReply(action);
  server_->SendControl(ToPhone::kUpdateReply, reply.data(), reply.size());
}

void SharedTransport::OnLatencyControl(const uint8_t* data, size_t len, uint64_t receivedUs) {
  if (data == nullptr || len < 2) return;
  const size_t m = HubPayloads::CountedBytes(data, len);
  const uint8_t kind = data[1];
  if (kind == HubPayloads::kLatencyMeasurement) {
    const auto measured = HubPayloads::ReadLatencyMeasurement(data, len);
    if (!measured) return;
    // The frame rate travels in hundredths, so 5994 is logged as 59.94. The verdict is only
    // logged; nothing goes back to the phone.
    const int verdict = latency_.RecordMeasurement(measured->shortEdge, measured->fpsX100,
                                                   measured->ms, measured->samples);
    GW_LOG_INFO(kSharedLog,
                "[latency] measured edge=%u bucket=%d fps=%.2f ms=%u samples=%u spread=%u "
                "(%{public}s)",
                static_cast<unsigned>(measured->shortEdge),
                OutputLatency::ShortEdgeBucket(measured->shortEdge), measured->fpsX100 / 100.0,
                static_cast<unsigned>(measured->ms), static_cast<unsigned>(measured->samples),
                static_cast<unsigned>(measured->spread),
                HubPayloads::MeasurementVerdictText(verdict));
    return;
  }
  // The ping's body starts after the two leading bytes. receivedUs was read in OnControl before
  // any parsing, and the second time is read here, so the pong spans the handling in between.
  if (kind == HubPayloads::kLatencyPing && m >= HubPayloads::kPingCounted) {
    const auto pong = HubPayloads::BuildLatencyPong(data + 2, receivedUs, PtsMicros());
    server_->SendControl(ToPhone::Latency, pong.data(), pong.size());
  }
}

bool SharedTransport::AnswerScreenSync(const uint8_t* data, size_t len) {
  // Read before parsing, so that parsing time falls between the two times in the reply. A message
  // that does not parse sends nothing.
  const uint64_t h2 = SteadyMicros();
  const auto probe = HubPayloads::ParseScreenSync(data, len);
  if (!probe) return false;
  const std::string reply = HubPayloads::BuildScreenSyncReply(*probe, h2, SteadyMicros());
  server_->SendControl(ToPhone::TestMarker, reinterpret_cast<const uint8_t*>(reply.data()),
                       reply.size());
  return true;
}

void SharedTransport::OnTransportCommand(uint8_t opcode) {
  // The bridge takes the zero-based command, the key lookup the raw opcode. A key is posted only
  // when the bridge declines; an opcode without a key then does nothing.
  const auto op = static_cast<uint8_t>(opcode - FromPhone::TransportCommand);
  if (transport_.TryDispatchViaBridge(op)) return;
  if (const auto key = KeyOperationForOpcode(opcode)) transport_.PostKey(*key);
}

void SharedTransport::OnNewClient() {
  {
    std::lock_guard<std::mutex> lock(instancesMutex_);
    // Worked out over the whole list before the first call, so every instance gets the same answer
    // even if a call changes its IsActive.
    const bool anyActive = std::any_of(instances_.begin(), instances_.end(),
                                       [](const IHubInstance* i) { return i->IsActive(); });
    for (IHubInstance* instance : instances_) instance->OnNewClient(anyActive);
  }
  // Copied under previewMutex_ and sent after its release. Should a newer publication go out in
  // between, SendPlayback drops this one.
  PendingPlayback snapshot;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    snapshot.published = playback_.Current();
  }
  SendPlayback(snapshot);
  {
    // Held from the copy to the send, so UpdateHealth cannot send a newer health first and have
    // this older one follow it. Both take statusMutex_ before healthMutex_; the reverse order
    // could deadlock.
    std::lock_guard<std::mutex> status(statusMutex_);
    NetworkHealth health;
    {
      std::lock_guard<std::mutex> lock(healthMutex_);
      health = health_;
    }
    SendHealthLocked(health);
  }
}

void SharedTransport::OnSendFailure() {
  std::lock_guard<std::mutex> lock(instancesMutex_);
  for (IHubInstance* instance : instances_) instance->OnSendFailure();
}

}  // namespace Glasswing
