// The plug-in's network endpoint towards the phone. One per host process, owned by the transport
// hub, which starts it with the first transmit instance and stops it at host shut-down. It
//  - listens on the TCP control port; the accept thread gathers each new connection's ClientHello
//    (no thread per connection until then, so a flood of strangers costs little), then one reader
//    thread per connection runs the rest of the pairing handshake, promotion of the paired phone to
//    the one active phone, then the opcode loop that hands each message to the hub (onControl);
//  - keeps exactly one phone active, displacing the previous one with a ClientReplaced notice;
//  - sends a heartbeat to every connection each second and the transmit state on every change;
//  - owns the UDP socket over which the pacer's media datagrams reach the active phone (video to
//    port 47101, audio to 47102 on the phone's address) and counts send failures;
//  - owns the DNS-SD advertiser and the values it advertises.
//
// Threads: StartListening and Stop on the hub's thread (never on a reader thread or inside a
// callback: Stop joins those threads). The accept thread, one reader per connection, the heartbeat
// and transmit-state threads run here; the pacer's thread sends media; the health and main threads
// set the advertised values; any thread sends control messages.
//
// Ownership of sockets: a connection's socket is closed only by its owner: the accept thread while
// the connection gathers its ClientHello, then its reader thread, as it leaves (or Stop after
// joining them). Every other thread (Stop, the heartbeat's close of a displaced phone,
// a failed send, the pairing dialog's Cancel) only shuts it down, which wakes the reader. So a
// socket number that another thread holds never names a newer connection. The listener belongs to
// the accept thread; the UDP socket is closed under udpMutex_, which every media send holds.
//
// Locks, outermost first: sessionMutex_, then peerAddressMutex_ or activeSocketMutex_, then the
// control-send mutex (innermost everywhere). advertiserMutex_ is taken alone here; while it is held
// the install-identity lock and the hub's instance-list mutex (through isAnyInstanceActive) may be
// taken. The replay cache, the pairing gate, udpMutex_ and waitMutex_ are taken alone. Callbacks
// run without any of these held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/GWSocket.h"
#include "foundation/HostInfo.h"
#include "net/ClientHelloReader.h"
#include "net/ControlSender.h"
#include "net/HelloReplayCache.h"
#include "net/IServiceAdvertiser.h"
#include "net/PairingGate.h"
#include "net/PairingHandshake.h"
#include "net/RefusalLog.h"
#include "net/VpnDetect.h"

namespace Glasswing {

// The advertised TXT values: id and name derived for this host from the install identity,
// transmit, the plug-in version, nh and the VPN fields.
IServiceAdvertiser::TxtRecord AdvertisedTxt(uint8_t nh, const AdvertisedVpn& vpn, bool transmit);

class NetworkTransport {
 public:
  static constexpr uint16_t kVideoPort = 47101;
  static constexpr uint16_t kAudioPort = 47102;
  static constexpr uint16_t kDefaultControlPort = 47100;
  static constexpr size_t kLanFragmentPayload = 1440;
  // A VPN tunnel adds its own headers; 1200-byte fragments keep the datagrams under its MTU.
  static constexpr size_t kVpnFragmentPayload = 1200;
  // Consecutive failed media sends that ask the instances for a keyframe (once per streak), and the
  // EHOSTUNREACH streak at which the health loop reports that local-network access looks refused.
  static constexpr int kFailureStreakForIdr = 5;
  static constexpr int kHostUnreachableLimit = 5;
  // Keep-alive of control connections: 10 s idle, then 3 probes 5 s apart.
  static constexpr int kKeepAliveIdleSeconds = 10;
  static constexpr int kKeepAliveIntervalSeconds = 5;
  static constexpr int kKeepAliveProbes = 3;
  static constexpr int kAcceptPollMs = 100;

  using DatagramSend = std::function<long(GWSocket::Handle fd, const void* data, size_t n,
                                          uint32_t ip, uint16_t port)>;

  // Seams and limits; the defaults are the plug-in's.
  struct Options {
    std::chrono::milliseconds heartbeatPeriod{1000};
    std::chrono::milliseconds transmitPollPeriod{1000};
    // A displaced phone that has not hung up this long after the ClientReplaced notice is cut off.
    std::chrono::milliseconds replacedGrace{3000};
    PairingHandshake::Deadlines handshakeDeadlines;
    // Connections still in their handshake at once, in all and from one address. A phone needs
    // one; a few cover several phones (or one phone anew) pairing together. A newcomer over a cap
    // evicts the oldest connection that has not sent its whole ClientHello yet: from its own
    // address when that address is at its cap, else from the address that holds the most. So a
    // host that floods the port only displaces its own connections, and a phone, which sends its
    // ClientHello at once, is never left waiting behind strangers. Only when no connection can be
    // evicted (all are past their ClientHello) is the newcomer refused.
    size_t maxPendingHandshakes = 32;
    size_t maxPendingPerAddress = 4;
    PairingGate::Policy pairingPolicy;
    PairingGate::Clock pairingClock;  // empty: the steady clock
    // Lines about refused connections: the first of each kind, then a count per interval (0:
    // every line as it comes).
    std::chrono::milliseconds refusalLogInterval = RefusalLog::kInterval;
    // Empty: IServiceAdvertiser::Create.
    std::function<std::unique_ptr<IServiceAdvertiser>()> advertiserFactory;
    // Empty: GWSocket::FindVpnAddresses.
    std::function<std::vector<VpnAddress>()> vpnAddresses;
    // Empty: GWSocket::SendTo. A replacement reports errors like it (-2 buffer full, -1 with
    // errno).
    DatagramSend sendTo;
    // The trusted-peer file's host.
    HostInfo::HostApp host = HostInfo::DetectedHost();
    // Starts each of the server's threads (what names it); false when none could be made. Empty:
    // StartGuardedThread, whose boundary every thread body runs in.
    std::function<bool(std::thread& thread, const char* what, std::function<void()> body)>
        startThread;
  };

