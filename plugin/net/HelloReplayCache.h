// The control server's memory of accepted hello proofs, so that a proof captured on the network
// cannot be sent again to get in. It keeps the nonces of accepted proofs in acceptance order, at
// most kCapacity of them and each for at most kMaxAge (a proof's time may be up to 600 s off either
// way, so a nonce must be remembered for the 1200 s its proof can stay acceptable). Memory only:
// each control server starts with an empty cache and keeps it across network restarts.
//
// AcceptHelloProof runs on every connection's reader thread at once; the cache's mutex is taken
// only around the cache itself and nothing else is locked inside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/GWSocket.h"

namespace Glasswing {

class RefusalLog;

class HelloReplayCache {
 public:
  static constexpr size_t kCapacity = 512;
  static constexpr std::chrono::seconds kMaxAge{1200};

  // Clocks, injected for tests: the steady clock ages entries, the Unix clock checks the proof's
  // timestamp. Empty functions mean the system clocks.
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  using UnixNow = std::function<int64_t()>;

  HelloReplayCache() : HelloReplayCache(SteadyNow{}, UnixNow{}) {}
  // Refusals are logged through refusals when given (the control server's, which summarises
  // them under a flood), else written as they come.
  HelloReplayCache(SteadyNow steadyNow, UnixNow unixNow, RefusalLog* refusals = nullptr);
  HelloReplayCache(const HelloReplayCache&) = delete;
  HelloReplayCache& operator=(const HelloReplayCache&) = delete;

  // True when proof is valid for token and id on the connection fd (its local IPv4 address is the
  // one the proof must name) and its nonce was not accepted before; the nonce is then remembered.
  // A refusal is logged (category "network") with its reason and never recorded.
  bool AcceptHelloProof(GWSocket::Handle fd, const std::string& proof, const std::string& token,
                        const std::string& id);

  // The same with the connection's local address given (4 bytes, network order).
  bool AcceptHelloProof(const uint8_t* localIPv4, const std::string& proof,
                        const std::string& token, const std::string& id);

  size_t Size() const;

 private:
  using Entry = std::pair<std::string, std::chrono::steady_clock::time_point>;

  // Ages out old entries, refuses a known nonce, else records it (dropping the oldest when full).
  bool RecordNonceLocked(const std::string& nonce, std::chrono::steady_clock::time_point now);

  const SteadyNow steadyNow_;
  const UnixNow unixNow_;
  RefusalLog* const refusals_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace Glasswing
