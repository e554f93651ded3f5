/*
 * Plays the phone's end of the link by joining a control connection, an optional token store and
 * an optional media receiver. The constructor settles the id and token, Connect runs the handshake
 * with them, and SetToken changes the token in memory and in the file. Pings and screen-sync
 * probes share one pattern: send something unique, then wait on the control connection until the
 * reply echoing it comes or one overall deadline passes. StartMedia must come before Connect for
 * that Connect to restrict the media source.
 */
#include "phone/TestPhone.h"

#include <algorithm>
#include <cstdio>

#include "phone/ComputerMessages.h"
#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {
namespace {

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string NewPhoneId(const std::function<bool(uint8_t*, size_t)>& randomBytes) {
  uint8_t b[16];
  if (!(randomBytes ? randomBytes(b, sizeof b) : SystemRandomBytes(b, sizeof b))) return {};
  // The UUID's version and variant bits replace random ones: 0xAB in b[6] becomes 0x4B and 0xFF in
  // b[8] becomes 0xBF, so the third group starts with 4 and the fourth with 8, 9, A or B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

TestPhone::TestPhone(PhoneConfig config)
    : config_(std::move(config)), control_(std::make_unique<ControlConnection>()) {
  if (!config_.tokenFile.empty()) store_.emplace(config_.tokenFile);
  const auto saved = store_ ? store_->Load() : std::nullopt;
  if (!config_.id.empty()) {
    id_ = config_.id;
    // A token belongs to the id it was saved with, so a configured id that differs from the saved
    // one starts without a token.
    if (saved && saved->id == id_) token_ = saved->token;
  } else if (saved) {
    id_ = saved->id;
    token_ = saved->token;
  } else {
    id_ = NewPhoneId(config_.randomBytes);
  }
  control_->SetObserver(config_.onMessage);
}

TestPhone::~TestPhone() { Stop(); }

bool TestPhone::StartMedia() {
  if (media_) return true;
  auto media = std::make_unique<MediaReceiver>(config_.media, config_.sink);
  if (!media->Start()) return false;
  // Stored only after Start succeeds, so after a failure Media() stays null and StartMedia can be
  // tried again.
  media_ = std::move(media);
  return true;
}

PairResult TestPhone::Connect() {
  control_->Close();
  if (!control_->Connect(config_.host, config_.controlPort, config_.timeout)) {
    PairResult r;
    r.outcome = PairOutcome::Closed;
    r.connectError = control_->ConnectError();
    return r;
  }
  HandshakeParams p;
  p.id = id_;
  p.name = config_.name;
  p.token = token_;
  p.labels = config_.labels;
  p.codeSource = config_.codeSource;
  p.answerTimeout = config_.timeout;
  p.unixNow = config_.unixNow;
  p.randomBytes = config_.randomBytes;
  PairResult r = RunHandshake(*control_, p);
  if (r.outcome == PairOutcome::Paired) r.tokenSaved = SetToken(r.token);
  if ((r.outcome == PairOutcome::Paired || r.outcome == PairOutcome::Trusted) && media_) {
    media_->AcceptOnlyFrom(control_->PeerIPv4());
  }
  return r;
}

std::optional<int64_t> TestPhone::Ping(std::chrono::milliseconds timeout) {
  const auto s = TimedPing(timeout);
  if (!s) return std::nullopt;
  return s->receivedMicros - s->sentMicros;
}

std::optional<PingSample> TestPhone::TimedPing(std::chrono::milliseconds timeout) {
  std::array<uint8_t, 8> cookie{};
  if (!(config_.randomBytes ? config_.randomBytes(cookie.data(), cookie.size())
                            : SystemRandomBytes(cookie.data(), cookie.size()))) {
    return std::nullopt;
  }
  const int64_t sent = SteadyMicros();
  if (!Send(BuildLatencyPing(cookie))) return std::nullopt;
  // One deadline covers the whole loop; giving each wait the full timeout would let a run of stale
  // pongs hold the caller far longer.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const auto m = control_->WaitFor(FromComputer::kLatency, left);
    if (!m) return std::nullopt;
    const auto pong = ReadLatencyPong(*m);
    // A late pong for an earlier ping that timed out carries another cookie and is skipped, so it
    // cannot give a false round trip.
    if (pong && std::equal(cookie.begin(), cookie.end(), pong->cookie)) {
      PingSample s;
      s.sentMicros = sent;
      s.receivedMicros = m->receivedMicros;
      s.computerReceivedUs = pong->receivedUs;
      s.computerSentUs = pong->sentUs;
      return s;
    }
  }
}

std::optional<EpochEstimate> TestPhone::MeasureComputerClock(int pings,
                                                             std::chrono::milliseconds timeout) {
  std::vector<PingSample> samples;
  for (int i = 0; i < pings; ++i) {
    auto s = TimedPing(timeout);
    if (!s) break;  // a computer that does not answer one will not answer the next
    samples.push_back(*s);
  }
  return EstimateEpoch(samples);
}

std::optional<ScreenSyncSample> TestPhone::ScreenSync(std::chrono::milliseconds timeout) {
  // fetch_add returns the old value, so the first probe is number 1.
  const uint32_t n = screenSyncNumber_.fetch_add(1) + 1;
  const int64_t sent = SteadyMicros();
  if (!Send(BuildScreenSyncProbe(n, static_cast<uint64_t>(sent)))) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const auto m = control_->WaitFor(FromComputer::kTestMarker, left);
    if (!m) return std::nullopt;
    const auto reply = ReadScreenSyncReply(*m);
    if (reply && reply->n == n && reply->p1 == static_cast<uint64_t>(sent)) {
      return ScreenSyncSample{sent, m->receivedMicros, reply->h2, reply->h3};
    }
  }
}

// The report holds differences from lastReport_: 1000 bytes at the last report and 1600 now gives
// 600. Without a receiver the counts are all 0.
bool TestPhone::SendReceiverReport(uint16_t windowMs) {
  const MediaStats now = media_ ? media_->VideoStats() : MediaStats{};
  ReceiverReport r;
  r.windowMs = windowMs;
  r.bytes = static_cast<uint32_t>(now.bytes - lastReport_.bytes);
  r.receivedPackets =
      static_cast<uint32_t>((now.dataFragments + now.parityFragments) -
                            (lastReport_.dataFragments + lastReport_.parityFragments));
  // min keeps the difference from going below zero: if the gap count falls from 7 to 5, the report
  // says 0 lost and not a huge unsigned number.
  r.lostPackets = static_cast<uint32_t>(now.sequenceGaps -
                                        std::min(now.sequenceGaps, lastReport_.sequenceGaps));
  // Late frames and queue delay describe the phone's display, which this phone does not have: 0.
  lastReport_ = now;
  return Send(BuildReceiverReportV2(r));
}

bool TestPhone::SetToken(const std::string& token) {
  // Memory changes first, so the next Connect uses this token even when there is no file or the
  // write fails.
  token_ = token;
  if (!store_) return false;
  return token.empty() ? store_->Forget() : store_->Save({id_, token});
}

void TestPhone::Disconnect() { control_->Close(); }

void TestPhone::Stop() {
  control_->Close();
  // The receiver is stopped but not destroyed, so a pointer from Media() stays valid until the
  // phone itself goes.
  if (media_) media_->Stop();
}

}  // namespace Glasswing::Phone