  NetworkTransport();
  explicit NetworkTransport(Options options);
  ~NetworkTransport();
  NetworkTransport(const NetworkTransport&) = delete;
  NetworkTransport& operator=(const NetworkTransport&) = delete;

  // Set by the hub before StartListening and kept across restarts; an empty one is skipped.
  // onControl: every message of the promoted phone, on its reader thread (data/len as the control
  // protocol describes). onClientPromoted: on the reader thread right after a promotion.
  // onRequestIdr: on the pacer's thread at the fifth consecutive failed media send.
  // isAnyInstanceActive: the hub's answer to "is any transmit instance active" (empty: none is);
  // asked by the service threads, the readers and the advertising code.
  std::function<void(uint8_t opcode, const uint8_t* data, size_t len)> onControl;
  std::function<void()> onClientPromoted;
  std::function<void()> onRequestIdr;
  std::function<bool()> isAnyInstanceActive;

  // Starts the server on the control port; nothing when already running.
  void StartListening(uint16_t port);
  // Stops everything and joins every thread; nothing when not running.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // True once the accept thread holds its listener (until Stop).
  bool IsListening() const { return listeningSocket_.load() != GWSocket::kInvalid; }

  bool OpenUdpSocket();

  // The control protocol's two send operations.
  bool SendControlOnFd(GWSocket::Handle fd, uint8_t opcode, const uint8_t* data, size_t len);
  bool SendControl(uint8_t opcode, const uint8_t* data, size_t len);
  static bool IsPreAuthControlOpcode(uint8_t op);
  // Runs the self-test named by id on the calling thread (TransportSelfTest.h); needs no server.
  static bool RunSelfTest(const std::string& id, std::string& out);

  // One datagram to the active phone's video or audio port; true when it left.
  bool SendVideoPacket(const uint8_t* data, size_t len);
  bool SendAudioPacket(const uint8_t* data, size_t len);

  // Dotted address of the active phone; empty while none is known.
  std::string GetPeerIPString() const;
  // A phone is promoted and has not gone.
  bool PeerKnown() const { return sender_.PeerKnown(); }

  void SetDiscoverable(bool on);
  void SetAdvertisedNetworkHealth(uint8_t nh);
  void RefreshAdvertisedVpnAddresses();
  // The install identity changed (the user renamed the computer): a running advertisement is
  // registered again, so that its service name and TXT record carry the new name. Nothing while
  // not advertising.
  void RefreshAdvertisedIdentity();
  void SetTransmitActive(bool active);
  bool TransmitActive() const { return transmitActive_.load(); }

  // The pairing handshake on fd (see PairingHandshake); the token, empty on failure.
  std::string DoPairingHandshake(GWSocket::Handle fd, std::string& outId, std::string& outName);
  // The hello-proof check with this server's replay cache.
  bool AcceptHelloProof(GWSocket::Handle fd, const std::string& proof, const std::string& token,
                        const std::string& id);

  // One pass of the heartbeat (which also writes the refusal counts that are due) and of the
  // transmit-state poll, as their threads run them each period (exposed so that tests can drive
  // them with long periods).
  void HeartbeatOnce();
  void PollTransmitStateOnce();

  // Connections accepted and not yet reaped, and those of them still in their handshake.
  size_t SessionCount() const;
  size_t PendingHandshakeCount() const;

  // Read by the hub and the instances without a call: the payload size of one media datagram
  // (1440, or 1200 when the phone reached this computer on one of its VPN addresses; written at
  // promotion).
  std::atomic<size_t> udpFragmentPayload{kLanFragmentPayload};
  // Consecutive failed media sends.
  std::atomic<int> udpFailureStreak{0};
  // Consecutive sends failed with EHOSTUNREACH; counts up to 5 and stops (the health loop reads
  // it).
  std::atomic<int> hostUnreachableStreak{0};

