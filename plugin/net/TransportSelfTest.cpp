/*
 * Runs one named self-test and turns its outcome into a pass flag and a line of text. Run looks
 * the id up in a table of member functions and catches what the chosen test throws. The tests
 * reach the code they check through f_, whose empty members WithDefaults fills once at
 * construction, so they call them without testing for null. Two tests start threads that refer to
 * their local variables, so each must end its thread before it returns.
 */
#include "net/TransportSelfTest.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "net/HelloProofSelfTest.h"
#include "net/NetworkTransport.h"
#include "net/VpnSelfTest.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

// Forwards to a Pacer it owns, so a self-test run does not touch a pacer that is carrying a live
// stream.
class PlainPacer final : public ISelfTestPacer {
 public:
  void Start(uint32_t bitsPerSecond, Pacer::SendFn videoSend, Pacer::SendFn audioSend) override {
    // Set ahead of Start so that pacing begins at the requested rate.
    pacer_.SetBitrate(bitsPerSecond);
    pacer_.Start(std::move(videoSend), std::move(audioSend));
  }
  void EnqueueVideoFrame(Pacer::Datagrams datagrams, bool keyframe, const void* chainKey) override {
    pacer_.EnqueueVideoFrame(std::move(datagrams), keyframe, chainKey);
  }
  void Stop() override { pacer_.Stop(); }

 private:
  Pacer pacer_;
};

// Fills only the empty members, so a caller can replace a single function and keep the plug-in's
// own for the rest.
TransportSelfTest::Functions WithDefaults(TransportSelfTest::Functions f) {
  if (!f.noSigPipe) f.noSigPipe = GWSocket::SelfTestNoSigPipe;
  if (!f.stopWaiter) {
    f.stopWaiter = [](std::atomic<bool>& running, std::mutex& mutex,
                      std::condition_variable& condition) {
      // The flag is cleared before the mutex is taken: a waiter that gets the mutex afterwards
      // reads false and does not sleep again.
      running.store(false);
      // A waiter between its test of the flag and its wait holds the mutex: passing through it
      // here means the wake-up below cannot fall into that gap.
      { std::lock_guard lock(mutex); }
      condition.notify_all();
    };
  }
  if (!f.createListener) f.createListener = GWSocket::CreateTcpListener;
  if (!f.closeSocket) f.closeSocket = GWSocket::Close;
  if (!f.isPreAuth) f.isPreAuth = NetworkTransport::IsPreAuthControlOpcode;
  if (!f.helloProof) {
    f.helloProof = [](std::string& out) { return SelfTestHelloProof(out); };
  }
  if (!f.encodeHealth) f.encodeHealth = EncodeNetworkHealth;
  if (!f.decodeHealth) f.decodeHealth = DecodeNetworkHealth;
  if (!f.timecodeFormatFor) f.timecodeFormatFor = TimecodeFormatFor;
  if (!f.timecodeFromFrame) f.timecodeFromFrame = TimecodeFromFrameNumber;
  if (!f.frameNumberAt) f.frameNumberAt = FrameNumberAt;
  if (!f.encodeTimecode) f.encodeTimecode = EncodeTimecode;
  if (!f.decodeTimecode) f.decodeTimecode = DecodeTimecode;
  if (!f.makePacer) f.makePacer = ISelfTestPacer::Create;
  if (!f.vpnClassifier) {
    f.vpnClassifier = [](std::string& out) { return SelfTestVpnClassifier(out); };
  }
  if (!f.vpnAddresses) f.vpnAddresses = GWSocket::FindVpnAddresses;
  if (!f.now) f.now = TransportSelfTest::Clock::now;
  if (!f.sleep) f.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return f;
}

double Millis(TransportSelfTest::Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

const char* Ok(bool ok) { return ok ? "ok" : "FAIL"; }
const char* Rejected(bool rejected) { return rejected ? "rejected" : "ACCEPTED"; }

// Compares the four numbers only. The flags are left out because the expected values come from
// Label, which does not set them; the round-trip check compares the flags itself.
bool SameLabel(const Timecode& a, const Timecode& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
         a.frames == b.frames;
}

Timecode Label(int h, int m, int s, int f) {
  Timecode t;
  t.hours = static_cast<uint8_t>(h);
  t.minutes = static_cast<uint8_t>(m);
  t.seconds = static_cast<uint8_t>(s);
  t.frames = static_cast<uint8_t>(f);
  return t;
}

}  // namespace

