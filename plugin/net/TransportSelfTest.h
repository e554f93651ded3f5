// The transport's self-tests: what a phone's "SELFTEST <id>" test marker runs inside the host
// (NetworkTransport::RunSelfTest). Each guards one known way the transport can fail: a signal on a
// closed socket (P0.1), a lost wake-up at shut-down (P0.3), descriptor leaks (P0.4), the
// pre-pairing gate and the hello proof (P2.1), the two payload codecs (NH.1, TC.1), a pacer that
// cannot send a datagram larger than its burst (P6.1) and the VPN rules (VPN.1). A test uses no
// network peer and no stored data, and reports one line of text and whether it passed.
//
// Threads: Run works on the caller's thread; P0.3 and P6.1 start and join threads of their own
// before returning. Nothing is shared with a running control server.
//
// Every piece a test checks is reached through Functions, so that a test of the self-tests can
// hand one in broken and see the self-test report it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/GWSocket.h"
#include "foundation/NetworkHealth.h"
#include "foundation/Timecode.h"
#include "net/Pacer.h"
#include "net/VpnDetect.h"

namespace Glasswing {

// The pacer that "P6.1" drives: the plug-in's Pacer unless a test hands in another.
class ISelfTestPacer {
 public:
  virtual ~ISelfTestPacer() = default;
  virtual void Start(uint32_t bitsPerSecond, Pacer::SendFn videoSend, Pacer::SendFn audioSend) = 0;
  virtual void EnqueueVideoFrame(Pacer::Datagrams datagrams, bool keyframe,
                                 const void* chainKey) = 0;
  virtual void Stop() = 0;

  // Over a Pacer of its own.
  static std::unique_ptr<ISelfTestPacer> Create();
};

class TransportSelfTest {
 public:
  using Clock = std::chrono::steady_clock;

  // Each empty member is the plug-in's own.
  struct Functions {
    // P0.1: GWSocket::SelfTestNoSigPipe.
    std::function<bool(std::string& out)> noSigPipe;
    // P0.3: the shut-down step once running is to end: clear it, pass through the mutex and wake
    // every waiter.
    std::function<void(std::atomic<bool>& running, std::mutex& mutex,
                       std::condition_variable& condition)>
        stopWaiter;
    // P0.4: GWSocket::CreateTcpListener and GWSocket::Close.
    std::function<GWSocket::Handle(uint16_t port)> createListener;
    std::function<int(GWSocket::Handle fd)> closeSocket;
    // P2.1: NetworkTransport::IsPreAuthControlOpcode and SelfTestHelloProof.
    std::function<bool(uint8_t opcode)> isPreAuth;
    std::function<bool(std::string& out)> helloProof;
    // NH.1.
    std::function<void(const NetworkHealth& health, uint8_t* out)> encodeHealth;
    std::function<bool(const uint8_t* data, size_t length, NetworkHealth& out)> decodeHealth;
    // TC.1.
    std::function<TimecodeFormat(int64_t rateNumerator, int64_t rateDenominator, bool allowDrop)>
        timecodeFormatFor;
    std::function<Timecode(int64_t frame, const TimecodeFormat& format)> timecodeFromFrame;
    std::function<int64_t(int64_t time, int64_t frameDuration)> frameNumberAt;
    std::function<void(uint32_t pts, const Timecode& timecode, uint8_t* out)> encodeTimecode;
    std::function<bool(const uint8_t* data, size_t length, uint32_t& pts, Timecode& out)>
        decodeTimecode;
    // P6.1: ISelfTestPacer::Create.
    std::function<std::unique_ptr<ISelfTestPacer>()> makePacer;
    // VPN.1: SelfTestVpnClassifier and GWSocket::FindVpnAddresses (this computer's fields).
    std::function<bool(std::string& out)> vpnClassifier;
    std::function<std::vector<VpnAddress>()> vpnAddresses;
    // The time P0.3 and P6.1 measure and P6.1 polls by: the steady clock and a real sleep.
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  TransportSelfTest();
  explicit TransportSelfTest(Functions functions);

  // Runs the test named by id (exact, case-sensitive), writes its report into out; true when it
  // passed. An id that names no test fails with "unknown self-test id '<id>'".
  bool Run(const std::string& id, std::string& out) const;

 private:
  bool NoSigPipe(std::string& out) const;
  bool ShutdownWakeup(std::string& out) const;
  bool ListenerChurn(std::string& out) const;
  bool PrePairingGate(std::string& out) const;
  bool HealthCodec(std::string& out) const;
  bool TimecodeChecks(std::string& out) const;
  bool PacerBurst(std::string& out) const;
  bool VpnRules(std::string& out) const;

  Functions f_;
};

}  // namespace Glasswing
