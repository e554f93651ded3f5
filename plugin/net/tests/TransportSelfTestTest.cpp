// The transport self-tests pass on the plug-in's own pieces and report failure, with their report
// lines, when one piece is handed in broken.
#include "net/TransportSelfTest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/Sha256.h"
#include "net/HelloProof.h"
#include "net/HelloProofSelfTest.h"
#include "net/NetworkTransport.h"
#include "net/VpnSelfTest.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using Functions = TransportSelfTest::Functions;

// SelfTestHelloProof must give this text exactly. The P2.1 pattern below spells the same words
// again with the plus signs escaped, because there they sit inside a regular expression, so the
// two change together.
constexpr char kHelloOk[] =
    "hello proof: RFC 4231 + shared vector + address/token/uuid/time binding OK";

// Returns the address in network byte order, as inet_pton leaves it in memory. Text that does not
// parse fails the running test but does not stop it, and the result is then 0 because the struct
// starts zeroed.
uint32_t Ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

// ---- on the plug-in's own pieces -----------------------------------------------------------

struct PassCase {
  const char* id;
  const char* report;  // a regular expression over the whole report
};

// MatchesRegex has to match from the first character to the last, so extra words in a report fail
// too. Measured times and this computer's addresses are left open as patterns; fixed counts such
// as 200/200 are spelled out.
const PassCase kPassCases[] = {
    {"P0.1",
     "SIGPIPE held for the thread; survived send-after-peer-close rc=-1 errno=32 "
     "\\(EPIPE, no signal\\)"},
    {"P0.3", "shutdown-CV wakeup latency [0-9]+\\.[0-9] ms \\(want <500; lost-wakeup ~1000\\)"},
    {"P0.4", "created\\+closed 200/200 listeners; Close\\(kInvalid\\) safe"},
    {"P2.1",
     "pre-auth whitelist: 0 safe-missing, 0 dangerous-allowed \\(want 0/0\\); hello proof: "
     "RFC 4231 \\+ shared vector \\+ address/token/uuid/time binding OK"},
    {"NH.1", "round-trip ok, longer body ok, truncated rejected, short body rejected"},
    {"TC.1",
     "formats ok, 29\\.97 DF ok, 59\\.94 DF ok, start time ok, 24 h wrap ok, round-trip "
     "ok, truncated rejected"},
    {"P6.1",
     "pacer @0\\.5Mbps drained 1400B frag in [0-9]+ ms \\(want sent; pre-fix spun "
     "forever\\)"},
    {"VPN.1",
     "classifier \\+ fields \\+ payload size OK \\| this host ts=([0-9.]+|none) "
     "vpn=([0-9.,]+|none)"},
};

// Goes through the static NetworkTransport::RunSelfTest, with nothing replaced. The tests further
// down build a TransportSelfTest from a Functions whose members they swap.
TEST(TransportSelfTest, EveryTestPassesOnThePluginsOwnPieces) {
  for (const PassCase& c : kPassCases) {
    std::string out;
    EXPECT_TRUE(NetworkTransport::RunSelfTest(c.id, out)) << c.id << ": " << out;
    EXPECT_THAT(out, MatchesRegex(c.report)) << c.id;
  }
}

TEST(TransportSelfTest, ThisComputersVpnFieldsFollowTheReport) {
  // Only the address list is replaced, so the classifier half of the report still comes from the
  // real rules while the host half becomes predictable on any computer.
  Functions f;
  f.vpnAddresses = [] {
    return std::vector<VpnAddress>{{Ip("10.8.0.6"), VpnKind::Other},
                                   {Ip("100.101.2.3"), VpnKind::Tailscale}};
  };
  std::string out;
  EXPECT_TRUE(TransportSelfTest(f).Run("VPN.1", out));
  EXPECT_EQ(out, "classifier + fields + payload size OK | this host ts=100.101.2.3 vpn=10.8.0.6");

  // The same string is passed in again: the exact comparison below also shows that Run replaces
  // the old text and does not append to it.
  f.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
  EXPECT_TRUE(TransportSelfTest(f).Run("VPN.1", out));
  EXPECT_EQ(out, "classifier + fields + payload size OK | this host ts=none vpn=none");
}