std::unique_ptr<ISelfTestPacer> ISelfTestPacer::Create() { return std::make_unique<PlainPacer>(); }

TransportSelfTest::TransportSelfTest() : TransportSelfTest(Functions{}) {}

TransportSelfTest::TransportSelfTest(Functions functions)
    : f_(WithDefaults(std::move(functions))) {}

bool TransportSelfTest::Run(const std::string& id, std::string& out) const {
  struct Entry {
    const char* id;
    bool (TransportSelfTest::*run)(std::string&) const;
  };
  static constexpr Entry kTests[] = {
      {"P0.1", &TransportSelfTest::NoSigPipe},     {"P0.3", &TransportSelfTest::ShutdownWakeup},
      {"P0.4", &TransportSelfTest::ListenerChurn}, {"P2.1", &TransportSelfTest::PrePairingGate},
      {"NH.1", &TransportSelfTest::HealthCodec},   {"TC.1", &TransportSelfTest::TimecodeChecks},
      {"P6.1", &TransportSelfTest::PacerBurst},    {"VPN.1", &TransportSelfTest::VpnRules},
  };
  for (const Entry& entry : kTests) {
    if (id != entry.id) continue;
    // Runs on a phone's control reader: nothing it throws may leave.
    try {
      return (this->*entry.run)(out);
    } catch (const std::exception& e) {
      out = std::string("self-test stopped by an exception: ") + e.what();
    } catch (...) {
      out = "self-test stopped by an exception";
    }
    // Reached only after an exception: the id was known, so the report keeps the exception text
    // and not the unknown-id message.
    return false;
  }
  out = "unknown self-test id '" + id + "'";
  return false;
}

bool TransportSelfTest::NoSigPipe(std::string& out) const { return f_.noSigPipe(out); }

// Measures whether stopWaiter reaches a sleeping thread. If the wake-up is lost, the waiter sees
// the cleared flag only when its one-second wait runs out, so the time comes to about 1000 ms and
// misses the 500 ms limit.
bool TransportSelfTest::ShutdownWakeup(std::string& out) const {
  std::mutex mutex;
  std::condition_variable condition;
  std::condition_variable entered;
  std::atomic<bool> running{true};
  bool waiting = false;   // under mutex
  bool finished = false;  // under mutex

  const Clock::time_point start = f_.now();
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    waiting = true;
    entered.notify_one();
    // The control server's one-second loops sleep the same way.
    while (running.load()) {
      condition.wait_for(lock, 1s);
    }
    finished = true;
  });
  {
    // Holding the mutex while waiting is set means the waiter let go of it inside its wait: the
    // wake-up then has a waiter to reach, however late the thread started.
    std::unique_lock lock(mutex);
    // The predicate covers a notification sent before this wait began. Should the two seconds run
    // out, the test goes on and fails on time, since start was taken before the thread was
    // created.
    entered.wait_for(lock, 2s, [&] { return waiting; });
  }
  // Counts towards the measured time, so with the real sleep even a prompt wake-up reports 20 ms
  // or more.
  f_.sleep(20ms);
  f_.stopWaiter(running, mutex, condition);
  // Must come before the mutex and conditions go out of scope. It also orders the waiter's last
  // write, so finished can be read below without the mutex.
  waiter.join();
  const double ms = Millis(f_.now() - start);

  char text[96];
  std::snprintf(text, sizeof text,
                "shutdown-CV wakeup latency %.1f ms (want <500; lost-wakeup ~1000)", ms);
  out = text;
  return ms < 500.0 && finished;
}

// Opens and closes one listener at a time. Descriptors that were not given back would pile up over
// the rounds, and the test notices once a creation returns kInvalid.
bool TransportSelfTest::ListenerChurn(std::string& out) const {
  constexpr int kListeners = 200;
  int created = 0;
  while (created < kListeners) {
    const GWSocket::Handle fd = f_.createListener(0);
    if (fd == GWSocket::kInvalid) break;
    f_.closeSocket(fd);
    ++created;
  }
  // The result is ignored; the step asks only that closing the invalid handle returns.
  f_.closeSocket(GWSocket::kInvalid);
  out = "created+closed " + std::to_string(created) + "/" + std::to_string(kListeners) +
        " listeners; Close(kInvalid) safe";
  if (created < kListeners) out += " — FD EXHAUSTION / LEAK?";
  return created == kListeners;
}

