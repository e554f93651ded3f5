/*
 * Runs the TCP control server that phones connect to, and decides which one connected phone is the
 * active peer. The accept thread polls the listener and each connection still sending its
 * ClientHello; a complete one gets a reader thread, which finishes pairing, promotes the session
 * and then passes opcodes to onControl until the connection ends. A heartbeat thread and a
 * transmit-state thread run beside them until Stop. The session list and its flags are guarded by
 * sessionMutex_, and activeSocketMutex_, which guards the choice of active socket, is taken after
 * it when both are needed.
 */
#include "net/NetworkTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <utility>

#include "foundation/PeerText.h"
#include "foundation/ThreadBoundary.h"
#include "net/ControlPayloadReader.h"
#include "net/ControlProtocol.h"
#include "net/InstallIdentity.h"
#include "net/NetworkLog.h"

namespace Glasswing {
namespace {

// Widens the handle to match the %lld used for descriptors in the log lines.
long long Fd(GWSocket::Handle fd) { return static_cast<long long>(fd); }

// Monotonic, so a change of the wall clock cannot distort the transmit gap measured from it.
int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

NetworkTransport::NetworkTransport() : NetworkTransport(Options{}) {}

// Members are initialised in their declaration order, not the order written here: options_ has to
// be declared ahead of the members that read it, and handshake_ after the four it is handed.
NetworkTransport::NetworkTransport(Options options)
    : options_(std::move(options)),
      refusals_(NetworkLog(), {}, options_.refusalLogInterval),
      replayCache_(HelloReplayCache::SteadyNow{}, HelloReplayCache::UnixNow{}, &refusals_),
      pairingGate_(options_.pairingPolicy, options_.pairingClock),
      handshake_(sender_, replayCache_, pairingGate_, refusals_, options_.handshakeDeadlines,
                 options_.host) {
  GWSocket::Init();
}

NetworkTransport::~NetworkTransport() {
  // The threads capture this, so they must be joined before any member is destroyed, and before
  // the socket layer is shut down.
  Stop();
  GWSocket::Shutdown();
}

// ---- start and stop --------------------------------------------------------------------------

void NetworkTransport::StartListening(uint16_t port) {
  // A second start while running does nothing; the exchange lets exactly one of two simultaneous
  // callers through.
  if (running_.exchange(true)) return;
  GW_LOG_INFO(NetworkLog(), "StartListening control=:%u video=:%u audio=:%u",
              static_cast<unsigned>(port), static_cast<unsigned>(kVideoPort),
              static_cast<unsigned>(kAudioPort));
  OpenUdpSocket();

  controlPort_.store(port);
  // A thread that cannot be made leaves the server without that service (its line says which),
  // as a listener that cannot be made does.
  StartThread(acceptThread_, "accept loop", [this, port] { AcceptLoop(port); });

  // Read from the identity file on each start, so a switch saved while the server was stopped
  // takes effect here.
  discoverable_.store(LoadDiscoverable());
  const AdvertisedVpn vpn = AdvertisedVpnFields(VpnAddresses());
  if (!vpn.ts.empty() || !vpn.vpn.empty()) {
    GW_LOG_INFO(NetworkLog(), "[net] VPN addresses ts=%{public}s vpn=%{public}s", vpn.ts.c_str(),
                vpn.vpn.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(advertiserMutex_);
    advertisedVpn_ = vpn;
    if (discoverable_.load()) {
      transmitActive_.store(AnyInstanceActive());
      StartAdvertiserLocked("ServiceAdvertiser factory returned null — mDNS skipped",
                            "ServiceAdvertiser::Start failed — Bonjour discovery disabled");
    } else {
      GW_LOG_INFO(NetworkLog(), "discoverable=false — skipping mDNS advertisement");
    }
  }

  StartThread(pollThread_, "transmit-state poll", [this] { TransmitStatePollLoop(); });
  StartThread(heartbeatThread_, "heartbeat loop", [this] { HeartbeatLoop(); });
}

// The order matters. The accept thread is joined first, so no session is added and no reader
// started while the rest are shut down; sockets are then shut down to unblock the readers, and the
// readers are joined last. A call when not running returns at once.
void NetworkTransport::Stop() {
  if (!running_.exchange(false)) return;
  GW_LOG_INFO(NetworkLog(), "Stop");
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  // The empty locked block above closes the gap in which a sleeper has tested running_ but not yet
  // begun to wait. Without it this notification could fall into that gap and the sleeper would
  // last its whole period.
  waitCondition_.notify_all();

  sender_.SetPeerKnown(false);
  {
    // The exclusive lock waits for whoever holds the mutex shared, and the member already reads
    // kInvalid when the descriptor is closed, so its number is not used afterwards.
    std::unique_lock<std::shared_mutex> lock(udpMutex_);
    GWSocket::Close(std::exchange(udpSocket_, GWSocket::kInvalid));
  }
  // The accept thread sees running cleared within one poll and closes its listener itself.
  if (acceptThread_.joinable()) acceptThread_.join();

  {
    // PromoteClient tests running_ under this same mutex, so a handshake that finishes after this
    // block cannot install a new active socket.
    std::lock_guard<std::mutex> lock(sessionMutex_);
    {
      std::lock_guard<std::mutex> activeLock(activeSocketMutex_);
      sender_.ExchangeActiveSocket(GWSocket::kInvalid);
    }
    peerId_.clear();
    // Wakes every reader, in its handshake or its opcode loop; each closes its own socket.
    for (const auto& session : sessions_) ShutDownSessionLocked(*session);
  }

  if (heartbeatThread_.joinable()) heartbeatThread_.join();
  if (pollThread_.joinable()) pollThread_.join();

  // The list is moved out so that the readers can be joined without the session mutex: each one
  // takes it in LeaveConnection, and joining under it would deadlock.
  std::list<std::unique_ptr<ClientSession>> sessions;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    sessions.swap(sessions_);
  }
  for (const auto& session : sessions) {
    // A connection that was still gathering its ClientHello has no reader and the accept thread is
    // gone, so its socket is closed by the branch below.
    if (session->reader.joinable()) session->reader.join();
    if (!session->closed) {  // every reader closes its socket; this only guards against a leak
      session->closed = true;
      GWSocket::Close(session->socket);
    }
  }
  sessions.clear();
  {
    std::lock_guard<std::mutex> lock(peerAddressMutex_);
    peerAddress_ = 0;
  }

  std::lock_guard<std::mutex> lock(advertiserMutex_);
  if (advertiser_) {
    advertiser_->Stop();
    advertiser_.reset();
  }
}

// Waits for one period or until Stop, whichever comes first, and tells whether the server still
// runs; the loops use the result as their condition. The predicate absorbs spurious wake-ups and
// returns at once when running_ is already false.
bool NetworkTransport::SleepPeriod(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  waitCondition_.wait_for(lock, period, [this] { return !running_.load(); });
  return running_.load();
}

// ---- accepting connections ---------------------------------------------------------------------

void NetworkTransport::AcceptLoop(uint16_t port) {
  const GWSocket::Handle listener = GWSocket::CreateTcpListener(port);
  if (listener == GWSocket::kInvalid) {
    // Fetched before any other call can overwrite the last error.
    const std::string error = GWSocket::LastErrorMessage();
    GW_LOG_ERROR(NetworkLog(), "CreateTcpListener(:%u) failed: %{public}s",
                 static_cast<unsigned>(port), error.c_str());
    return;
  }
  listeningSocket_.store(listener);
  GW_LOG_INFO(NetworkLog(), "Listening on :%u", static_cast<unsigned>(port));
  // An exception ends the accepting (the server then takes no new phone until it is restarted);
  // the listener is closed all the same.
  RunGuarded(NetworkLog(), "accept loop", [&] { ServeListener(listener); });
  // Withdrawn before the close, so listeningSocket_ does not name a descriptor number that the
  // system may hand out again.
  listeningSocket_.store(GWSocket::kInvalid);
  GWSocket::Close(listener);
}

void NetworkTransport::ServeListener(GWSocket::Handle listener) {
  // One poll over the listener and every connection still gathering its ClientHello. Those have
  // no thread of their own: only once a whole ClientHello has come does a connection get its
  // reader. Sessions in this phase are closed and freed only on this thread, so the pointers in
  // `gathering` stay valid across the poll (a session evicted meanwhile is marked closed).
  std::vector<pollfd> polls;
  std::vector<ClientSession*> gathering;
  while (running_.load()) {
    // Done on every pass, so ended connections are joined and freed even when no new phone
    // arrives.
    ReapFinishedSessions();
    int timeoutMs = kAcceptPollMs;
    // Entry 0 is the listener, and gathering[i] belongs to polls[i + 1]; both vectors must grow
    // together. With two gathering connections polls holds three entries.
    polls.assign(1, pollfd{static_cast<int>(listener), POLLIN, 0});
    gathering.clear();
    {
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard<std::mutex> lock(sessionMutex_);
      for (const auto& session : sessions_) {
        if (!GatheringHelloLocked(*session)) continue;
        if (now >= session->helloDue) {
          // Only marks the session closed and finished. The list itself is not changed, so the
          // loop's iterator stays valid; the next reap removes the entry.
          DropGatheringLocked(*session, PairingHandshake::HelloFailure::TimedOut);
          continue;
        }
        // Rounded up: with 0.4 ms left the wait is 1 ms. Rounding down would give 0 and make the
        // loop spin until the deadline passes.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(session->helloDue - now).count();
        timeoutMs = std::min<int>(timeoutMs, static_cast<int>(left));
        polls.push_back(pollfd{static_cast<int>(session->socket), POLLIN, 0});
        gathering.push_back(session.get());
      }
    }
    // Nothing to read, but going round again is what expires overdue hellos and notices that
    // running_ was cleared.
    if (::poll(polls.data(), polls.size(), timeoutMs) <= 0) continue;  // time-out or EINTR
    // May evict a session that is also in gathering, which is why GatherHello tests its state
    // again before touching the socket.
    if (polls[0].revents != 0) AcceptPending(listener);
    for (size_t i = 0; i < gathering.size(); ++i) {
      if (polls[i + 1].revents != 0) GatherHello(*gathering[i]);
    }
  }
}

void NetworkTransport::AcceptPending(GWSocket::Handle listener) {
  // The queue may hold many connections under a flood; take a batch before looking at the
  // gathering connections again.
  constexpr int kBatch = 64;
  for (int i = 0; i < kBatch && running_.load(); ++i) {
    // The poll already reported the listener for the first round. Later rounds ask without
    // waiting, so an empty queue ends the batch instead of blocking in Accept.
    if (i > 0 && !GWSocket::WaitReadable(listener, 0)) return;
    uint32_t ip = 0;
    const GWSocket::Handle client = GWSocket::Accept(listener, &ip, nullptr);
    if (client == GWSocket::kInvalid) {
      // Out of descriptors, say: the listener stays readable, so wait a poll period instead of
      // spinning.
      SleepPeriod(std::chrono::milliseconds(kAcceptPollMs));
      return;
    }
    // Stop may have begun during the accept; the new socket is in no list yet, so it has to be
    // closed here.
    if (!running_.load()) {
      GWSocket::Close(client);
      return;
    }
    const std::string address = GWSocket::IPv4ToString(ip);

    // Held from the admission decision to the push_back, so the counts AdmitLocked saw still hold
    // when the session is added.
    std::lock_guard<std::mutex> lock(sessionMutex_);
    const Admission admission = AdmitLocked(ip);
    if (!admission.admit) {
      refusals_.Note(
          "Client refused", OsLog::Level::Default,
          "Client refused fd=%lld ip=%{public}s — %zu connections already in their handshake",
          Fd(client), address.c_str(), admission.pending);
      GWSocket::Close(client);
      continue;
    }
    if (admission.evict != nullptr) {
      refusals_.Note("Client evicted", OsLog::Level::Default,
                     "Client evicted fd=%lld ip=%{public}s — no ClientHello yet, its slot goes to "
                     "a newcomer from %{public}s",
                     Fd(admission.evict->socket),
                     GWSocket::IPv4ToString(admission.evict->address).c_str(), address.c_str());
      // The evicted entry stays in the list until the next reap, but being closed it no longer
      // counts as pending.
      CloseGatheringLocked(*admission.evict);
    }
    GWSocket::ConfigureTcpClient(client, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds,
                                 kKeepAliveProbes);
    refusals_.Note("Client connected", OsLog::Level::Info,
                   "Client connected fd=%lld ip=%{public}s — awaiting ClientHello", Fd(client),
                   address.c_str());
    auto session = std::make_unique<ClientSession>();
    session->socket = client;
    session->address = ip;
    // One fixed deadline for the whole ClientHello: bytes that trickle in do not extend it.
    session->helloDue = std::chrono::steady_clock::now() + handshake_.HelloDeadline();
    sessions_.push_back(std::move(session));
  }
}

// Takes what has arrived without blocking, and either returns to wait for more, hands the
// connection to a reader thread, or drops it. The socket is read outside the session mutex; that
// is sound because, until a reader exists, only this thread closes it while the server runs.
void NetworkTransport::GatherHello(ClientSession& session) {
  uint8_t buffer[256];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(sessionMutex_);
      if (!GatheringHelloLocked(session)) return;  // evicted while this pass ran
    }
    // Takes no more than the hello reader asks for, in pieces of at most 256 bytes.
    const size_t wanted = std::min(session.hello.Wanted(), sizeof(buffer));
    const ssize_t n = ::recv(static_cast<int>(session.socket), buffer, wanted, MSG_DONTWAIT);
    // Nothing more for now, or a signal came in: the partial hello is kept in the session and the
    // next poll resumes it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;

