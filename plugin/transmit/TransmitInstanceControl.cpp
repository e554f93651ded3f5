// The transmit instance's side of the control protocol: the phone's settings reach the encoder and
// the pacer, settings messages are acknowledged, receiver reports drive the adaptive bitrate, test
// markers run self-tests, and the stream is announced to the phone (stream information, encoder
// description, host platform, engine list) and to the setup window (the manual state).
//
// Threads: OnControlEvent, OnNewClient and OnSendFailure run on the phone's control reader with the
// hub's instance-list mutex held, and OnControlEvent also on the constructing host thread when the
// hub replays cached settings. The announcement operations also run on the host's push thread; the
// recursive announcement mutex serialises them. Nothing here calls back into the hub's registry.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "encode/AutoBitrate.h"
#include "foundation/PeerText.h"
#include "net/ControlProtocol.h"
#include "net/NetworkTransport.h"
#include "transmit/AnnouncementPayloads.h"
#include "transmit/ControlTables.h"
#include "transmit/HostPlatform.h"
#include "transmit/IdleRefresh.h"
#include "transmit/PhoneSettingsPayloads.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {
namespace {

using RateControl = IHardwareEncoder::RateControl;
using Codec = IHardwareEncoder::Codec;

constexpr char kSwitchingEncoderText[] = "Switching encoder...";
constexpr char kEmptyDescription[] = "<empty>";

uint32_t FullBitrateOf(const EncoderPipeline& pipeline) {
  return AutoBitrate::FullBitrateFor(pipeline.TargetWidth(), pipeline.TargetHeight(),
                                     pipeline.TargetFps(), pipeline.GopSize(),
                                     pipeline.GetCodec() == Codec::H264);
}

double Mbps(uint32_t bps) { return static_cast<double>(bps) / 1e6; }

}  // namespace

void TransmitInstance::OnControlEvent(uint8_t opcode, const uint8_t* payload, size_t length) {
  if (payload == nullptr) {
    length = 0;
  }
  const std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  const ControlRule rule = ControlRuleFor(opcode);
  switch (rule.action) {
    case ControlAction::RequestIdr:
      GW_LOG_INFO(TransmitLog(), "control: IDR requested by client");
      if (pipeline) {
        pipeline->RequestKeyframe();
      }
      RefreshIfIdle(true);
      break;
    case ControlAction::Nothing:
      break;
    case ControlAction::Retired:
      GW_LOG_INFO(TransmitLog(), "%{public}s", rule.logText);
      break;
    case ControlAction::RetiredGeneric:
      GW_LOG_INFO(TransmitLog(), "control: retired opcode 0x%02X — ignored", opcode);
      break;
    case ControlAction::SetGopMode:
      HandleSetGopMode(pipeline, payload, length);
      break;
    case ControlAction::SetCodec:
      HandleSetCodec(pipeline, payload, length);
      break;
    case ControlAction::SetMaxResolution:
      HandleSetMaxResolution(payload, length);
      break;
    case ControlAction::SetEncoderMode:
      HandleSetEncoderMode(pipeline, payload, length);
      break;
    case ControlAction::ReceiverReport:
      if (autoBitrateOn_.load()) {
        ApplyAutoBitrate(payload, length);
      }
      RefreshIfIdle(false);
      break;
    case ControlAction::SetEncoderEngine:
      HandleSetEncoderEngine(payload, length);
      break;
    case ControlAction::SettingsSnapshot:
      HandleSettingsSnapshot(payload, length);
      break;
    case ControlAction::TestMarker:
      HandleTestMarker(payload, length);
      break;
    case ControlAction::Unhandled:
      GW_LOG_INFO(TransmitLog(), "control: unhandled opcode 0x%02x", opcode);
      break;
  }
  if (rule.acknowledged) {
    // Also for a short or malformed payload; a failed acknowledgement is not sent again.
    const auto ack = BuildControlAck(opcode);
    (void)Hub().SendControl(ToPhone::kControlAck, ack.data(), ack.size());
  }
}