// Asks the gate about every possible opcode, so it catches both a listed one that is refused and
// an unlisted one that is let in. Either count above zero fails the test.
bool TransportSelfTest::PrePairingGate(std::string& out) const {
  constexpr uint8_t kPrePairing[] = {0x09, 0x31, 0x33, 0x34};
  int safeMissing = 0;
  int dangerousAllowed = 0;
  // Counts in an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int op = 0; op < 256; ++op) {
    const uint8_t opcode = static_cast<uint8_t>(op);
    bool listed = false;
    for (uint8_t p : kPrePairing) listed = listed || p == opcode;
    const bool allowed = f_.isPreAuth(opcode);
    if (listed && !allowed) ++safeMissing;
    if (!listed && allowed) ++dangerousAllowed;
  }
  std::string proof;
  // Runs even when the gate has already failed, so the report carries both results.
  const bool proofPassed = f_.helloProof(proof);
  out = "pre-auth whitelist: " + std::to_string(safeMissing) + " safe-missing, " +
        std::to_string(dangerousAllowed) + " dangerous-allowed (want 0/0); " + proof;
  return safeMissing == 0 && dangerousAllowed == 0 && proofPassed;
}

bool TransportSelfTest::HealthCodec(std::string& out) const {
  // The last value is 0xF1E2D3C4: its four bytes differ, so a swapped byte order shows, and its
  // top bit is set, so a signed conversion on the way may show too.
  const NetworkHealth sample{5, 10250000, 4058174404u};
  auto same = [&](const NetworkHealth& h) {
    return h.flags == sample.flags && h.autoBitrate == sample.autoBitrate &&
           h.fullBitrate == sample.fullBitrate;
  };
  uint8_t bytes[13] = {};
  f_.encodeHealth(sample, bytes);

  NetworkHealth got;
  const bool roundTrip = f_.decodeHealth(bytes, kNetworkHealthPayloadSize, got) && same(got);
  // The first byte serves as the length of what follows: 12 announced and 13 bytes given agree. A
  // body longer than the encoder's must still yield the same three fields.
  bytes[0] = 12;
  // Cleared so that values left from the previous decode cannot make same() true.
  got = NetworkHealth{};
  const bool longer = f_.decodeHealth(bytes, 13, got) && same(got);
  got = NetworkHealth{};
  // The first byte still announces 12, but only 11 bytes follow it. Length 0 checks that an empty
  // payload is refused as well.
  const bool truncated = !f_.decodeHealth(bytes, 12, got) && !f_.decodeHealth(bytes, 0, got);
  // All 13 bytes are handed over, so only the announced length of 8 can cause the refusal.
  bytes[0] = 8;
  const bool shortBody = !f_.decodeHealth(bytes, 13, got);

  out = std::string("round-trip ") + Ok(roundTrip) + ", longer body " + Ok(longer) +
        ", truncated " + Rejected(truncated) + ", short body " + Rejected(shortBody);
  return roundTrip && longer && truncated && shortBody;
}