    std::lock_guard<std::mutex> lock(sessionMutex_);
    // 0 means the phone closed its side; a negative result here is a real socket error. Both count
    // as closed.
    if (n <= 0) {
      DropGatheringLocked(session, PairingHandshake::HelloFailure::Closed);
      return;
    }
    // Inside this switch, continue reads the next piece, while break leads to the drop below.
    switch (session.hello.Feed(buffer, static_cast<size_t>(n))) {
      case ClientHelloReader::State::Reading:
        continue;
      case ClientHelloReader::State::Complete:
        // A complete ClientHello without an id is dropped like a malformed one.
        if (session.hello.Message().id.empty()) break;
        StartReaderLocked(session);
        return;
      case ClientHelloReader::State::NotAHello:
      case ClientHelloReader::State::Malformed:
        break;
    }
    DropGatheringLocked(session, PairingHandshake::FailureOf(
                                     session.hello, PairingHandshake::HelloFailure::Closed));
    return;
  }
}

// The raw pointer stays valid for the thread's whole life, because a session is freed only after
// its reader has been joined.
void NetworkTransport::StartReaderLocked(ClientSession& session) {
  ClientSession* const raw = &session;
  if (!StartThread(session.reader, "control reader", [this, raw] { ControlReadLoop(raw); })) {
    refusals_.Note("control: no reader thread", OsLog::Level::Error,
                   "control: no reader thread for fd=%lld — dropping", Fd(session.socket));
    // The thread never started, so the accept thread still owns the socket and may close it.
    CloseGatheringLocked(session);
    return;
  }
  // From here the reader owns the socket: the accept thread stops polling it, and it can no longer
  // be evicted.
  session.helloRead = true;
}

