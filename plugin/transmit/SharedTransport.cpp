/*
 * Runs the hub's life cycle and carries the pacer's datagrams to the control server. Acquire
 * starts the server, pacer and health thread on demand, then lists the instance; Shutdown undoes
 * the start in an order that lets no sender outlive its target. The start mutex serialises these
 * transitions, while the instance list has its own lock. Each hub thread is stopped through a flag
 * guarded by that thread's mutex, and the next start clears the flags again.
 */
#include "transmit/SharedTransport.h"

#include <algorithm>
#include <utility>

#include "encode/FrameJitter.h"
#include "foundation/HostNetworkFlags.h"
#include "foundation/Log.h"
#include "foundation/PtsClock.h"
#include "foundation/ThreadBoundary.h"
#include "foundation/WireBytes.h"
#include "net/MediaPacket.h"

namespace Glasswing {
namespace {

const OsLog::Handle* const kSharedLog = LogHandle("shared");

// Monotonic time for the log lines, so differences between them survive a wall-clock change.
unsigned long long SteadyMicros() {
  return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
}

}  // namespace

SharedTransport::SharedTransport(Options options)
    : server_(std::move(options.server)),
      host_(std::move(options.host)),
      probeNetworkFlags_(std::move(options.probeNetworkFlags)),
      now_(std::move(options.now)),
      services_(options.services),
      transport_(options.transport != nullptr ? *options.transport : ITransportCommands::Default()),
      latency_(options.latency != nullptr ? *options.latency : OutputLatency::Shared()),
      latencyDiagnostics_(std::move(options.latencyDiagnostics)) {
  // Empty options are filled in here, so the code below can call these members without testing
  // them. services_ may stay null, since it is resolved at each use.
  if (!server_) server_ = IControlServer::Create();
  if (!host_) host_ = &HostInfo::DetectedHost;
  if (!probeNetworkFlags_) probeNetworkFlags_ = &ProbeHostNetworkFlags;
  if (!now_) now_ = &Clock::now;
  if (!latencyDiagnostics_) latencyDiagnostics_ = &LatencyDiagnostics::Enabled;
}

SharedTransport::~SharedTransport() {
  // At process exit the host may never have called Shutdown: the control server's readers and the
  // pacer would otherwise still run, and call into the registry, while the members below go.
  Shutdown();
}

uint16_t SharedTransport::ControlPortFor(HostInfo::HostApp host) {
  return static_cast<uint16_t>(HostInfo::ControlPort(host));
}

// The callbacks capture `this`, so the server has to be stopped before the hub's members are
// destroyed.
void SharedTransport::InstallCallbacks() {
  IControlServer::Callbacks callbacks;
  callbacks.onControl = [this](uint8_t opcode, const uint8_t* data, size_t len) {
    OnControl(opcode, data, len);
  };
  callbacks.onClientPromoted = [this] { OnNewClient(); };
  callbacks.onRequestIdr = [this] { OnSendFailure(); };
  callbacks.anyInstanceActive = [this] { return IsAnyInstanceActive(); };
  server_->SetCallbacks(std::move(callbacks));
}

void SharedTransport::EnsureStarted() {
  // Cheap exit for a running hub. The second test, under the mutex, catches a thread that waited
  // while another one did the starting.
  if (started_.load()) return;
  std::lock_guard<std::mutex> start(startMutex_);
  if (started_.load()) return;

  {
    std::lock_guard<std::mutex> lock(timecodeMutex_);
    timecodeStop_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    previewStop_ = false;
  }
  {
    // A start after Shutdown brings the health thread back.
    std::lock_guard<std::mutex> lock(healthMutex_);
    healthStop_ = false;
  }

  const HostInfo::HostApp host = host_();
  const uint16_t port = ControlPortFor(host);
  GW_LOG_INFO(kSharedLog, "starting shared transport: host=%{public}s controlPort=%u",
              HostInfo::DisplayName(host), static_cast<unsigned>(port));

  // The callbacks are in place before listening begins, so the first phone already finds them.
  InstallCallbacks();
  server_->StartListening(port);
  pacer_.Start([this](const uint8_t* d, size_t n) { return VideoSend(d, n); },
               [this](const uint8_t* d, size_t n) { return AudioSend(d, n); });
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    EnsureHealthThreadLocked();
  }
  // Set last, so a caller taking the early exit above finds the server and pacer already started.
  started_.store(true);
}

void SharedTransport::EnsureHealthThreadLocked() {
  // A joinable handle means the thread exists already; a raised stop flag means it must not come
  // back.
  if (healthThread_.joinable() || healthStop_) return;
  StartGuardedThread(healthThread_, kSharedLog, "health loop", [this] { HealthLoop(); });
}

void SharedTransport::Acquire(IHubInstance* instance) {
  EnsureStarted();
  ClientSettingsSnapshot cached;
  {
    std::lock_guard<std::mutex> lock(instancesMutex_);
    instances_.push_back(instance);
    GW_LOG_INFO(kSharedLog, "acquire: instance=%p count=%zu", static_cast<void*>(instance),
                instances_.size());
    if (!server_->PeerKnown()) return;
    cached = settings_.Snapshot();
  }
  // A phone can be connected before any of its settings are cached; then there is nothing to
  // replay.
  if (!cached.cached) return;

  GW_LOG_INFO(kSharedLog, "acquire: replaying cached client settings into new instance");
  // The cache is turned back into phone messages, so the instance takes old settings through the
  // same entry point as live ones.
  for (const ReplayMessage& message : ClientSettings::ReplayFor(cached)) {
    instance->OnControlEvent(message.opcode, message.payload.data(), message.length);
  }
}