void TransmitInstance::HandleSetGopMode(const std::shared_ptr<EncoderPipeline>& pipeline,
                                        const uint8_t* payload, size_t length) {
  if (length < 1) {
    return;
  }
  const uint8_t mode = payload[0];
  Hub().SetClientGopMode(mode);
  if (mode == kGopModeAuto) {
    GW_LOG_INFO(TransmitLog(), "control: SetGopMode AUTO is retired — keeping current=%d",
                pipeline ? pipeline->GopSize() : 0);
    return;
  }
  const GopModeEntry entry = GopModeFor(mode);
  GW_LOG_INFO(TransmitLog(), "[Zivideve] Step 1 GOP applied: %s (gopSize=%d)", entry.name,
              entry.gopLength);
  if (pipeline) {
    pipeline->SetGopMode(entry.gopLength);
  }
  Hub().SetClientGopSize(entry.gopLength);
  PublishManualState();
}

void TransmitInstance::HandleSetCodec(const std::shared_ptr<EncoderPipeline>& pipeline,
                                      const uint8_t* payload, size_t length) {
  if (length < 1) {
    return;
  }
  const bool h264 = payload[0] == 1;
  const Codec codec = h264 ? Codec::H264 : Codec::HEVC;
  GW_LOG_INFO(TransmitLog(), "control: SetCodec %{public}s", CodecName(codec));
  if (pipeline) {
    pipeline->SetCodec(codec);
  }
  Hub().SetClientCodec(h264 ? 1 : 0);
  PublishManualState();
}

void TransmitInstance::HandleSetMaxResolution(const uint8_t* payload, size_t length) {
  const std::optional<uint16_t> cap = ReadMaxResolution(payload, length);
  if (!cap) {
    return;
  }
  GW_LOG_DEBUG(TransmitLog(), "[dx] control: SetMaxResolution shortSideCap=%u (was=%d, 0=Auto)",
               static_cast<unsigned>(*cap), maxShortSide_.load());
  // The next pushed frame picks its encoded size with the new cap.
  maxShortSide_.store(*cap);
  Hub().SetClientMaxShortSide(*cap);
}

void TransmitInstance::HandleSetEncoderMode(const std::shared_ptr<EncoderPipeline>& pipeline,
                                            const uint8_t* payload, size_t length) {
  const std::optional<EncoderModeRequest> request = ReadEncoderMode(payload, length);
  if (!request) {
    return;
  }
  const RateModeEntry entry = RateModeFor(request->mode);
  GW_LOG_INFO(TransmitLog(), "control: SetEncoderMode %{public}s q=%u%%", entry.name,
              static_cast<unsigned>(request->qualityPercent));

  rateControl_.store(static_cast<int32_t>(entry.rateControl));
  if (pipeline) {
    pipeline->SetRateControlMode(entry.rateControl,
                                 static_cast<float>(request->qualityPercent) / 100.0f);
  }

  const bool wasAuto = autoBitrateOn_.exchange(entry.autoBitrate);
  if (entry.autoBitrate && !wasAuto) {
    {
      std::lock_guard lock(autoBitrateMutex_);
      autoBitrate_.Reset();
    }
    if (pipeline) {
      pipeline->SetBitrate(FullBitrateOf(*pipeline));
    }
  } else if (!entry.autoBitrate && wasAuto) {
    if (pipeline) {
      pipeline->SetBitrate(kManualBitrateBps);
    }
    Hub().PublishAutoBitrate(0, 0);
  }

  Hub().SetClientRateMode(CachedRateMode(request->mode), request->qualityPercent);

  const uint32_t pacing = PacingRateFor(request->mode, pipeline ? pipeline->HardFrameCapBytes() : 0,
                                        FrameRate(), pipeline ? pipeline->BitrateBps() : 0);
  Hub().GetPacer().SetBitrate(pacing);
}