bool NetworkTransport::StartThread(std::thread& thread, const char* what,
                                   std::function<void()> body) {
  // A supplied starter replaces the guarded default entirely. In both cases false means that no
  // thread runs and the caller must manage without it.
  if (options_.startThread) return options_.startThread(thread, what, std::move(body));
  return StartGuardedThread(thread, NetworkLog(), what, std::move(body));
}

void NetworkTransport::DropGatheringLocked(ClientSession& session,
                                           PairingHandshake::HelloFailure failure) {
  handshake_.ReportHelloFailure(failure, session.hello);
  refusals_.Note("control: pair handshake failed", OsLog::Level::Default,
                 "control: pair handshake failed fd=%lld — dropping", Fd(session.socket));
  CloseGatheringLocked(session);
}

void NetworkTransport::CloseGatheringLocked(ClientSession& session) {
  // No reader yet: this thread owns the socket. Heartbeats skip a closed session, and they run
  // under the session mutex held here, so none can be on its way to this number.
  session.closed = true;
  GWSocket::Close(session.socket);
  // There is no reader to set this, so it is set here for the next reap to free the entry.
  session.finished.store(true);
}

bool NetworkTransport::GatheringHelloLocked(const ClientSession& session) {
  return !session.helloRead && !session.closed;
}