void SharedTransport::Release(IHubInstance* instance) {
  // Waits for any walk over the list to finish, so the caller may destroy the instance afterwards.
  std::lock_guard<std::mutex> lock(instancesMutex_);
  const auto it = std::find(instances_.begin(), instances_.end(), instance);
  if (it != instances_.end()) instances_.erase(it);
  GW_LOG_INFO(kSharedLog, "release: instance=%p count=%zu", static_cast<void*>(instance),
              instances_.size());
}

bool SharedTransport::IsAnyInstanceActive() {
  std::lock_guard<std::mutex> lock(instancesMutex_);
  return std::any_of(instances_.begin(), instances_.end(),
                     [](const IHubInstance* instance) { return instance->IsActive(); });
}

void SharedTransport::Shutdown() {
  std::lock_guard<std::mutex> start(startMutex_);
  // The exchange lets only one call stop the pacer and server, for example when the destructor
  // follows an explicit Shutdown. The thread stops below run every time and do nothing without a
  // thread.
  if (started_.exchange(false)) {
    GW_LOG_INFO(kSharedLog, "SharedTransport::Shutdown — joining pacer + transport threads");
    // The pacer stops first because its sends go through server_.
    pacer_.Stop();
    server_->Stop();
  }
  StopHealthThread();
  StopTimecodeThread();
  StopPreviewThread();
}

void SharedTransport::StopHealthThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    healthStop_ = true;
    // The handle is moved out so that the join happens without the mutex, which the loop needs to
    // see the flag. The emptied handle also lets a later start create a new thread.
    thread = std::move(healthThread_);
  }
  healthCv_.notify_all();
  if (thread.joinable()) thread.join();
}

void SharedTransport::StopTimecodeThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(timecodeMutex_);
    timecodeStop_ = true;
    // Timecodes still queued are dropped, not sent.
    timecodeQueue_.Clear();
    thread = std::move(timecodeThread_);
  }
  timecodeCv_.notify_all();
  if (thread.joinable()) thread.join();
}

void SharedTransport::StopPreviewThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    previewStop_ = true;
    thread = std::move(previewThread_);
  }
  previewCv_.notify_all();
  if (thread.joinable()) thread.join();
}

void SharedTransport::RestartNetworking() {
  std::lock_guard<std::mutex> start(startMutex_);
  if (!started_.load()) {
    GW_LOG_INFO(kSharedLog, "RestartNetworking: not started yet — no-op");
    return;
  }
  GW_LOG_INFO(kSharedLog, "RestartNetworking: stopping transport");
  // The pacer keeps running and started_ stays true; the callbacks are not installed again.
  server_->Stop();
  // The host is asked anew, so the port follows its current answer.
  server_->StartListening(ControlPortFor(host_()));
  GW_LOG_INFO(kSharedLog, "RestartNetworking: transport back up");
}

bool SharedTransport::SendControl(uint8_t opcode, const uint8_t* data, size_t len) {
  return server_->SendControl(opcode, data, len);
}

bool SharedTransport::PeerKnown() const { return server_->PeerKnown(); }

size_t SharedTransport::FragmentPayload() const { return server_->FragmentPayload(); }

bool SharedTransport::VideoSend(const uint8_t* datagram, size_t length) {
  // Larger than any datagram fragmentation makes for the current path: dropped silently and counted
  // as sent, so the pacer neither retries it nor counts a failure.
  if (length > server_->FragmentPayload() + kDatagramAllowance) return true;
  // Too short for the header fields read below, so it is passed on without looking inside.
  if (length < kPacketHeaderSize) return server_->SendVideoPacket(datagram, length);

  const uint8_t parity = static_cast<uint8_t>(datagram[5] >> kFlagParityShift);
  const uint32_t pts = Wire::GetU32(datagram + 12);
  const uint16_t index = Wire::GetU16(datagram + 16);
  const uint16_t count = Wire::GetU16(datagram + 18);
  const bool diagnostics = LatencyDiagnostics::Enabled();
  if (index == 0 && diagnostics) {
    GW_LOG_INFO(kSharedLog, "[screen-host] stage=wire_first pts=%u host_us=%llu", pts,
                SteadyMicros());
  }
  const bool ok = server_->SendVideoPacket(datagram, length);
  // Data fragments come before parity: with count 10 and parity 2 the last data index is 7. The
  // first test rules out a header whose parity count leaves no data. The time is recorded even
  // when the send failed.
  if (parity < count && index == count - parity - 1) {
    FrameJitter::Record(FrameJitter::Stage::Wire, FrameJitter::MsSincePts(pts));
    if (diagnostics) {
      GW_LOG_INFO(kSharedLog, "[screen-host] stage=wire_last_data pts=%u host_us=%llu ok=%d", pts,
                  SteadyMicros(), ok ? 1 : 0);
    }
  }
  return ok;
}

// Audio goes straight through, without the size limit or timing records of video.
bool SharedTransport::AudioSend(const uint8_t* datagram, size_t length) {
  return server_->SendAudioPacket(datagram, length);
}

}  // namespace Glasswing