void TransmitInstance::HandleSetEncoderEngine(const uint8_t* payload, size_t length) {
  const EngineRequest request = ReadEngineRequest(payload, length);
  switch (request.kind) {
    case EngineRequest::Kind::Empty:
      break;
    case EngineRequest::Kind::Legacy:
      GW_LOG_INFO(TransmitLog(),
                  "control: SetEncoderEngine (legacy 1B) — treating as 'auto' no-op");
      // Carried by the next published manual state.
      legacyEngine_.store(request.legacyEngine);
      break;
    case EngineRequest::Kind::Named:
      GW_LOG_INFO(TransmitLog(), "control: SetEncoderEngine id='%s' (was '%s')",
                  PeerText(request.id).c_str(), PeerText(EngineId()).c_str());
      HandleEngineSwitchRequest(request.id);
      break;
    case EngineRequest::Kind::Malformed:
      GW_LOG_ERROR(TransmitLog(), "control: SetEncoderEngine malformed (idLen=%u payloadLen=%zu)",
                   static_cast<unsigned>(request.idLength), length);
      break;
  }
}

void TransmitInstance::HandleSettingsSnapshot(const uint8_t* payload, size_t length) {
  const std::optional<SettingsSnapshot> snapshot = ReadSettingsSnapshot(payload, length);
  if (!snapshot) {
    GW_LOG_INFO(TransmitLog(), "control: AppSettingsSnapshot too short (%zu)", length);
    return;
  }
  GW_LOG_INFO(TransmitLog(),
              "control: AppSettingsSnapshot resLimit=%u codec=%u gop=%u rc=%u engine=%s",
              static_cast<unsigned>(snapshot->resolutionLimit),
              static_cast<unsigned>(snapshot->codec), static_cast<unsigned>(snapshot->gopMode),
              static_cast<unsigned>(snapshot->rateMode), PeerText(snapshot->engine).c_str());

  // Each field as the single message the phone would have sent, so each is acknowledged the same
  // way; the snapshot itself is not.
  const uint8_t resolution[2] = {static_cast<uint8_t>(snapshot->resolutionLimit),
                                 static_cast<uint8_t>(snapshot->resolutionLimit >> 8)};
  OnControlEvent(FromPhone::SetMaxResolution, resolution, sizeof resolution);
  OnControlEvent(FromPhone::SetCodec, &snapshot->codec, 1);
  OnControlEvent(FromPhone::SetGopMode, &snapshot->gopMode, 1);
  const uint8_t mode[2] = {snapshot->rateMode, kSnapshotQualityPercent};
  OnControlEvent(FromPhone::SetEncoderMode, mode, sizeof mode);
  if (!snapshot->engine.empty()) {
    std::vector<uint8_t> engine;
    engine.reserve(1 + snapshot->engine.size());
    engine.push_back(snapshot->engineLength);
    engine.insert(engine.end(), snapshot->engine.begin(), snapshot->engine.end());
    OnControlEvent(FromPhone::SetEncoderEngine, engine.data(), engine.size());
  }
  // A paused host shows the new settings at once.
  ResendCachedFrameIfIdle("settings snapshot");
}

void TransmitInstance::HandleTestMarker(const uint8_t* payload, size_t length) {
  const std::optional<std::string> text = ReadTestMarker(payload, length);
  if (!text) {
    return;
  }
  if (gpuBench_) {
    RecordBenchAck(*text);
  }
  const std::optional<std::string> id = SelfTestIdFrom(*text);
  if (!id) {
    GW_LOG_INFO(TransmitLog(), "[TEST] %{public}s", PeerText(*text).c_str());
    return;
  }
  std::string out;
  bool passed = false;
  // On the phone's control reader: nothing a self-test throws may leave.
  try {
    passed = RunSelfTest(SelfTestTargetFor(*id), *id, out);
  } catch (const std::exception& e) {
    out = std::string("self-test stopped by an exception: ") + e.what();
  } catch (...) {
    out = "self-test stopped by an exception";
  }
  GW_LOG_INFO(TransmitLog(), "[FIXTEST %{public}s] %{public}s — %{public}s", PeerText(*id).c_str(),
              passed ? "PASS" : "FAIL", PeerText(out).c_str());
}