// Finished entries are spliced out under the mutex and joined after it is released, so a reader
// that is just returning holds up nobody else.
void NetworkTransport::ReapFinishedSessions() {
  std::list<std::unique_ptr<ClientSession>> finished;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // Taken before the splice, after which the iterator belongs to the other list and its
      // successor would be lost.
      auto next = std::next(it);
      if ((*it)->finished.load()) finished.splice(finished.end(), sessions_, it);
      it = next;
    }
  }
  for (const auto& session : finished) {
    if (session->reader.joinable()) session->reader.join();
  }
}

size_t NetworkTransport::SessionCount() const {
  // Counts list entries, including ended ones that have not been reaped yet.
  std::lock_guard<std::mutex> lock(sessionMutex_);
  return sessions_.size();
}

size_t NetworkTransport::PendingHandshakeCount() const {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                           [](const auto& s) { return PendingLocked(*s); }));
}

bool NetworkTransport::PendingLocked(const ClientSession& session) {
  // Covers both phases before promotion: gathering the ClientHello, and pairing on a reader
  // thread.
  return !session.promoted && !session.shutDown && !session.closed && !session.finished.load();
}

// Decides on a newcomer: admit, admit after evicting another connection, or refuse. With caps of 4
// per address and 8 in all, and A holding 4, B 3 and C 1, a newcomer from C evicts A's oldest
// connection without a ClientHello, and one from A does the same to its own address. If all of A's
// connections have readers, either newcomer is refused.
NetworkTransport::Admission NetworkTransport::AdmitLocked(uint32_t address) const {
  Admission admission;
  std::unordered_map<uint32_t, size_t> perAddress;
  for (const auto& session : sessions_) {
    if (!PendingLocked(*session)) continue;
    ++admission.pending;
    ++perAddress[session->address];
  }
  // The lookup adds a zero entry for an address not seen before, which cannot change the maximum
  // taken below. The newcomer itself is not in the count.
  const bool addressFull = perAddress[address] >= options_.maxPendingPerAddress;
  if (!addressFull && admission.pending < options_.maxPendingHandshakes) return admission;

  // The address to give up a connection: the newcomer's own when it is at its cap, otherwise
  // whichever holds the most (its oldest evictable connection, in accept order).
  size_t most = 0;
  for (const auto& [from, count] : perAddress) most = std::max(most, count);
  for (const auto& session : sessions_) {
    // A connection with a reader is passed over: its socket belongs to that thread and must not be
    // closed from here.
    if (!PendingLocked(*session) || session->helloRead) continue;
    const bool candidate =
        addressFull ? session->address == address : perAddress[session->address] == most;
    if (candidate) {
      admission.evict = session.get();
      return admission;
    }
  }
  admission.admit = false;
  return admission;
}