// Ids are compared whole and case-sensitively: a lower-case letter, a blank at either end or a
// bare prefix names no test. The quotes in the message make such blanks visible, and the stale
// text must be gone.
TEST(TransportSelfTest, AnIdThatNamesNoTestFails) {
  for (const char* id : {"p0.1", "P0.2", "", " P0.1", "P0.1 ", "P3", "VPN"}) {
    std::string out = "stale";
    EXPECT_FALSE(NetworkTransport::RunSelfTest(id, out)) << id;
    EXPECT_EQ(out, std::string("unknown self-test id '") + id + "'");
  }
}

// ---- each test on a broken piece ----------------------------------------------------------

// Time that moves only when the self-test sleeps; the self-test's thread alone uses it.
struct SteppedTime {
  // Begins at the real time, then moves by exactly the durations slept, so a two-second timeout
  // passes without a two-second wait and gives an exact figure in the report.
  TransportSelfTest::Clock::time_point at = TransportSelfTest::Clock::now();
  // Both lambdas keep a pointer to this object, so it has to outlive the Functions it is installed
  // in.
  void Install(Functions& f) {
    f.now = [this] { return at; };
    f.sleep = [this](std::chrono::milliseconds d) { at += d; };
  }
};

// The pacer as it was before its bucket admitted a whole datagram: the bucket never holds more
// than 20 ms of the rate, so a datagram larger than that waits for ever.
class TwentyMillisecondBucketPacer final : public ISelfTestPacer {
 public:
  // The thread uses the members below, so it must have ended before they are destroyed; destroying
  // a std::thread that is still joinable would also end the process.
  ~TwentyMillisecondBucketPacer() override { Stop(); }
  // The rate and the callback are set before the thread starts, which is why Loop can read them
  // without the lock. Only the video callback is kept.
  void Start(uint32_t bitsPerSecond, Pacer::SendFn videoSend, Pacer::SendFn) override {
    bytesPerSecond_ = bitsPerSecond / 8.0;
    send_ = std::move(videoSend);
    running_.store(true);
    thread_ = std::thread([this] { Loop(); });
  }
  void EnqueueVideoFrame(Pacer::Datagrams datagrams, bool, const void*) override {
    std::lock_guard lock(mutex_);
    for (auto& d : datagrams) queue_.push_back(std::move(d));
  }
  // Loop looks at the flag about once a millisecond, so the join is short. The joinable test lets
  // the destructor call this again after an explicit Stop.
  void Stop() override {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    // At 0.5 Mbit/s the rate is 62,500 bytes/s and the cap 1,250 bytes. A 1,400-byte datagram at
    // the head of the queue therefore stays there, and so does whatever is queued behind it.
    const double cap = bytesPerSecond_ * 0.02;
    double tokens = 0;
    auto last = std::chrono::steady_clock::now();
    while (running_.load()) {
      const auto now = std::chrono::steady_clock::now();
      tokens = std::min(
          cap, tokens + bytesPerSecond_ * std::chrono::duration<double>(now - last).count());
      last = now;
      Pacer::Datagram next;
      {
        // The lock covers just the look at the queue and the move out of it. The send happens
        // after it is released, so a slow callback does not hold up EnqueueVideoFrame.
        std::lock_guard lock(mutex_);
        if (!queue_.empty() && static_cast<double>(queue_.front().size()) <= tokens) {
          next = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (!next.empty()) {
        tokens -= static_cast<double>(next.size());
        send_(next.data(), next.size());
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  double bytesPerSecond_ = 0;
  Pacer::SendFn send_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::deque<Pacer::Datagram> queue_;
};

// Reads the 9 bytes behind the count without asking whether the payload holds them.
bool HealthDecoderWithoutLengthCheck(const uint8_t* data, size_t length, NetworkHealth& out) {
  // The count byte is still checked, so a body that announces fewer than 9 bytes is refused as
  // before. A truncated payload whose count still says 9 gets through, and that is the one part of
  // the NH.1 report that changes.
  if (length < 1 || data[0] < 9) return false;
  out.flags = data[1];
  // Lowest byte first: 80 84 1E 00 gives 0x001E8480, or 2,000,000. Widening to uint32_t before the
  // shift keeps a top byte of 0x80 or more out of the sign bit of an int.
  out.autoBitrate = uint32_t{data[2]} | uint32_t{data[3]} << 8 | uint32_t{data[4]} << 16 |
                    uint32_t{data[5]} << 24;
  out.fullBitrate = uint32_t{data[6]} | uint32_t{data[7]} << 8 | uint32_t{data[8]} << 16 |
                    uint32_t{data[9]} << 24;
  return true;
}

// Counts frames as if no label were ever dropped.
Timecode TimecodeWithoutDrops(int64_t frame, const TimecodeFormat& format) {
  // At 30 labels a second frame 1800 becomes 00:01:00:00 here, while drop-frame counting has
  // skipped two labels and says 00:01:00;02. The flag is put back afterwards so that the digits
  // alone are wrong.
  Timecode t = TimecodeFromFrameNumber(frame, TimecodeFormat{format.fps, false});
  t.dropFrame = format.dropFrame;
  return t;
}

struct BrokenCase {
  const char* name;
  const char* id;
  // Changes one member of a fresh Functions; the members it leaves alone stay the plug-in's own.
  std::function<void(Functions&)> breakIt;
  const char* report;  // a regular expression over the whole report
};

// Besides failing, each run has to say which part failed and still report the other parts as they
// are. That is why the patterns hold the whole line and not just the word for the failure.
TEST(TransportSelfTest, EveryTestReportsItsBrokenPiece) {
  SteppedTime time;
  const BrokenCase cases[] = {
      {"socket option not set", "P0.1",
       [](Functions& f) {
         // The report is this text and nothing more, so the self-test hands on the helper's own
         // reason when the signal could not be held back.
         f.noSigPipe = [](std::string& out) {
           out = "pthread_sigmask(SIGPIPE) failed — not sending (would risk SIGPIPE)";
           return false;
         };
       },
       "pthread_sigmask\\(SIGPIPE\\) failed — not sending \\(would risk SIGPIPE\\)"},
      {"wake-up lost at shut-down", "P0.3",
       [](Functions& f) {
         // Without a notify the waiter sleeps until its own timeout of about a second. The pattern
         // asks for 1000 to 1999 ms, well over the 500 ms limit.
         f.stopWaiter = [](std::atomic<bool>& running, std::mutex&, std::condition_variable&) {
           running.store(false);  // and nobody is woken
         };
       },
       "shutdown-CV wakeup latency 1[0-9]{3}\\.[0-9] ms \\(want <500; lost-wakeup ~1000\\)"},
      {"gate lets stream information through before pairing", "P2.1",
       [](Functions& f) {
         // One opcode is added to the real gate, so exactly one count may move, from 0 to 1
         // dangerous-allowed.
         f.isPreAuth = [](uint8_t op) {
           return op == 0x06 || NetworkTransport::IsPreAuthControlOpcode(op);
         };
       },
       "pre-auth whitelist: 0 safe-missing, 1 dangerous-allowed \\(want 0/0\\); hello proof: RFC "
       "4231 \\+ shared vector \\+ address/token/uuid/time binding OK"},
      {"gate refuses the pairing refusal", "P2.1",
       [](Functions& f) {
         // The opposite mistake: one opcode that must pass is held back, which moves the
         // safe-missing count instead. The hello proof's half is left open here, as the case is
         // not about it.
         f.isPreAuth = [](uint8_t op) {
           return op != 0x34 && NetworkTransport::IsPreAuthControlOpcode(op);
         };
       },
       "pre-auth whitelist: 1 safe-missing, 0 dangerous-allowed \\(want 0/0\\); hello proof: .*"},
      {"hello proof fails", "P2.1",
       [](Functions& f) {
         // Both gate counts stay 0 and P2.1 must fail all the same: its result needs the gate and
         // the hello proof to pass, and the proof's text is appended unchanged.
         f.helloProof = [](std::string& out) {
           out = "hello proof FAIL stale";
           return false;
         };
       },
       "pre-auth whitelist: 0 safe-missing, 0 dangerous-allowed \\(want 0/0\\); hello proof FAIL "
       "stale"},
      {"health decoder reads past the payload", "NH.1",
       [](Functions& f) { f.decodeHealth = HealthDecoderWithoutLengthCheck; },
       "round-trip ok, longer body ok, truncated ACCEPTED, short body rejected"},
      {"drop-frame labels not skipped", "TC.1",
       [](Functions& f) { f.timecodeFromFrame = TimecodeWithoutDrops; },
       "formats ok, 29\\.97 DF FAIL, 59\\.94 DF FAIL, start time FAIL, 24 h wrap ok, round-trip "
       "ok, truncated rejected"},
      {"timecode decoder takes a short payload", "TC.1",
       [](Functions& f) {
         f.decodeTimecode = [](const uint8_t* data, size_t length, uint32_t& pts, Timecode& out) {
           // Short input is filled up with zeros to the full size, so the real decoder sees a
           // length it accepts. A full payload is copied unchanged, which keeps the round trip ok.
           uint8_t padded[kTimecodePayloadSize] = {};
           std::copy(data, data + std::min(length, sizeof padded), padded);
           return DecodeTimecode(padded, sizeof padded, pts, out);
         };
       },
       "formats ok, 29\\.97 DF ok, 59\\.94 DF ok, start time ok, 24 h wrap ok, round-trip ok, "
       "truncated ACCEPTED"},
      {"pacer burst below one datagram", "P6.1",
       [&time](Functions& f) {
         f.makePacer = [] { return std::make_unique<TwentyMillisecondBucketPacer>(); };
         // With stepped time the wait ends after exactly 2000 ms on the self-test's clock, so the
         // figure needs no pattern. The pacer's own thread goes on using the real steady clock.
         time.Install(f);
       },
       "pacer @0\\.5Mbps drained 1400B frag in 2000 ms \\(want sent; pre-fix spun forever\\)"},
      {"every carrier-grade NAT address taken for Tailscale", "VPN.1",
       [](Functions& f) {
         f.vpnClassifier = [](std::string& out) {
           VpnRuleFunctions rules;
           rules.classifyMac = [](const std::string& name, uint32_t ipv4, bool ts, VpnKind& kind) {
             if (IsCarrierGradeNat(ipv4)) {
               kind = VpnKind::Tailscale;
               return true;
             }
             return ClassifyMacInterface(name, ipv4, ts, kind);
           };
           return SelfTestVpnClassifier(rules, out);
         };
         // An empty list fixes the host half of the report, whatever VPNs run on the computer
         // under test.
         f.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
       },
       "FAIL mac:utun6 mac:en0 \\| this host ts=none vpn=none"},
  };
  for (const BrokenCase& c : cases) {
    // A new Functions for each case, so that one broken piece cannot carry over into the next.
    Functions f;
    c.breakIt(f);
    std::string out;
    EXPECT_FALSE(TransportSelfTest(f).Run(c.id, out)) << c.name << ": " << out;
    EXPECT_THAT(out, MatchesRegex(c.report)) << c.name;
  }
}

// Leaked descriptors show once the process runs out of them: a close that closes nothing, with
// 120 descriptors left free below the limit.
class ListenerChurnTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override {
    // The limit is put back here too, in case a test ended before doing so itself. The leaked
    // descriptors are then closed, or later tests in the same process would run short.
    setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : leaked_) close(fd);
  }

  // Lowers the soft limit so that exactly `free` descriptor numbers below it are unused.
  void LeaveFree(int free) {
    // With 0, 1 and 2 open and 120 wanted, the walk counts 3 to 122 and stops with a limit of 123,
    // one above the highest number that may be used. Open descriptors met on the way are not
    // counted.
    int found = 0;
    rlim_t limit = 0;
    for (int fd = 0; fd < static_cast<int>(saved_.rlim_cur) && found < free; ++fd) {
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++found;
      limit = static_cast<rlim_t>(fd) + 1;
    }
    ASSERT_EQ(found, free) << "the process has fewer free descriptors than the test needs";
    rlimit lowered = saved_;
    // Only the soft limit moves. The hard limit stays, so the process may raise the soft one again
    // without privileges.
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }

  rlimit saved_{};
  std::vector<int> leaked_;
};

TEST_F(ListenerChurnTest, LeakedListenersExhaustTheDescriptors) {
  Functions f;
  f.closeSocket = [this](GWSocket::Handle fd) {
    // The self-test also closes kInvalid on purpose. That call is left out so that leaked_ holds
    // real descriptors and its size can be compared with the number of listeners made.
    if (fd != GWSocket::kInvalid) leaked_.push_back(static_cast<int>(fd));
    return 0;
  };
  LeaveFree(120);
  std::string out;
  const bool passed = TransportSelfTest(f).Run("P0.4", out);
  // The limit goes back before the first expectation, so that nothing the checks do has to work
  // without a free descriptor.
  setrlimit(RLIMIT_NOFILE, &saved_);
  EXPECT_FALSE(passed);
  // Each listener takes one descriptor, so 120 succeed and the next finds none left.
  EXPECT_EQ(out, "created+closed 120/200 listeners; Close(kInvalid) safe — FD EXHAUSTION / LEAK?");
  EXPECT_EQ(leaked_.size(), 120u);
}

TEST_F(ListenerChurnTest, ClosedListenersNeedOnlyOneDescriptor) {
  // With a single free number all 200 listeners must reuse it in turn; one that was not closed
  // would make the next one fail.
  LeaveFree(1);
  std::string out;
  const bool passed = TransportSelfTest().Run("P0.4", out);
  setrlimit(RLIMIT_NOFILE, &saved_);
  EXPECT_TRUE(passed) << out;
  EXPECT_EQ(out, "created+closed 200/200 listeners; Close(kInvalid) safe");
}

// ---- the hello proof's own checks --------------------------------------------------------

int64_t ProofTime(const std::string& proof) {
  // Reads bytes 1 to 8, lowest first: E8 03 and six zeros give 1000. The caller must have checked
  // the length. The uint8_t cast stops a char of 0x80 or more from spreading its sign over the
  // higher bytes.
  int64_t t = 0;
  for (int i = 0; i < 8; ++i) {
    t |= static_cast<int64_t>(static_cast<uint8_t>(proof[1 + i])) << (8 * i);
  }
  return t;
}

struct HelloCase {
  const char* name;
  std::function<void(HelloProofFunctions&)> breakIt;
  // Compared as plain text, not as a regular expression: the failed parts follow FAIL in a fixed
  // order, separated by blanks.
  const char* report;
};

TEST(HelloProofSelfTest, PassesOnTheProofCodeAndNamesEachBrokenPart) {
  std::string out;
  EXPECT_TRUE(SelfTestHelloProof(out));
  EXPECT_EQ(out, kHelloOk);

  const HelloCase cases[] = {
      {"a hash in place of the MAC",
       [](HelloProofFunctions& f) {
         // Hashing the key and then the message is not HMAC, so the published vector fails. make
         // and check are untouched, and the other parts still pass.
         f.hmac = [](const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen) {
           Sha256 h;
           h.Update(key, keyLen);
           h.Update(msg, msgLen);
           return h.Finish();
         };
       },
       "hello proof FAIL rfc4231"},
      {"the MAC is never compared",
       [](HelloProofFunctions& f) {
         f.check = [](const std::string& proof, const std::string& token, const std::string& id,
                      const uint8_t* address, int64_t now) {
           // Only the bad-MAC answer is turned into a valid one. Other refusals pass through,
           // which is why stale is missing from the list of failures.
           const int result = CheckHelloProof(proof, token, id, address, now);
           return result == kHelloProofBadMac ? kHelloProofValid : result;
         };
       },
       "hello proof FAIL address token uuid flipped"},
      {"no clock window",
       [](HelloProofFunctions& f) {
         f.check = [](const std::string& proof, const std::string& token, const std::string& id,
                      const uint8_t* address, int64_t now) {
           // The proof's own time is handed in as the current time, so its age is zero. ProofTime
           // needs the full length; a proof of another size keeps the real time and is left to
           // CheckHelloProof.
           return CheckHelloProof(proof, token, id, address,
                                  proof.size() == kHelloProofSize ? ProofTime(proof) : now);
         };
       },
       "hello proof FAIL stale"},
      {"a proof under another key",
       [](HelloProofFunctions& f) {
         f.make = [](const std::string& token, const std::string& id, const uint8_t* address,
                     uint64_t seconds, const uint8_t* nonce) {
           // The fixed vectors no longer match, and the unchanged check refuses a proof it should
           // accept. The parts that expect a refusal still get one and are not listed.
           return MakeHelloProof(token + "-v0", id, address, seconds, nonce);
         };
       },
       "hello proof FAIL shared-field shared-answer valid"},
  };
  for (const HelloCase& c : cases) {
    HelloProofFunctions f;
    c.breakIt(f);
    EXPECT_FALSE(SelfTestHelloProof(f, out)) << c.name;
    EXPECT_EQ(out, c.report) << c.name;
  }
}

// ---- the VPN rules' own checks -----------------------------------------------------------

TEST(VpnSelfTest, PassesOnTheRulesAndNamesEachBrokenPart) {
  std::string out;
  EXPECT_TRUE(SelfTestVpnClassifier(out));
  EXPECT_EQ(out, "classifier + fields + payload size OK");

  struct Case {
    const char* name;
    std::function<void(VpnRuleFunctions&)> breakIt;
    const char* report;
  };
  const Case cases[] = {
      {"an adapter named VPN not taken for one",
       [](VpnRuleFunctions& f) {
         f.classifyWindows = [](const std::string& friendly, const std::string& description,
                                uint32_t type, bool ts, uint32_t ipv4, VpnKind& kind) {
           // Returns before the real rule is asked, so Company VPN counts as no VPN at all.
           if (friendly != "Tailscale" && friendly.find("VPN") != std::string::npos) return false;
           return ClassifyWindowsAdapter(friendly, description, type, ts, ipv4, kind);
         };
       },
       "FAIL win:Company VPN"},
      {"Tailscale taken for any VPN",
       [](VpnRuleFunctions& f) {
         f.classifyMac = [](const std::string& name, uint32_t ipv4, bool ts, VpnKind& kind) {
           const bool vpn = ClassifyMacInterface(name, ipv4, ts, kind);
           // The yes or no stays right and only the kind is wrong, so this shows that the
           // self-test compares the kind as well.
           if (vpn) kind = VpnKind::Other;
           return vpn;
         };
       },
       "FAIL mac:utun4"},
      {"Tailscale addresses advertised as other VPNs",
       [](VpnRuleFunctions& f) {
         f.fields = [](const std::vector<VpnAddress>& list) {
           std::vector<VpnAddress> relabelled = list;
           for (auto& a : relabelled) a.kind = VpnKind::Other;
           return AdvertisedVpnFields(relabelled);
         };
       },
       "FAIL fields:ts=,vpn=10.8.0.6,10.147.17.9,100.99.0.1,100.101.2.3"},
      {"the plain interface advertised",
       [](VpnRuleFunctions& f) {
         f.fields = [](const std::vector<VpnAddress>& list) {
           AdvertisedVpn fields = AdvertisedVpnFields(list);
           // One more address makes the field 16 characters longer, so the payload check fails
           // together with the field comparison.
           fields.vpn += ",100.127.254.111";
           return fields;
         };
       },
       "FAIL fields:ts=100.99.0.1,vpn=10.8.0.6,10.147.17.9,100.101.2.3,100.127.254.111 payload"},
  };
  for (const Case& c : cases) {
    VpnRuleFunctions f;
    c.breakIt(f);
    EXPECT_FALSE(SelfTestVpnClassifier(f, out)) << c.name;
    EXPECT_EQ(out, c.report) << c.name;
  }
}

}  // namespace
}  // namespace Glasswing