bool TransmitInstance::RunSelfTest(SelfTestTarget target, const std::string& id, std::string& out) {
  if (controlHooks_.selfTests) {
    return controlHooks_.selfTests(target, id, out);
  }
  switch (target) {
    case SelfTestTarget::EncoderPipeline:
      return EncoderPipeline::RunSelfTest(id, out);
    case SelfTestTarget::InstanceDedup:
      return RunDedupSelfTest(out);
    case SelfTestTarget::NetworkTransport:
      break;
  }
  return NetworkTransport::RunSelfTest(id, out);
}

void TransmitInstance::ApplyAutoBitrate(const uint8_t* payload, size_t length) {
  const std::optional<AutoBitrate::Report> report = ReadReceiverReportV2(payload, length);
  if (!report) {
    return;
  }
  const std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  if (!pipeline || !pipeline->Ready()) {
    return;
  }
  const uint32_t full = FullBitrateOf(*pipeline);
  AutoBitrate::Decision decision;
  bool judged = false;
  uint32_t current = 0;
  {
    std::lock_guard lock(autoBitrateMutex_);
    judged =
        autoBitrate_.OnReport(*report, static_cast<uint64_t>(NowNs() / 1'000'000), full, decision);
    current = autoBitrate_.currentBps;
  }
  if (judged && decision.changed) {
    const bool withReason = !decision.reason.empty();
    GW_LOG_INFO(TransmitLog(), "[auto] %.2f -> %.2f Mb/s (full %.2f)%{public}s%{public}s",
                Mbps(decision.oldBps), Mbps(decision.newBps), Mbps(full),
                withReason ? " — last cut: " : "", withReason ? decision.reason.c_str() : "");
  }
  // The encoder follows the controller after every report, also after a reconfigure that put it
  // back to the session bitrate.
  if (current != 0 && current != pipeline->BitrateBps()) {
    pipeline->SetBitrate(current);
  }
  if (IsActive()) {
    Hub().PublishAutoBitrate(current, current != 0 ? full : 0);
  }
}

void TransmitInstance::HandleEngineSwitchRequest(const std::string& id) {
  // One switch at a time (the phone's reader and the hub's replay may both ask). Only the engine
  // switch takes this mutex, and it takes the exclusive pipeline lock inside it and nothing else.
  std::lock_guard switchLock(engineMutex_);
  if (id == engineId_) {
    GW_LOG_INFO(TransmitLog(), "engine switch: same id '%s' — no-op", PeerText(id).c_str());
    return;
  }
  const bool announced = engineId_ != kAutoEngineId;
  if (!announced) {
    // The first real choice after start: the phone is not told.
    GW_LOG_INFO(TransmitLog(), "engine seed 'auto' → '%s' — rebuilding to honor saved choice",
                PeerText(id).c_str());
  } else {
    GW_LOG_INFO(TransmitLog(), "engine switch: '%s' → '%s' — full refresh",
                PeerText(engineId_).c_str(), PeerText(id).c_str());
    const std::vector<uint8_t> info = BuildEncoderInfo(kSwitchingEncoderText);
    (void)Hub().SendControl(ToPhone::kEncoderInfo, info.data(), info.size());
  }

  std::unique_ptr<IHardwareEncoder> encoder = engineFactory_(id);
  if (!encoder) {
    GW_LOG_ERROR(TransmitLog(),
                 "engine switch: CreateForEngine('%s') failed — falling back to default",
                 PeerText(id).c_str());
    encoder = encoderFactory_();
  }
  if (!encoder) {
    GW_LOG_ERROR(TransmitLog(), "engine switch: no encoder available — keeping current pipeline");
    if (announced) {
      // The phone shows "Switching encoder..." now: let the current description go to it again.
      std::lock_guard lock(announceMutex_);
      lastEncoderInfo_.clear();
    }
    return;
  }

  // The phone's cached settings, so the new engine starts where the old one was told to be.
  const ClientSettingsSnapshot settings = Hub().GetClientSettings();
  if (settings.codec == 0 || settings.codec == 1) {
    encoder->SetCodec(settings.codec == 1 ? Codec::H264 : Codec::HEVC);
  }
  if (settings.gopSize > 0) {
    encoder->SetGopMode(settings.gopSize);
  }
  if (settings.rateMode >= 0) {
    const RateControl rateControl = settings.rateMode == 1   ? RateControl::Quality
                                    : settings.rateMode == 2 ? RateControl::VBR
                                                             : RateControl::Bitrate;
    const float quality =
        settings.rateValue < 0 ? 0.75f : static_cast<float>(settings.rateValue) / 100.0f;
    encoder->SetRateControlMode(rateControl, quality);
  }
  if (settings.hardFrameCapBytes != 0) {
    encoder->SetHardFrameCapBytes(settings.hardFrameCapBytes);
  }

  auto fresh = std::make_shared<EncoderPipeline>(std::move(encoder));
  InstallEncoderCallback(fresh);
  std::shared_ptr<EncoderPipeline> old;
  {
    std::unique_lock lock(pipelineMutex_);
    old = std::exchange(pipeline_, fresh);
  }
  // Outside the lock: shutting down joins the old pipeline's workers and stops its encoders.
  // Frames in flight keep their own copies; the old pipeline goes with the last of them.
  if (old) {
    old->Shutdown();
  }

  // The new pipeline is configured by the next pushed or re-encoded frame, which announces it.
  ResetSendDedup(false);
  engineId_ = id;
  GW_LOG_INFO(TransmitLog(), "engine switch: rebuilt pipeline with '%s'", PeerText(id).c_str());
  PublishManualState();
}