// Shuts the socket down without closing it. That wakes a reader blocked in a receive, while the
// descriptor number stays taken until the reader closes it, so it cannot meanwhile come to mean
// another connection.
void NetworkTransport::ShutDownSessionLocked(ClientSession& session) {
  if (session.closed || session.shutDown) return;
  session.shutDown = true;
  GWSocket::ShutdownBoth(session.socket);
}

// ---- one connection
// ------------------------------------------------------------------------------

std::string NetworkTransport::DoPairingHandshake(GWSocket::Handle fd, std::string& outId,
                                                 std::string& outName) {
  return handshake_.Run(fd, outId, outName);
}

bool NetworkTransport::AcceptHelloProof(GWSocket::Handle fd, const std::string& proof,
                                        const std::string& token, const std::string& id) {
  return replayCache_.AcceptHelloProof(fd, proof, token, id);
}

void NetworkTransport::ControlReadLoop(ClientSession* session) {
  // A callback that throws (the hub's, an instance's) ends this connection, not the host.
  RunGuarded(NetworkLog(), "control reader", [&] { ServeConnection(session); });
  // Stands outside the guard, so the socket is closed and the session marked finished after an
  // exception too.
  LeaveConnection(session);
}

void NetworkTransport::ServeConnection(ClientSession* session) {
  const GWSocket::Handle fd = session->socket;
  std::string id;
  std::string name;
  const std::string token = handshake_.Continue(fd, session->hello.Message(), id, name);
  // An empty token means that pairing failed. When PromoteClient refuses instead, because the
  // server or session is shutting down, nothing is logged here and the connection just ends.
  if (token.empty()) {
    refusals_.Note("control: pair handshake failed", OsLog::Level::Default,
                   "control: pair handshake failed fd=%lld — dropping", Fd(fd));
  } else if (PromoteClient(session, id, name)) {
    // Called with no transport mutex held, so the callback may use the transport's sending
    // methods.
    if (onClientPromoted) onClientPromoted();
    // The new phone is told the current state at once, since the poll loop sends only changes. The
    // inactivity count starts again, so ticks from before it connected do not count.
    const bool active = AnyInstanceActive();
    transmitActive_.store(active);
    inactiveTicks_.store(0);
    SendTransmitState(active);

    ControlPayloadBuffer buffer;
    while (running_.load()) {
      uint8_t opcode = 0;
      if (!GWSocket::RecvAll(fd, &opcode, 1)) {
        GW_LOG_INFO(NetworkLog(), "control: client disconnected fd=%lld", Fd(fd));
        break;
      }
      // A displaced connection's bytes never reach the hub: checked before the payload is read and
      // again before delivery, since the takeover may happen while the payload arrives.
      if (sender_.ActiveSocket() != fd) {
        GW_LOG_INFO(NetworkLog(), "control: fd=%lld was replaced — ignoring 0x%02x, closing",
                    Fd(fd), static_cast<unsigned>(opcode));
        break;
      }
      const ControlReadResult message = ReadSessionPayload(fd, opcode, buffer);
      if (message.status != ControlReadStatus::Ok) break;  // logged by the reader
      if (sender_.ActiveSocket() != fd) {
        GW_LOG_INFO(NetworkLog(), "control: fd=%lld was replaced — ignoring 0x%02x, closing",
                    Fd(fd), static_cast<unsigned>(opcode));
        break;
      }
      if (onControl) onControl(opcode, message.data, message.len);
    }
  }
}

