/*
 * Drives the cache that accepts a valid hello proof once and refuses it when it comes again. Each
 * call goes through the proof check first, and only an accepted proof has its nonce stored. Two
 * fake clocks steer the tests: the steady one ages stored nonces and the Unix one decides whether
 * a proof's time is acceptable. Moving one without the other separates the two rules. Log lines
 * are captured, since refusals are told apart only by their text.
 */
#include "net/HelloReplayCache.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/GWSocket.h"
#include "foundation/Hex.h"
#include "net/HelloProof.h"
#include "net/tests/HelloVectors.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::kHelloVectors;
using Testing::kVectorId;
using Testing::kVectorToken;

std::string FromHexText(const std::string& hex) {
  std::string out(hex.size() / 2, '\0');
  EXPECT_TRUE(FromHex(hex, reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

constexpr uint8_t kIp[4] = {192, 168, 1, 100};
constexpr int64_t kNow = 1790000000;

class HelloReplayCacheTest : public ::testing::Test {
 protected:
  // Turns off normal log output; the lines the tests look for are read from sink_.
  void SetUp() override { OsLog::SetOutput(OsLog::Output::None); }

  // A valid proof for kVectorToken, kVectorId and kIp at kNow whose nonce carries n.
  static std::string Proof(uint32_t n) {
    // Byte 0 is fixed and n goes into bytes 12 to 15, lowest byte first, so 513 becomes 01 02 00
    // 00. Different values of n give different nonces and thus proofs the cache treats as
    // unrelated.
    uint8_t nonce[16] = {0xA5};
    for (int i = 0; i < 4; ++i) nonce[12 + i] = static_cast<uint8_t>(n >> (8 * i));
    return MakeHelloProof(kVectorToken, kVectorId, kIp, kNow, nonce);
  }

  bool Accept(const std::string& proof, const std::string& token = kVectorToken) {
    return cache_.AcceptHelloProof(kIp, proof, token, kVectorId);
  }

  // Starts 100000 s after the clock's epoch, far more than the 1200 s age limit.
  std::chrono::steady_clock::time_point steady_{std::chrono::steady_clock::time_point{} + 100000s};
  int64_t unix_ = kNow;
  // The clock functions read steady_ and unix_ through this on each call, so a test moves time by
  // assigning to them. Both are declared before cache_ so that they are initialised first.
  HelloReplayCache cache_{[this] { return steady_; }, [this] { return unix_; }};
  OsLog::CaptureSink sink_;
};

TEST_F(HelloReplayCacheTest, AValidProofIsAcceptedOnceAndReplaysAreRefused) {
  const std::string proof = FromHexText(kHelloVectors[0].proofHex);  // independent vector
  EXPECT_TRUE(Accept(proof));
  // A proof passes the clock check from 600 s before its time to 600 s after it, a span of 1200 s.
  // Remembering a nonce for that long covers the whole span.
  steady_ += 1200s;  // exactly the age limit: still remembered
  EXPECT_FALSE(Accept(proof));
  EXPECT_EQ(sink_.Count("pair: token proof refused (replayed)", "network"), 1u);
  steady_ += 1s;  // past it: forgotten (its time still passes the clock check)
  EXPECT_TRUE(Accept(proof));
  // The expired entry was removed rather than kept beside the new one.
  EXPECT_EQ(cache_.Size(), 1u);
}

TEST_F(HelloReplayCacheTest, RefusedProofsAreLoggedAndNeverRemembered) {
  const std::string proof = Proof(1);
  struct Case {
    std::string proof;
    std::string token;
    int64_t unixNow;
    const char* line;
  } cases[] = {
      {proof.substr(0, 56), kVectorToken, kNow,
       "pair: token proof refused (not a proof) on 192.168.1.100"},
      {proof, "", kNow, "pair: token proof refused (not a proof) on 192.168.1.100"},
      {proof, kVectorToken, kNow + 601,
       "pair: token proof refused (clock more than 10 min off) on 192.168.1.100"},
      {proof, std::string(64, 'b'), kNow,
       "pair: token proof refused (wrong token, device or address) on 192.168.1.100"},
  };
  for (const auto& c : cases) {
    // The first two cases expect the same line, so without clearing, the second would count 2.
    sink_.Clear();
    unix_ = c.unixNow;
    EXPECT_FALSE(Accept(c.proof, c.token)) << c.line;
    EXPECT_EQ(sink_.Count(c.line, "network"), 1u) << c.line;
  }
  // Had a refused proof been stored, one try with a wrong token would block the genuine proof
  // accepted below.
  EXPECT_EQ(cache_.Size(), 0u);
  unix_ = kNow;
  EXPECT_TRUE(Accept(proof));  // the same nonce, now with the right token
}

TEST_F(HelloReplayCacheTest, TheOldestNonceIsForgottenAfter512) {
  for (uint32_t n = 0; n <= HelloReplayCache::kCapacity; ++n) {  // 513 distinct nonces
    ASSERT_TRUE(Accept(Proof(n))) << n;
    // The whole loop advances about half a second, so nothing is dropped for age and only the
    // capacity limit is at work.
    steady_ += 1ms;
  }
  EXPECT_EQ(cache_.Size(), HelloReplayCache::kCapacity);
  // This must come before nonce 0 is tried again: accepting 0 into a full cache pushes out the
  // oldest entry, which by then is 1.
  EXPECT_FALSE(Accept(Proof(1)));  // still held
  EXPECT_TRUE(Accept(Proof(0)));   // the first one was dropped
  EXPECT_FALSE(Accept(Proof(HelloReplayCache::kCapacity)));
}

TEST_F(HelloReplayCacheTest, EntriesAgeOutFromTheFront) {
  EXPECT_TRUE(Accept(Proof(1)));
  steady_ += 600s;
  EXPECT_TRUE(Accept(Proof(2)));
  steady_ += 601s;  // the first is now 1201 s old, the second 601 s
  EXPECT_TRUE(Accept(Proof(3)));
  // Accepting the third proof removed the first, leaving the second and third.
  EXPECT_EQ(cache_.Size(), 2u);
  EXPECT_FALSE(Accept(Proof(2)));
}

// Looking a nonce up and storing it must be one step under the cache's own locking; otherwise two
// threads could both find it absent and both be accepted. The threads only read the fake clocks.
TEST_F(HelloReplayCacheTest, ConcurrentCopiesOfOneProofGetInOnce) {
  const std::string proof = Proof(7);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(
        [&] { accepted += cache_.AcceptHelloProof(kIp, proof, kVectorToken, kVectorId) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

// The address a proof names is the one the phone connected to, read from the connection itself.
TEST_F(HelloReplayCacheTest, ChecksTheConnectionsOwnAddress) {
  const GWSocket::Handle listener = GWSocket::CreateTcpListener(0);
  ASSERT_GE(listener, 0);
  // Port 0 let the system choose a port. getsockname reads it back, and only the address part is
  // then replaced for connecting.
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length),
            0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const GWSocket::Handle server = GWSocket::Accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  const auto& loopback = kHelloVectors[1];  // made for 127.0.0.1
  // This overload takes the socket instead of an address. The first vector is valid for kIp, so
  // over loopback it fails on the address alone.
  EXPECT_FALSE(cache_.AcceptHelloProof(server, FromHexText(kHelloVectors[0].proofHex), kVectorToken,
                                       kVectorId));
  EXPECT_TRUE(
      sink_.Contains("pair: token proof refused (wrong token, device or address) on 127.0.0.1"));
  EXPECT_TRUE(
      cache_.AcceptHelloProof(server, FromHexText(loopback.proofHex), kVectorToken, loopback.id));

  GWSocket::Close(server);
  close(client);
  GWSocket::Close(listener);
}

TEST_F(HelloReplayCacheTest, NoLogLineCarriesATokenOrAProof) {
  const std::string proof = Proof(9);
  const std::string answer = [&] {
    const Sha256::Digest d = HelloAnswer(kVectorToken, proof);
    return ToHex(d.data(), d.size());
  }();
  // These calls take each path once: wrong token, malformed, accepted, replayed and, after moving
  // the Unix clock 1000 s, clock off. The four refusals log a line each, hence the minimum of 4
  // records.
  Accept(proof, std::string(64, 'c'));
  Accept(proof.substr(0, 40));
  Accept(proof);
  Accept(proof);
  unix_ += 1000;
  Accept(Proof(10));
  ASSERT_GE(sink_.Records().size(), 4u);
  const std::string proofHex = ToHex(reinterpret_cast<const uint8_t*>(proof.data()), proof.size());
  for (const auto& record : sink_.Records()) {
    // Searches for whole values and for telling parts. Nonce and MAC start at bytes 9 and 25 of
    // the proof, so at digits 18 and 50 of its hex form. The token's first 16 characters catch a
    // shortened token.
    for (const std::string& secret :
         {kVectorToken, kVectorToken.substr(0, 16), std::string(64, 'c'), proof.substr(9, 16),
          proof.substr(25), proofHex.substr(18, 32), proofHex.substr(50), answer}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

}  // namespace
}  // namespace Glasswing