std::string TransmitInstance::EngineId() const {
  std::lock_guard lock(engineMutex_);
  return engineId_;
}

void TransmitInstance::OnNewClient(bool anyInstanceActive) {
  GW_LOG_INFO(TransmitLog(), "new client — forcing IDR, re-pushing StreamInfo");
  // Nothing queued for the previous phone goes to the new one.
  Hub().GetPacer().ClearQueue();
  if (const std::shared_ptr<EncoderPipeline> pipeline = Pipeline()) {
    pipeline->RequestKeyframe();
  }
  ResetSendDedup(true);
  // With the committed source just forgotten this only writes its skip line; the stream
  // information follows the first promoted or re-encoded frame.
  SendStreamInfoIfReady();
  SendHostPlatform(Hub());
  SendAudioState();
  SendEncoderEngineList(Hub());
  PublishManualState();
  SendEncoderInfoIfChanged();
  if (!ReplayLastFrameForNewClient(anyInstanceActive)) {
    // A playing host sends the phone its next frame anyway, and that frame is the keyframe asked
    // for above. Nudging it would step the playhead, which stops the user's playback.
    if (HostPlaying()) {
      GW_LOG_INFO(TransmitLog(),
                  "new client while the host plays — no nudge, the next frame is the keyframe");
      return;
    }
    GW_LOG_INFO(TransmitLog(), "new client nudge (initial frame)");
    const auto& bridge = controlHooks_.dispatchViaBridge;
    if (!bridge || !bridge(kInitialFrameNudgeOpcode)) {
      GW_LOG_INFO(TransmitLog(), "Ctrl bridge unavailable — fallback to keyboard nudge");
      if (controlHooks_.keyboardNudge) {
        controlHooks_.keyboardNudge();
      }
    }
  }
}

bool TransmitInstance::HostPlaying() const {
  if (playing_.Reported()) return true;
  return lastPushPlaying_.load() && !IdleForResend(NowNs(), lastPushNs_.load());
}

void TransmitInstance::OnSendFailure() {
  GW_LOG_INFO(TransmitLog(), "consecutive UDP failures — forcing IDR");
  if (const std::shared_ptr<EncoderPipeline> pipeline = Pipeline()) {
    pipeline->RequestKeyframe();
  }
}