void NetworkTransport::LeaveConnection(ClientSession* session) {
  const GWSocket::Handle fd = session->socket;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    bool wasActive = false;
    {
      std::lock_guard<std::mutex> activeLock(activeSocketMutex_);
      // Clears the active socket only if it is still this one: a displaced reader leaving late
      // must not disconnect its successor.
      wasActive = sender_.ClearActiveSocketIf(fd);
    }
    if (wasActive) {
      sender_.SetPeerKnown(false);
      peerId_.clear();
      GW_LOG_INFO(NetworkLog(), "control read loop exit fd=%lld — closed + peer cleared", Fd(fd));
    } else if (session->promoted) {
      GW_LOG_INFO(NetworkLog(), "control read loop exit fd=%lld — not active (current=%lld)",
                  Fd(fd), Fd(sender_.ActiveSocket()));
    } else {
      refusals_.Note("control read loop exit — not active", OsLog::Level::Info,
                     "control read loop exit fd=%lld — not active (current=%lld)", Fd(fd),
                     Fd(sender_.ActiveSocket()));
    }
    // The one place a connection's descriptor is released while the server runs: its own reader,
    // after no other thread can still send on it (heartbeats run under this mutex, the active
    // socket no longer names it).
    if (!session->closed) {
      session->closed = true;
      GWSocket::Close(fd);
    }
  }
  // The reader's last access to the session; from here the accept thread may join it and free the
  // entry.
  session->finished.store(true);
}

