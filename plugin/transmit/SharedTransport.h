// The one process-wide transport hub that every transmit instance of the host process shares. It
// owns the control server and the pacer, starts both for the first instance, routes the control
// server's callbacks and the pacer's sends through itself, keeps the list of live instances through
// which phone messages and connection events reach them, replays the phone's last settings into an
// instance that joins while a phone is connected, and stops everything at the host's Shutdown. It
// also keeps the process-wide status no single instance owns: the playback state (0x1A), the
// network health with the adaptive-bitrate values (0x44), the timecode sender (0x45), the settings
// cache and the records the setup window reads.
//
// Instance() is the process's hub; tests build their own with a fake control server.
//
// Phone messages (OnControl): the hub answers update requests (0x46), the latency sub-protocol
// (0x42), screen-sync probes (0x40, with latency diagnostics on) and transport commands
// (0x20-0x29) itself; every other message, and a test marker that is no screen-sync probe, goes
// to every registered instance in registry order.
//
// Threads: host threads (Acquire, Release, Shutdown, the status calls of the instances), phone
// control readers (OnControl, OnNewClient), the pacer's sender thread (the send paths and
// OnSendFailure), the control server's own threads (IsAnyInstanceActive), the main thread
// (RestartNetworking, the setup window's reads), and the hub's health, timecode and preview-watch
// threads, each joined by Shutdown. Shutdown and RestartNetworking join the control server's
// threads and the pacer's: never call them from a callback the hub runs on those threads.
//
// Lock order, outermost first:
//   start mutex -> (the control server's advertiser mutex ->) instance-list mutex -> the instance's
//   own locks -> control-send mutex (innermost, inside IControlServer::SendControl) or Phase6
//   mutex; status mutex -> health mutex; preview mutex and playback-send mutex are never held
//   together (the preview mutex is released before a state is sent, so the host's push thread,
//   which takes it for every frame, never waits on the network); the timecode mutex is taken alone.
// Nothing runs under the instance-list mutex but the instances' own calls: the control server's
// advertiser, which takes that mutex through IsAnyInstanceActive, is never reached from under it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encode/OutputLatency.h"
#include "foundation/HostInfo.h"
#include "foundation/NetworkHealth.h"
#include "foundation/Timecode.h"
#include "net/Pacer.h"
#include "transmit/ClientSettings.h"
#include "transmit/HubInstance.h"
#include "transmit/HubServices.h"
#include "transmit/IControlServer.h"
#include "transmit/PlaybackState.h"
#include "transmit/TimecodeQueue.h"

namespace Glasswing {

class SharedTransport {
 public:
  using Clock = std::chrono::steady_clock;
  using ClientSettingsSnapshot = Glasswing::ClientSettingsSnapshot;

  // What the hub works with besides itself.
  struct Options {
    // The control server; null: IControlServer::Create().
    std::unique_ptr<IControlServer> server;
    // The host whose control port the server listens on, asked at each start.
    std::function<HostInfo::HostApp()> host = &HostInfo::DetectedHost;
    // The health loop's look at the path to the phone (its dotted address, empty for none).
    std::function<uint8_t(const std::string& peerIp)> probeNetworkFlags;
    // Times of host-preview toggles and frames, and of update requests (their throttle).
    std::function<Clock::time_point()> now;
    // The update checker and the windows; null: IHubServices::Process(), asked at each use.
    IHubServices* services = nullptr;
    // The bridge and key fallback of transport commands; null: ITransportCommands::Default().
    ITransportCommands* transport = nullptr;
    // Where latency measurements go; null: OutputLatency::Shared().
    OutputLatency* latency = nullptr;
    // Whether screen-sync probes are answered; empty: LatencyDiagnostics::Enabled().
    std::function<bool()> latencyDiagnostics;
  };

  // What the setup window shows of the adaptive controller. Nothing publishes into it yet, so it
  // reads valid = false and zeros, with fecParityPermille 100.
  struct LiveStatusSnapshot {
    bool valid = false;
    uint8_t controllerKind = 0;
    uint8_t phase = 0;
    uint32_t bitrateBps = 0;
    uint16_t shortSide = 0;
    int32_t level = 0;
    int32_t gopSize = 0;
    bool gopAuto = false;
    uint16_t fecParityPermille = 0;
    uint8_t lastReason = 0;
    double lossPercent = 0;
    double backlogFraction = 0;
    int32_t owdTrendUs = 0;
  };

  // The manual encoder state an instance last published; the publisher gives the fields meaning.
  struct Phase6State {
    uint8_t legacyEngine = 0;
    std::string encoderInfo;
    uint8_t isH264 = 0;
    uint8_t gopClass = 0;
    bool valid = false;  // false until the first publish
  };

