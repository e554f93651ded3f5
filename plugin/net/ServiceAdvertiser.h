// IServiceAdvertiser on the DNS-SD client library (dns_sd), with a pump thread that waits on the
// library's socket and lets it deliver its replies (the registration callback).
//
// Threads: Start, UpdateTxt and Stop may be called from any threads; the registration callback runs
// on the pump thread. Lock order: lifecycleMutex_ (Start/Stop) before refMutex_ (the handle and
// every library call on it). The library does not allow two threads on one registration at once, so
// the pump's reply processing and UpdateTxt are serialised by refMutex_.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "net/DnsSdApi.h"
#include "net/IServiceAdvertiser.h"

namespace Glasswing {

inline constexpr const char* kServiceType = "_glasswing._tcp";
// DNS labels hold at most 63 bytes; a longer instance name is cut on a UTF-8 character boundary.
inline constexpr size_t kInstanceNameMaxBytes = 63;
// How long the pump waits for the library's socket before it looks at the stop request again.
inline constexpr int kPumpWaitMicros = 200000;

class ServiceAdvertiser final : public IServiceAdvertiser {
 public:
  // api must outlive the advertiser.
  explicit ServiceAdvertiser(const DnsSdApi& api = SystemDnsSdApi());
  ~ServiceAdvertiser() override;
  ServiceAdvertiser(const ServiceAdvertiser&) = delete;
  ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

  bool Start(uint16_t port, const TxtRecord& txt) override;
  bool UpdateTxt(const TxtRecord& txt) override;
  void Stop() override;
  bool IsRunning() const override;

 private:
  static void DNSSD_API RegisterReply(DNSServiceRef ref, DNSServiceFlags flags,
                                      DNSServiceErrorType error, const char* name, const char* type,
                                      const char* domain, void* context);
  void PumpLoop();
  // Caller holds lifecycleMutex_.
  void StopLocked();

  const DnsSdApi& api_;
  std::mutex lifecycleMutex_;
  std::mutex refMutex_;
  DNSServiceRef ref_ = nullptr;  // guarded by refMutex_; null when not registered
  std::thread pump_;             // started and joined under lifecycleMutex_
  // Registered and pumping. Cleared by Stop, and by the pump thread when it ends on an error, so
  // that the control server sees a dead registration and can start a new one.
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
};

}  // namespace Glasswing