// Checks the format choice, frame numbering and payload codec against values worked out by hand.
bool TransportSelfTest::TimecodeChecks(std::string& out) const {
  constexpr int64_t kTicksPerSecond = 254016000000;
  constexpr int64_t kFrame2997 = 8475667200;
  const TimecodeFormat df30{30, true};
  const TimecodeFormat df60{60, true};
  const TimecodeFormat nd24{24, false};
  auto label = [&](int64_t frame, const TimecodeFormat& format, const Timecode& want) {
    return SameLabel(f_.timecodeFromFrame(frame, format), want);
  };
  auto format = [&](int64_t duration, const TimecodeFormat& want) {
    const TimecodeFormat got = f_.timecodeFormatFor(kTicksPerSecond, duration, true);
    return got.fps == want.fps && got.dropFrame == want.dropFrame;
  };

  // The durations give 254016000000 / 8475667200 = 29.97 frames a second, then 59.94 and 23.976.
  // Drop-frame is allowed in each call, yet the 24 format must come back without it.
  const bool formats =
      format(kFrame2997, df30) && format(4237833600, df60) && format(10594584000, nd24);
  // Drop-frame skips labels 00 and 01 each minute except every tenth. Frame 1800 is therefore 1:00
  // frame 02, ten minutes hold 18000 - 9 * 2 = 17982 frames, and an hour six times that, 107892.
  const bool df2997 =
      label(1799, df30, Label(0, 0, 59, 29)) && label(1800, df30, Label(0, 1, 0, 2)) &&
      label(17982, df30, Label(0, 10, 0, 0)) && label(107892, df30, Label(1, 0, 0, 0));
  // At 60 labels a second four are skipped: an hour holds 216000 - 54 * 4 = 215784 frames.
  const bool df5994 =
      label(3600, df60, Label(0, 1, 0, 4)) && label(215784, df60, Label(1, 0, 0, 0));
  // The time is exactly 109692 frames, which is 107892 + 1800: one hour, then the first minute
  // with its two skipped labels.
  const bool startTime =
      label(f_.frameNumberAt(929712886502400, kFrame2997), df30, Label(1, 1, 0, 2));
  // A day at 24 is 86400 * 24 = 2073600 frames. Frame -1 must become the day's last label, which a
  // plain C++ remainder would not give, as it stays negative.
  const bool wrap =
      label(2073600, nd24, Label(0, 0, 0, 0)) && label(-1, nd24, Label(23, 59, 59, 23));

  constexpr uint32_t kPts = 4058174404u;
  // Made by timecodeFromFrame and not Label, so the flags that function sets also go through the
  // codec.
  const Timecode sent = f_.timecodeFromFrame(1800, df30);
  uint8_t bytes[kTimecodePayloadSize] = {};
  f_.encodeTimecode(kPts, sent, bytes);
  uint32_t pts = 0;
  Timecode got;
  const bool roundTrip = f_.decodeTimecode(bytes, sizeof bytes, pts, got) && pts == kPts &&
                         SameLabel(got, sent) && got.dropFrame == sent.dropFrame &&
                         got.readoutHidden == sent.readoutHidden;
  const bool truncated = !f_.decodeTimecode(bytes, sizeof bytes - 1, pts, got);

  out = std::string("formats ") + Ok(formats) + ", 29.97 DF " + Ok(df2997) + ", 59.94 DF " +
        Ok(df5994) + ", start time " + Ok(startTime) + ", 24 h wrap " + Ok(wrap) + ", round-trip " +
        Ok(roundTrip) + ", truncated " + Rejected(truncated);
  return formats && df2997 && df5994 && startTime && wrap && roundTrip && truncated;
}

bool TransportSelfTest::PacerBurst(std::string& out) const {
  constexpr uint32_t kRate = 500000;
  constexpr size_t kDatagram = 1400;
  // The pacer's bucket holds 20 ms of its rate (1250 bytes here): less than this datagram, which
  // must still go out.
  std::atomic<int> sent{0};
  std::unique_ptr<ISelfTestPacer> pacer = f_.makePacer();
  pacer->Start(
      kRate,
      [&sent](const uint8_t*, size_t) {
        sent.fetch_add(1);
        return true;
      },
      [](const uint8_t*, size_t) { return true; });
  const Clock::time_point start = f_.now();
  pacer->EnqueueVideoFrame(Pacer::Datagrams{Pacer::Datagram(kDatagram, 0xAB)}, true, nullptr);
  // The time limit ends the loop for a pacer that never sends. At 62,500 bytes a second, 1400
  // bytes build up in 22.4 ms, far inside it. A replaced clock has to advance, or the loop could
  // go on.
  while (sent.load() == 0 && f_.now() - start < 2000ms) {
    f_.sleep(10ms);
  }
  const double ms = Millis(f_.now() - start);
  pacer->Stop();

  char text[112];
  std::snprintf(text, sizeof text,
                "pacer @0.5Mbps drained 1400B frag in %.0f ms (want sent; pre-fix spun forever)",
                ms);
  out = text;
  // Only the sending decides; the time is merely reported.
  return sent.load() > 0;
}

bool TransportSelfTest::VpnRules(std::string& out) const {
  std::string rules;
  const bool passed = f_.vpnClassifier(rules);
  // This computer's addresses only fill the report, with "none" for an empty field. They do not
  // affect the result, so the test passes with or without a VPN.
  const AdvertisedVpn here = AdvertisedVpnFields(f_.vpnAddresses());
  out = rules + " | this host ts=" + (here.ts.empty() ? "none" : here.ts) +
        " vpn=" + (here.vpn.empty() ? "none" : here.vpn);
  return passed;
}

// Builds a new object with the default functions for each call, so nothing carries over between
// runs.
bool NetworkTransport::RunSelfTest(const std::string& id, std::string& out) {
  return TransportSelfTest().Run(id, out);
}

}  // namespace Glasswing