  // Consecutive "host unreachable" send failures at which health reports kHealthLocalNetworkDenied.
  static constexpr int kUnreachableStreakLimit = 5;
  // A video datagram longer than the fragment payload plus this (header 22, send-time trailer 4,
  // parity length field 2) is not sent.
  static constexpr size_t kDatagramAllowance = 28;
  static constexpr std::chrono::seconds kHealthPeriod{10};
  static constexpr std::chrono::milliseconds kPreviewPoll{100};
  // Advertised health carries only the firewall bits of the probe, never the failure bit.
  static constexpr uint8_t kAdvertisedHealthMask = 0x36;
  // A second update request within this time of an accepted one opens nothing and gets no reply.
  static constexpr std::chrono::milliseconds kUpdateRequestThrottle{3000};

  // The process's hub, built on first use; building it starts nothing.
  static SharedTransport& Instance();

  explicit SharedTransport(Options options);
  // Shuts down fully (pacer, control server, hub threads) before any member goes.
  ~SharedTransport();
  SharedTransport(const SharedTransport&) = delete;
  SharedTransport& operator=(const SharedTransport&) = delete;

  // The control port for a host: 47100 + 10 x host, 47130 above UnknownHost.
  static uint16_t ControlPortFor(HostInfo::HostApp host);

  // --- Registry (host threads) ---
  // Starts the hub if needed, registers the instance and, when a promoted phone left settings in
  // the cache, feeds them to the instance on this thread (outside the instance-list mutex).
  void Acquire(IHubInstance* instance);
  // Removes the first entry equal to the pointer; an unregistered pointer changes nothing. After it
  // returns the hub makes no further call into the instance.
  void Release(IHubInstance* instance);
  bool IsAnyInstanceActive();
  // Stops the pacer and the control server (when started) and the hub's threads. A later Acquire
  // starts everything again.
  void Shutdown();
  // Stops and restarts only the control server (main thread); nothing when not started.
  void RestartNetworking();
  bool Started() const { return started_.load(); }

  // --- The control server's callbacks ---
  // Every message of the promoted phone (see the top of this file). Counted payloads point at
  // their length byte; len is what arrived after the opcode.
  void OnControl(uint8_t opcode, const uint8_t* data, size_t len);
  // 0x42: records a measurement (kind 3) or answers a ping (kind 1) with a pong; receivedUs is
  // the PtsClock time at which the message came in. Anything else is ignored.
  void OnLatencyControl(const uint8_t* data, size_t len, uint64_t receivedUs);
  // A phone was promoted: every instance re-announces, then the playback state and the network
  // health go to the phone.
  void OnNewClient();
  // Media sends keep failing: every instance is asked for a keyframe.
  void OnSendFailure();

  // --- For the instances ---
  bool SendControl(uint8_t opcode, const uint8_t* data, size_t len);
  bool PeerKnown() const;
  size_t FragmentPayload() const;
  Pacer& GetPacer() { return pacer_; }
  IControlServer& Server() { return *server_; }
  // Frame numbers and datagram sequence numbers stamped into media datagrams; Reserve* returns the
  // first of `count` consecutive numbers. All wrap.
  uint16_t NextVideoFrameNumber() { return videoFrameNumber_.fetch_add(1); }
  uint16_t NextAudioFrameNumber() { return audioFrameNumber_.fetch_add(1); }
  uint32_t ReserveVideoSequence(uint32_t count) { return videoSequence_.fetch_add(count); }
  uint32_t ReserveAudioSequence(uint32_t count) { return audioSequence_.fetch_add(count); }

  // --- Status services ---
  // An instance's playback became active (true) or inactive (false); each change reported once.
  void NotifyPlaybackClock(bool running);
  // The host toggled its own preview (a host control plug-in's play/pause event).
  void NoteHostPreviewToggle();
  // A frame reached an active instance in a host that reports preview toggles (push thread).
  void NoteHostPreviewFrame();
  // Queues one timecode for the phone (push thread); nothing while no phone is promoted.
  void PostTimecode(uint32_t pts, const Timecode& timecode);

  NetworkHealth CurrentNetworkHealth();
  void RefreshNetworkHealthSoon();
  void PublishAutoBitrate(uint32_t autoBitrate, uint32_t fullBitrate);

  void SetClientCodec(int codec) { settings_.SetCodec(codec); }
  void SetClientGopSize(int gopSize) { settings_.SetGopSize(gopSize); }
  void SetClientGopMode(int gopMode) { settings_.SetGopMode(gopMode); }
  void SetClientMaxShortSide(int maxShortSide) { settings_.SetMaxShortSide(maxShortSide); }
  void SetClientRateMode(int mode, int value) { settings_.SetRateMode(mode, value); }
  ClientSettingsSnapshot GetClientSettings() const { return settings_.Snapshot(); }