// Makes a paired connection the active peer and displaces the previous one. Everything happens
// under the session mutex, so Stop, heartbeats and another promotion see either the old peer or
// the new one.
bool NetworkTransport::PromoteClient(ClientSession* session, const std::string& id,
                                     const std::string& name) {
  const std::vector<VpnAddress> vpn = VpnAddresses();  // reads the interface list: outside the lock

  std::lock_guard<std::mutex> lock(sessionMutex_);
  // Stop or a shutdown may have come while the handshake ran; such a session must not become
  // active.
  if (!running_.load() || session->closed || session->shutDown) return false;

  // The local end of the connection shows which of this computer's addresses the phone reached,
  // and so which fragment size applies. An address of 0 matches no VPN entry.
  const uint32_t local = GWSocket::LocalIPv4(session->socket);
  const bool viaVpn = std::any_of(vpn.begin(), vpn.end(), [local](const VpnAddress& a) {
    return local != 0 && a.ipv4 == local;
  });
  if (viaVpn) {
    udpFragmentPayload.store(kVpnFragmentPayload);
    GW_LOG_INFO(NetworkLog(),
                "[net] peer %{public}s reached our VPN address %{public}s — %zu-byte fragments",
                GWSocket::IPv4ToString(session->address).c_str(),
                GWSocket::IPv4ToString(local).c_str(), kVpnFragmentPayload);
  } else {
    udpFragmentPayload.store(kLanFragmentPayload);
  }
  {
    std::lock_guard<std::mutex> addressLock(peerAddressMutex_);
    peerAddress_ = session->address;
  }
  GWSocket::Handle old = GWSocket::kInvalid;
  {
    std::lock_guard<std::mutex> activeLock(activeSocketMutex_);
    old = sender_.ExchangeActiveSocket(session->socket);
  }
  // Compared before peerId_ is overwritten; the result decides whether the old connection is told
  // that another phone took over.
  const bool sameDevice = id == peerId_;
  peerId_ = id;
  sender_.SetPeerKnown(true);
  hostUnreachableStreak.store(0);
  session->promoted = true;

  if (old != GWSocket::kInvalid && old != session->socket) {
    for (const auto& other : sessions_) {
      // Closed entries are skipped because they linger until reaped and their descriptor number
      // may already belong to a newer connection.
      if (other->socket != old || other->closed || other->replaced) continue;
      if (sameDevice) {
        GW_LOG_INFO(NetworkLog(), "Replaced old client fd=%lld — same device reconnecting",
                    Fd(old));
      } else {
        // The length travels in one byte, so the name is cut at 255 bytes: a 300-byte name gives n
        // = 255 and a payload of 256 bytes.
        const size_t n = std::min<size_t>(name.size(), 255);
        std::vector<uint8_t> payload(1 + n);
        payload[0] = static_cast<uint8_t>(n);
        std::copy_n(name.begin(), n, payload.begin() + 1);
        const bool sent =
            sender_.SendControlOnFd(old, ToPhone::ClientReplaced, payload.data(), payload.size());
        GW_LOG_INFO(NetworkLog(),
                    "Replaced old client fd=%lld by %{public}s — ClientReplaced %{public}s",
                    Fd(old), PeerText(name).c_str(), sent ? "sent" : "send FAILED");
      }
      // Only the sending side is ended: the old phone can still receive what was sent, then sees
      // the end of the stream. Its reader stays until it hangs up, or until HeartbeatSessions
      // closes it after the grace period.
      GWSocket::ShutdownWrite(old);
      other->replaced = true;
      other->replacedAt = std::chrono::steady_clock::now();
      break;
    }
  }
  return true;
}

// ---- heartbeat and transmit state
// ------------------------------------------------------------------

void NetworkTransport::HeartbeatLoop() {
  GW_LOG_INFO(NetworkLog(), "HeartbeatLoop: START");
  while (SleepPeriod(options_.heartbeatPeriod)) HeartbeatOnce();
  GW_LOG_INFO(NetworkLog(), "HeartbeatLoop: END");
}

void NetworkTransport::HeartbeatOnce() {
  HeartbeatSessions();
  // Runs after the session mutex has been released.
  refusals_.Flush();
}

void NetworkTransport::HeartbeatSessions() {
  const auto now = std::chrono::steady_clock::now();
  // Held across the sends so that no descriptor in the list can be closed and reused midway.
  // Connections still in their handshake get heartbeats too.
  std::lock_guard<std::mutex> lock(sessionMutex_);
  for (const auto& session : sessions_) {
    if (session->closed || session->shutDown) continue;
    if (!session->replaced) {
      const bool ok = sender_.SendControlOnFd(session->socket, ToPhone::kHeartbeat, nullptr, 0);
      GW_LOG_DEBUG(NetworkLog(), "HeartbeatLoop: fd=%lld send=%{public}s", Fd(session->socket),
                   ok ? "ok" : "FAIL");
    } else if (now - session->replacedAt >= options_.replacedGrace) {
      // The old phone kept its end open for the whole grace period; the shutdown wakes its reader,
      // which then closes the socket.
      GW_LOG_INFO(NetworkLog(), "HeartbeatLoop: replaced client fd=%lld never hung up — closing",
                  Fd(session->socket));
      ShutDownSessionLocked(*session);
    }
  }
}

