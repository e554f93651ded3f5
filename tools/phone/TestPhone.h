// The test phone: one object that plays the phone's whole side of the link against a computer on
// a TCP port: pairing (code or hello proof) with its token kept in a file of its own, the control
// messages both ways, and the media datagrams on the video and audio ports.
//
// A test drives it like this:
//   PhoneConfig c;  c.controlPort = port;  c.tokenFile = dir / "token";
//   c.codeSource = [&] { return codeFromTheDialog(); };
//   c.media.videoPort = 0;  c.media.audioPort = 0;        // or the fixed 47101/47102 in a netns
//   TestPhone phone(c);
//   phone.StartMedia();
//   PairResult r = phone.Connect();                       // r.outcome == PairOutcome::Paired
//   phone.Control().WaitFor(FromComputer::kTransmitState, 5s);
//   phone.Send(BuildSetCodec(1));
//   phone.Media()->WaitUntil([](auto& v, auto&) { return v.FramesDelivered() >= 3; }, 5s);
//   phone.Disconnect();  r = phone.Connect();             // now PairOutcome::Trusted
//
// Threads: every member on the owner's thread, except Send, Control() and Media() accessors, which
// any thread may use while the phone lives, and the pings (Ping, TimedPing, MeasureComputerClock)
// and ScreenSync, which one other thread at a time may run while the owner goes on. The
// connection's reader and the media receiver run their own threads (see ControlConnection,
// MediaReceiver).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "phone/ComputerClock.h"
#include "phone/ControlConnection.h"
#include "phone/HelloProof.h"
#include "phone/MediaFrame.h"
#include "phone/MediaReceiver.h"
#include "phone/PairingClient.h"
#include "phone/PhoneMessages.h"
#include "phone/TokenStore.h"

namespace Glasswing::Phone {

struct PhoneConfig {
  std::string host = "127.0.0.1";
  uint16_t controlPort = 47100;
  std::string id;  // empty: the id saved with the token, else a new random UUID
  std::string name = "Glasswing Test Phone";
  std::filesystem::path tokenFile;  // empty: the token lives in memory only
  CodeSource codeSource;
  HelloLabels labels;
  std::chrono::milliseconds timeout{5000};  // connect, and each handshake answer
  std::function<uint64_t()> unixNow;        // seams for the hello proof
  std::function<bool(uint8_t*, size_t)> randomBytes;
  MediaReceiverConfig media;
  IFrameSink* sink = nullptr;             // must outlive the phone
  ControlConnection::Observer onMessage;  // every control message, on the reader thread
};

// One screen-sync exchange. On one machine the computer's times are on this phone's steady clock.
struct ScreenSyncSample {
  int64_t sentMicros = 0;               // phone steady clock (the probe's p1)
  int64_t receivedMicros = 0;           // phone steady clock, when the reply arrived
  uint64_t computerReceivedMicros = 0;  // h2
  uint64_t computerSentMicros = 0;      // h3
};

class TestPhone {
 public:
  explicit TestPhone(PhoneConfig config);
  ~TestPhone();
  TestPhone(const TestPhone&) = delete;
  TestPhone& operator=(const TestPhone&) = delete;

  // Binds the media ports and starts receiving. False when a port cannot be bound.
  bool StartMedia();
  // Null before StartMedia.
  MediaReceiver* Media() { return media_.get(); }

  // Opens a new control connection (closing any previous one) and runs the handshake: with a
  // hello proof when a token is held, else with a code. A new token is saved to the token file
  // (when there is one) before Connect returns; a trusted reconnect writes nothing. Once paired,
  // media is taken only from the computer's address.
  PairResult Connect();

  ControlConnection& Control() { return *control_; }
  bool Send(const Bytes& message) { return control_->Send(message); }

  // Latency ping: sends kind 1 with a random cookie and waits for the pong that echoes it.
  // Returns the round trip in microseconds.
  std::optional<int64_t> Ping(std::chrono::milliseconds timeout);
  // The same ping, with the four times the pong brackets the computer's clock with.
  std::optional<PingSample> TimedPing(std::chrono::milliseconds timeout);
  // `pings` pings in a row, and where they place the computer's media-clock epoch on this phone's
  // steady clock (see ComputerClock.h). Stops at the first ping left unanswered. nullopt when no
  // pong came or the brackets do not meet.
  std::optional<EpochEstimate> MeasureComputerClock(int pings, std::chrono::milliseconds timeout);

  // Screen-sync probe: sends one with the next number and this phone's steady clock and waits for
  // the reply that echoes both. nullopt without an answer (a computer with latency diagnostics off
  // hands the probe to its instances as a test marker and answers nothing).
  std::optional<ScreenSyncSample> ScreenSync(std::chrono::milliseconds timeout);

  // Sends a receiver report (0x0E) built from the video statistics since the previous report:
  // bytes, datagrams received and sequence numbers missed in the window.
  bool SendReceiverReport(uint16_t windowMs);

  const std::string& Id() const { return id_; }
  const std::string& Token() const { return token_; }
  // Replaces the held token and saves it to the token file (empty: forgets it and removes the
  // file). Returns whether the file now says so (false without a token file).
  bool SetToken(const std::string& token);

  // Closes the control connection; media keeps running.
  void Disconnect();
  // Closes everything; idempotent.
  void Stop();

 private:
  PhoneConfig config_;
  std::optional<TokenStore> store_;
  std::string id_;
  std::string token_;
  std::unique_ptr<ControlConnection> control_;
  std::unique_ptr<MediaReceiver> media_;
  MediaStats lastReport_;
  std::atomic<uint32_t> screenSyncNumber_{0};
};

// A random RFC 4122 version-4 UUID in upper-case text; empty when randomness fails.
std::string NewPhoneId(const std::function<bool(uint8_t*, size_t)>& randomBytes);

}  // namespace Glasswing::Phone