 private:
  struct ClientSession {
    GWSocket::Handle socket = GWSocket::kInvalid;
    uint32_t address = 0;  // the phone's IPv4 at accept, network order
    std::thread reader;    // started once the whole ClientHello has arrived
    // The ClientHello as it arrives, and when it is due (the hello deadline after accept). The
    // accept thread alone touches them until it starts the reader.
    ClientHelloReader hello;
    std::chrono::steady_clock::time_point helloDue{};
    // Under sessionMutex_:
    bool helloRead = false;  // the whole ClientHello came; the reader runs the rest
    bool promoted =
        false;  // passed its handshake and became the active phone (maybe replaced since)
    bool shutDown = false;  // another thread shut the socket down; the reader is leaving
    bool closed = false;  // the descriptor was released (by the reader, or by Stop after the join)
    bool replaced = false;  // another phone (or this phone anew) took over
    std::chrono::steady_clock::time_point replacedAt{};
    std::atomic<bool> finished{
        false};  // the reader has ended; the accept loop may join and free it
  };

  void AcceptLoop(uint16_t port);
  void ServeListener(GWSocket::Handle listener);
  bool StartThread(std::thread& thread, const char* what, std::function<void()> body);
  // Caller holds sessionMutex_. Whether a newcomer from address may come in, evicting the
  // session named (when not null) to make room for it.
  struct Admission {
    bool admit = true;
    ClientSession* evict = nullptr;
    size_t pending = 0;  // connections in their handshake before the newcomer
  };
  Admission AdmitLocked(uint32_t address) const;
  // Accept thread: takes the connections waiting in the listener's queue.
  void AcceptPending(GWSocket::Handle listener);
  // Accept thread: reads what has arrived of session's ClientHello; once it is whole, starts the
  // reader, and drops the connection when it cannot be one.
  void GatherHello(ClientSession& session);
  // Caller holds sessionMutex_ (accept thread). The session is still gathering its ClientHello.
  static bool GatheringHelloLocked(const ClientSession& session);
  void StartReaderLocked(ClientSession& session);
  // Logs why, then closes a connection still gathering its ClientHello.
  void DropGatheringLocked(ClientSession& session, PairingHandshake::HelloFailure failure);
  static void CloseGatheringLocked(ClientSession& session);
  // Caller holds sessionMutex_: the session is in its handshake and holds a slot.
  static bool PendingLocked(const ClientSession& session);
  // A connection's reader: ServeConnection (the rest of the handshake, promotion, the opcode
  // loop) inside the exception boundary, then LeaveConnection, which always runs.
  void ControlReadLoop(ClientSession* session);
  void ServeConnection(ClientSession* session);
  void LeaveConnection(ClientSession* session);
  bool PromoteClient(ClientSession* session, const std::string& id, const std::string& name);
  void HeartbeatLoop();
  void HeartbeatSessions();
  void TransmitStatePollLoop();
  // Sleeps one period on the wait condition; false when running was cleared.
  bool SleepPeriod(std::chrono::milliseconds period);
  void ReapFinishedSessions();
  bool SendUdp(const uint8_t* data, size_t len, uint16_t port);
  bool AnyInstanceActive() const;
  std::vector<VpnAddress> VpnAddresses() const;
  // Sends the transmit state to the active phone (or logs the skip).
  void SendTransmitState(bool active);
  // Caller holds advertiserMutex_.
  void StartAdvertiserLocked(const char* nullLog, const char* failLog);
  void UpdateTxtLocked();
  // Caller holds sessionMutex_: shuts the session's socket down (never closes it).
  static void ShutDownSessionLocked(ClientSession& session);

  const Options options_;

  // Lines about connections turned away or failing their handshake (see RefusalLog).
  RefusalLog refusals_;
  HelloReplayCache replayCache_;
  PairingGate pairingGate_;

  std::thread acceptThread_;
  std::thread heartbeatThread_;
  std::thread pollThread_;
  std::atomic<bool> running_{false};
  std::mutex waitMutex_;
  std::condition_variable waitCondition_;

  std::atomic<GWSocket::Handle> listeningSocket_{GWSocket::kInvalid};

  mutable std::mutex sessionMutex_;
  std::list<std::unique_ptr<ClientSession>> sessions_;
  std::string peerId_;  // under sessionMutex_

  // Senders that go to the active socket hold it while they read the socket and write; whoever
  // retires the active socket (a reader leaving, a promotion, Stop) changes it under this mutex, so
  // that a number read by a sender is still that phone's connection while the sender writes.
  std::mutex activeSocketMutex_;

  std::shared_mutex udpMutex_;  // shared: a media send; exclusive: opening or closing the socket
  GWSocket::Handle udpSocket_ = GWSocket::kInvalid;

  mutable std::mutex peerAddressMutex_;
  uint32_t peerAddress_ = 0;  // network order

  ControlSender sender_;  // the control-send mutex, the active socket, peer known
  PairingHandshake handshake_;

  std::mutex advertiserMutex_;
  std::unique_ptr<IServiceAdvertiser> advertiser_;  // under advertiserMutex_
  std::atomic<uint8_t> advertisedHealth_{0};
  AdvertisedVpn advertisedVpn_;  // under advertiserMutex_
  std::atomic<bool> discoverable_{true};
  std::atomic<uint16_t> controlPort_{kDefaultControlPort};

  std::atomic<bool> transmitActive_{false};
  std::atomic<int> inactiveTicks_{0};
  std::atomic<int64_t> lastInactiveMs_{0};
  std::atomic<uint32_t> edgeCount_{0};
};

}  // namespace Glasswing