void TransmitInstance::SendStreamInfoIfReady() {
  std::lock_guard lock(announceMutex_);
  const SourceDims committed = source_.Committed();
  if (!committed.AllPositive()) {
    const SourceDims candidate = source_.Candidate();
    GW_LOG_DEBUG(TransmitLog(),
                 "[dx] SendStreamInfoIfReady: skip — source dims not yet committed "
                 "(sourceWHF=%d/%d/%d, candWHF=%d/%d/%d)",
                 committed.width, committed.height, committed.fps, candidate.width,
                 candidate.height, candidate.fps);
    return;
  }
  if (committed == lastStreamInfo_) {
    return;
  }
  const std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  if (!pipeline) {
    return;
  }
  const uint32_t cap = pipeline->HardFrameCapBytes();
  const auto payload = BuildStreamInfo(committed.width, committed.height, committed.fps, cap);
  if (Hub().SendControl(ToPhone::kStreamInfo, payload.data(), payload.size())) {
    lastStreamInfo_ = committed;
    GW_LOG_INFO(TransmitLog(), "SendControl: kStreamInfo w=%d h=%d fps=%d cap=%u", committed.width,
                committed.height, committed.fps, cap);
  }
  SendEncoderInfoIfChanged();
}

void TransmitInstance::SendEncoderInfoIfChanged() {
  // Asked before the announcement mutex: the description takes the pipeline's own locks.
  const std::shared_ptr<EncoderPipeline> pipeline = Pipeline();
  const std::string description = pipeline ? pipeline->Description() : std::string();

  std::lock_guard lock(announceMutex_);
  if (description.empty()) {
    if (lastEncoderInfo_ != kEmptyDescription) {
      GW_LOG_DEBUG(TransmitLog(),
                   "[dx] SendEncoderInfoIfChanged: skip — desc empty (encoder unconfigured?)");
    }
    lastEncoderInfo_ = kEmptyDescription;
    return;
  }
  if (description == lastEncoderInfo_) {
    return;
  }
  const std::string text = EncoderInfoText(description);
  const std::vector<uint8_t> payload = BuildEncoderInfo(text);
  // A failed send keeps the last text, so the next call tries again.
  if (Hub().SendControl(ToPhone::kEncoderInfo, payload.data(), payload.size())) {
    lastEncoderInfo_ = text;
    GW_LOG_INFO(TransmitLog(), "SendControl: kEncoderInfo \"%s\"", text.c_str());
    PublishManualState();
  }
}

bool TransmitInstance::SendHostPlatform(SharedTransport& hub) {
  const uint8_t processor = ProcessorByteFor(ReadMachineIsArm64());
  const auto payload = BuildHostPlatform(kHostOsMacOS, processor);
  if (!hub.SendControl(ToPhone::kHostPlatform, payload.data(), payload.size())) {
    return false;
  }
  GW_LOG_INFO(TransmitLog(), "SendControl: kHostPlatform %s (%s)", "macOS",
              ProcessorName(processor));
  return true;
}

bool TransmitInstance::SendEncoderEngineList(SharedTransport& hub) {
  const EngineListPayload list = BuildEncoderEngineList(IHardwareEncoder::EnumerateEngines());
  if (list.truncated()) {
    GW_LOG_ERROR(TransmitLog(), "SendEncoderEngineList: inner payload %zu > 255 B — truncating",
                 list.fullListBytes);
  }
  if (!hub.SendControl(ToPhone::kEncoderEngineList, list.payload.data(), list.payload.size())) {
    return false;
  }
  GW_LOG_INFO(TransmitLog(), "SendControl: kEncoderEngineList %zu entries (%zu B frame)",
              list.entries, list.payload.size());
  return true;
}

void TransmitInstance::PublishManualState() {
  SharedTransport::Phase6State state;
  state.legacyEngine = legacyEngine_.load();
  {
    std::lock_guard lock(announceMutex_);
    state.encoderInfo = lastEncoderInfo_;
  }
  if (const std::shared_ptr<EncoderPipeline> pipeline = Pipeline()) {
    state.isH264 = pipeline->GetCodec() == Codec::H264 ? 1 : 0;
    state.gopClass = GopClassFor(pipeline->GopSize());
  }
  Hub().PublishPhase6State(state);
}

}  // namespace Glasswing