void NetworkTransport::TransmitStatePollLoop() {
  GW_LOG_INFO(NetworkLog(), "TransmitStatePollLoop: START");
  while (SleepPeriod(options_.transmitPollPeriod)) PollTransmitStateOnce();
  GW_LOG_INFO(NetworkLog(), "TransmitStatePollLoop: END");
}

// Turns the instances' state into edges for the phone. Active is reported on the first poll that
// sees it, inactive only on the third in a row: polls reading active, inactive, inactive, active
// send nothing. Only an edge gets as far as the advertisement update at the end.
void NetworkTransport::PollTransmitStateOnce() {
  const bool active = AnyInstanceActive();
  const int64_t now = SteadyMillis();
  if (active) {
    inactiveTicks_.store(0);
    // The exchange yields the earlier value; true means that the phone already knows.
    if (transmitActive_.exchange(true)) return;
    GW_LOG_INFO(NetworkLog(), "transmit: edge inactive → active");
    SendTransmitState(true);
    // 0 stands for no earlier inactive edge. Taking the value out makes each gap logged once,
    // measured from the poll that reported inactive.
    const int64_t last = lastInactiveMs_.exchange(0);
    if (last != 0) {
      GW_LOG_INFO(NetworkLog(), "[sample] transmit gap=%lldms edges=%u",
                  static_cast<long long>(now - last), static_cast<unsigned>(edgeCount_.load()));
    }
  } else {
    if (!transmitActive_.load()) return;
    // fetch_add returns the count before the addition, hence the + 1: the third inactive poll in a
    // row gives 3.
    const int ticks = inactiveTicks_.fetch_add(1) + 1;
    if (ticks < 3) return;
    GW_LOG_INFO(NetworkLog(), "transmit: edge active → inactive after %d ticks", ticks);
    transmitActive_.store(false);
    inactiveTicks_.store(0);
    SendTransmitState(false);
    lastInactiveMs_.store(now);
    edgeCount_.fetch_add(1);
  }
  // Keep the advertised "transmit" value in step with the state the phone was just told.
  std::lock_guard<std::mutex> lock(advertiserMutex_);
  UpdateTxtLocked();
}

// Sends at once, without the poll's three-tick delay, and only on a change. The poll still has its
// say: if no instance is active, it turns a true set here back to false after three ticks.
void NetworkTransport::SetTransmitActive(bool active) {
  const bool before = transmitActive_.exchange(active);
  if (before == active) return;
  GW_LOG_INFO(NetworkLog(), "SetTransmitActive %{public}s → %{public}s", before ? "true" : "false",
              active ? "true" : "false");
  SendTransmitState(active);
}

void NetworkTransport::SendTransmitState(bool active) {
  const uint8_t state = active ? 1 : 0;
  SendControl(ToPhone::kTransmitState, &state, 1);
}

bool NetworkTransport::AnyInstanceActive() const {
  // Without a callback nothing counts as active.
  return isAnyInstanceActive ? isAnyInstanceActive() : false;
}

std::vector<VpnAddress> NetworkTransport::VpnAddresses() const {
  return options_.vpnAddresses ? options_.vpnAddresses() : GWSocket::FindVpnAddresses();
}

// ---- control sends
// ---------------------------------------------------------------------------------

bool NetworkTransport::SendControlOnFd(GWSocket::Handle fd, uint8_t opcode, const uint8_t* data,
                                       size_t len) {
  // Takes no lock, so the caller must make sure that fd stays open during the send.
  return sender_.SendControlOnFd(fd, opcode, data, len);
}

bool NetworkTransport::SendControl(uint8_t opcode, const uint8_t* data, size_t len) {
  // Held during the whole send: LeaveConnection needs this mutex before it closes the active
  // socket, so the descriptor cannot be released or replaced midway.
  std::lock_guard<std::mutex> lock(activeSocketMutex_);
  return sender_.SendControl(opcode, data, len);
}

bool NetworkTransport::IsPreAuthControlOpcode(uint8_t op) {
  // The namespace qualifier is needed: without it the name would resolve to this method, which
  // would call itself forever.
  return Glasswing::IsPreAuthControlOpcode(op);
}

}  // namespace Glasswing