  LiveStatusSnapshot GetLiveStatus() const;
  void PublishPhase6State(const Phase6State& state);
  Phase6State GetPhase6State() const;

 private:
  // One publication of the playback state, sent after the preview mutex is released.
  struct PendingPlayback {
    PlaybackState::Published published;
    const char* reason = nullptr;  // null: a snapshot for a new phone, not logged
    int runningClocks = 0;
    bool hostPreview = false;
  };

  void EnsureStarted();
  void InstallCallbacks();
  // Caller holds healthMutex_.
  void EnsureHealthThreadLocked();
  void StopHealthThread();
  void StopTimecodeThread();
  void StopPreviewThread();

  // Phone messages the hub answers itself (SharedTransportMessages.cpp).
  void OnUpdateRequest();
  // True when the test marker was a screen-sync probe and has been answered.
  bool AnswerScreenSync(const uint8_t* data, size_t len);
  void OnTransportCommand(uint8_t opcode);
  IHubServices& Services() const;

  bool VideoSend(const uint8_t* datagram, size_t length);
  bool AudioSend(const uint8_t* datagram, size_t length);

  // Caller holds previewMutex_; the result goes to SendPlayback once it is released.
  std::optional<PendingPlayback> PublishPlaybackLocked(
      std::optional<PlaybackState::Published> change, const char* reason);
  // Takes no hub lock but the playback-send mutex: sends in publication order and drops a state
  // that a newer one already overtook.
  void SendPlayback(const PendingPlayback& pending);
  // Status mutex, then health mutex: stores the change, logs it and, with a phone, sends 0x44.
  void UpdateHealth(const std::function<bool(NetworkHealth&)>& change);
  void SendHealthLocked(const NetworkHealth& health);

  void PreviewWatchLoop();
  void HealthLoop();
  void TimecodeLoop();

  // Timecode sender.
  std::mutex timecodeMutex_;
  std::condition_variable timecodeCv_;
  std::thread timecodeThread_;
  TimecodeQueue timecodeQueue_;
  bool timecodeStop_ = false;

  std::unique_ptr<IControlServer> server_;
  Pacer pacer_;
  std::function<HostInfo::HostApp()> host_;
  std::function<uint8_t(const std::string&)> probeNetworkFlags_;
  std::function<Clock::time_point()> now_;
  IHubServices* services_;
  ITransportCommands& transport_;
  OutputLatency& latency_;
  std::function<bool()> latencyDiagnostics_;
  // Steady milliseconds of the last accepted update request; 0 at start. Guarded by its
  // compare-and-swap only.
  std::atomic<int64_t> lastUpdateOpenMs_{0};

  // Instance registry, in order of attachment; not owned.
  std::mutex instancesMutex_;
  std::vector<IHubInstance*> instances_;

  std::atomic<bool> started_{false};
  // Serialises EnsureStarted, Shutdown and RestartNetworking.
  std::mutex startMutex_;

  // Playback state and preview watcher.
  std::mutex previewMutex_;
  PlaybackState playback_;
  std::condition_variable previewCv_;
  std::thread previewThread_;
  bool previewStop_ = false;
  // Orders the 0x1A sends; guards lastWireSequence_.
  std::mutex playbackSendMutex_;
  uint64_t lastWireSequence_ = 0;

  std::atomic<uint16_t> videoFrameNumber_{0};
  std::atomic<uint16_t> audioFrameNumber_{0};
  std::atomic<uint32_t> videoSequence_{0};
  std::atomic<uint32_t> audioSequence_{0};

  ClientSettings settings_;

  // Live status: the two doubles as 16.16 fixed point. Nothing writes these yet.
  struct LiveStatusFields {
    std::atomic<bool> valid{false};
    std::atomic<uint8_t> controllerKind{0};
    std::atomic<uint8_t> phase{0};
    std::atomic<uint32_t> bitrateBps{0};
    std::atomic<uint16_t> shortSide{0};
    std::atomic<int32_t> level{0};
    std::atomic<int32_t> gopSize{0};
    std::atomic<bool> gopAuto{false};
    std::atomic<uint8_t> lastReason{0};
    std::atomic<int32_t> lossPercentQ16{0};
    std::atomic<int32_t> backlogFractionQ16{0};
    std::atomic<int32_t> owdTrendUs{0};
  } live_;
  // Taken before healthMutex_ by every path that may send 0x44, so health messages leave in the
  // order the record changed.
  std::mutex statusMutex_;

  // Network health.
  std::mutex healthMutex_;
  std::condition_variable healthCv_;
  std::thread healthThread_;
  NetworkHealth health_;
  bool healthRefresh_ = false;
  bool healthStop_ = false;

  mutable std::mutex phase6Mutex_;
  Phase6State phase6_;
};

}  // namespace Glasswing
