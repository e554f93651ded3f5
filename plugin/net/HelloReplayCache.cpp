/*
 * Accepts a proof in two steps: the stateless check against token, id, address and Unix time, then
 * the nonce lookup under the mutex. The order matters, because a nonce reaches the cache only
 * after its MAC has matched, so bad proofs cannot fill it. Lookup and recording share one locked
 * call, so when two threads bring the same proof at once, just one is accepted.
 */
#include "net/HelloReplayCache.h"

#include <cstring>
#include <ctime>

#include "foundation/GWSocket.h"
#include "net/HelloProof.h"
#include "net/NetworkLog.h"
#include "net/RefusalLog.h"

namespace Glasswing {

// The refusal log is held as a plain pointer and not owned, so it must outlive the cache.
HelloReplayCache::HelloReplayCache(SteadyNow steadyNow, UnixNow unixNow, RefusalLog* refusals)
    : steadyNow_(steadyNow ? std::move(steadyNow)
                           : SteadyNow([] { return std::chrono::steady_clock::now(); })),
      unixNow_(unixNow ? std::move(unixNow)
                       : UnixNow([] { return static_cast<int64_t>(std::time(nullptr)); })),
      refusals_(refusals) {}

bool HelloReplayCache::AcceptHelloProof(GWSocket::Handle fd, const std::string& proof,
                                        const std::string& token, const std::string& id) {
  const uint32_t address = GWSocket::LocalIPv4(fd);  // network order, as in sockaddr_in
  uint8_t localIPv4[4];
  // Copied as bytes, which keeps network order whatever the host's byte order.
  std::memcpy(localIPv4, &address, sizeof(localIPv4));
  return AcceptHelloProof(localIPv4, proof, token, id);
}

bool HelloReplayCache::AcceptHelloProof(const uint8_t* localIPv4, const std::string& proof,
                                        const std::string& token, const std::string& id) {
  const int result = CheckHelloProof(proof, token, id, localIPv4, unixNow_());
  if (result != kHelloProofValid) {
    uint32_t address = 0;
    std::memcpy(&address, localIPv4, sizeof(address));
    const std::string local = GWSocket::IPv4ToString(address);
    if (refusals_ != nullptr) {
      refusals_->Note("pair: token proof refused", OsLog::Level::Default,
                      "pair: token proof refused (%{public}s) on %{public}s",
                      HelloProofRefusalText(result), local.c_str());
    } else {
      GW_LOG_DEFAULT(NetworkLog(), "pair: token proof refused (%{public}s) on %{public}s",
                     HelloProofRefusalText(result), local.c_str());
    }
    return false;
  }

  const std::string nonce = proof.substr(kHelloProofNonceOffset, kHelloProofNonceSize);
  // Read before locking, so that an injected clock never runs under the mutex.
  const std::chrono::steady_clock::time_point now = steadyNow_();
  bool recorded = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recorded = RecordNonceLocked(nonce, now);
  }
  // Logged after the lock is released, so a slow log does not hold up other readers.
  if (!recorded && refusals_ != nullptr) {
    refusals_->Note("pair: token proof refused (replayed)", OsLog::Level::Default,
                    "pair: token proof refused (replayed)");
  } else if (!recorded) {
    GW_LOG_DEFAULT(NetworkLog(), "pair: token proof refused (replayed)");
  }
  return recorded;
}

// Entries are oldest first, so ageing out stops at the first young one. An entry exactly 1200 s
// old stays: a proof stamped 600 s ahead still passes the clock test 1200 s later.
bool HelloReplayCache::RecordNonceLocked(const std::string& nonce,
                                         std::chrono::steady_clock::time_point now) {
  while (!entries_.empty() && now - entries_.front().second > kMaxAge) entries_.pop_front();
  for (const Entry& entry : entries_) {
    if (entry.first == nonce) return false;
  }
  // Done after the duplicate search, so a replay never pushes out an entry.
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.emplace_back(nonce, now);
  return true;
}

size_t HelloReplayCache::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace Glasswing
