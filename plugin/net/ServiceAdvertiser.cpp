/*
 * Registers a port with DNS-SD and keeps a thread pumping the library's socket so that its replies
 * are delivered. Start first tears down an earlier registration, then registers, stores the handle
 * and starts the pump; Stop ends the pump before it releases the handle. A failed select or
 * processResult ends only the pump and clears running_, while the handle stays until the next Stop
 * or Start. A policy refusal is passed on through SetBonjourPolicyDenied, whether it comes from
 * the register call or from the callback.
 */
#include "net/ServiceAdvertiser.h"

#include <arpa/inet.h>
#include <sys/select.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/HostNetworkFlags.h"
#include "foundation/Log.h"
#include "foundation/ThreadBoundary.h"
#include "net/TxtRecord.h"
#include "net/Utf8Cut.h"

namespace Glasswing {
namespace {

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("bonjour");
  return handle;
}

const char* OrQuestionMark(const char* s) { return s != nullptr ? s : "?"; }

// Waits until fd is readable or the pump's wait ends: >0 readable, 0 time-out, <0 error (errno
// set).
int WaitReadable(int fd) {
  // select changes the set and, on Linux, the timeout too, so both are built anew for each wait.
  // The wait is split because tv_usec must stay below a million: 200000 gives 0 s and 200000 µs.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  timeval timeout{};
  timeout.tv_sec = kPumpWaitMicros / 1000000;
  timeout.tv_usec = kPumpWaitMicros % 1000000;
  return select(fd + 1, &readable, nullptr, nullptr, &timeout);
}

}  // namespace

std::unique_ptr<IServiceAdvertiser> IServiceAdvertiser::Create() {
  return std::make_unique<ServiceAdvertiser>(SystemDnsSdApi());
}

ServiceAdvertiser::ServiceAdvertiser(const DnsSdApi& api) : api_(api) {}

ServiceAdvertiser::~ServiceAdvertiser() { Stop(); }

bool ServiceAdvertiser::Start(uint16_t port, const TxtRecord& txt) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  StopLocked();

  const std::vector<uint8_t> bytes = BuildTxtRecord(txt);
  // The TXT name keeps up to 200 bytes, but a DNS label only 63: cut the instance name separately.
  const std::string instance = Utf8Prefix(txt.name, kInstanceNameMaxBytes);

  DNSServiceRef ref = nullptr;
  // An empty name goes in as null, which makes the library use the computer's name; the port must
  // be in network byte order.
  const DNSServiceErrorType err = api_.registerService(
      &ref, 0, kDNSServiceInterfaceIndexAny, instance.empty() ? nullptr : instance.c_str(),
      kServiceType, nullptr, nullptr, htons(port), static_cast<uint16_t>(bytes.size()),
      bytes.empty() ? nullptr : bytes.data(), &ServiceAdvertiser::RegisterReply, this);
  if (err != kDNSServiceErr_NoError) {
    if (err == kDnsSdPolicyDenied) SetBonjourPolicyDenied(true);
    GW_LOG_ERROR(Log(), "DNSServiceRegister failed err=%d", static_cast<int>(err));
    if (err == kDNSServiceErr_Unknown) {
      GW_LOG_ERROR(Log(),
                   "DNS-SD daemon not reachable (is the mDNS responder running?); not advertised");
    }
    return false;
  }

  {
    std::lock_guard<std::mutex> lock(refMutex_);
    ref_ = ref;
  }
  // Both flags are set before the thread starts. The pump would leave its loop at once on a stop
  // request left by an earlier Stop, and setting running_ afterwards could overwrite the false of
  // a pump that had already failed.
  stopRequested_.store(false);
  running_.store(true);
  try {
    pump_ = std::thread([this] { RunGuarded(Log(), "DNS-SD pump", [this] { PumpLoop(); }); });
  } catch (const std::system_error& e) {
    GW_LOG_ERROR(Log(), "cannot start the DNS-SD pump thread: %{public}s", e.what());
    // There is no pump to join, so the registration is released here and a failed Start leaves
    // nothing behind.
    running_.store(false);
    std::lock_guard<std::mutex> lock(refMutex_);
    api_.refDeallocate(ref_);
    ref_ = nullptr;
    return false;
  }
  GW_LOG_INFO(Log(), "advertising :%u id=%{public}s name=%{public}s", static_cast<unsigned>(port),
              txt.id.c_str(), instance.c_str());
  return true;
}

bool ServiceAdvertiser::UpdateTxt(const TxtRecord& txt) {
  const std::vector<uint8_t> bytes = BuildTxtRecord(txt);
  DNSServiceErrorType err = kDNSServiceErr_NoError;
  {
    // Held across the library call too, so that Stop cannot release the handle between the null
    // check and the update.
    std::lock_guard<std::mutex> lock(refMutex_);
    if (ref_ == nullptr) {
      GW_LOG_INFO(Log(), "UpdateTxt: no active registration — skipping");
      return false;
    }
    // A null record reference names the registration's primary TXT record.
    err = api_.updateRecord(ref_, nullptr, 0, static_cast<uint16_t>(bytes.size()), bytes.data(), 0);
  }
  if (err != kDNSServiceErr_NoError) {
    GW_LOG_ERROR(Log(), "DNSServiceUpdateRecord failed err=%d", static_cast<int>(err));
    return false;
  }
  GW_LOG_INFO(Log(), "TXT updated transmit=%{public}s nh=%u", txt.transmit ? "1" : "0",
              static_cast<unsigned>(txt.nh));
  return true;
}

void ServiceAdvertiser::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  StopLocked();
}

void ServiceAdvertiser::StopLocked() {
  // The registration is torn down whether or not the pump thread is still alive: a pump that ended
  // on an error has already cleared running_ but left its thread to join and the handle to release.
  running_.store(false);
  // With neither a thread to join nor a handle to release there is nothing to stop, and no line is
  // logged.
  if (!pump_.joinable()) {
    std::lock_guard<std::mutex> lock(refMutex_);
    if (ref_ == nullptr) return;
  }
  stopRequested_.store(true);
  // Joined without refMutex_, because the pump may need it to finish its pass and holding it here
  // would deadlock. On a quiet socket the pump sees the request within about 200 ms. The handle is
  // released only after the join, so the pump is no longer waiting on its socket.
  if (pump_.joinable()) pump_.join();
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    if (ref_ != nullptr) api_.refDeallocate(ref_);
    ref_ = nullptr;
  }
  GW_LOG_INFO(Log(), "advertising stopped");
}

bool ServiceAdvertiser::IsRunning() const { return running_.load(); }

void ServiceAdvertiser::PumpLoop() {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    fd = api_.refSockFd(ref_);
  }
  if (fd < 0) {
    GW_LOG_ERROR(Log(), "DNSServiceRefSockFD returned %d", fd);
    running_.store(false);
    return;
  }
  if (fd >= FD_SETSIZE) {
    // select() cannot watch it; FD_SET would write past the set.
    GW_LOG_ERROR(Log(), "DNSServiceRefSockFD returned %d, beyond what select() can wait on", fd);
    running_.store(false);
    return;
  }

  while (!stopRequested_.load()) {
    const int ready = WaitReadable(fd);
    if (ready < 0) {
      // A signal only interrupted the wait; the loop looks at the stop request and waits again.
      if (errno == EINTR) continue;
      GW_LOG_ERROR(Log(), "select() failed: %{public}s", std::strerror(errno));
      running_.store(false);
      return;
    }
    if (ready == 0) continue;
    DNSServiceErrorType err = kDNSServiceErr_NoError;
    {
      // RegisterReply runs inside this call with refMutex_ held, so it must not call UpdateTxt or
      // Stop: the mutex is not recursive, and Stop would join the thread it runs on.
      std::lock_guard<std::mutex> lock(refMutex_);
      err = api_.processResult(ref_);
    }
    if (err != kDNSServiceErr_NoError) {
      GW_LOG_ERROR(Log(), "DNSServiceProcessResult err=%d", static_cast<int>(err));
      running_.store(false);
      return;
    }
  }
}

void DNSSD_API ServiceAdvertiser::RegisterReply(DNSServiceRef /*ref*/, DNSServiceFlags /*flags*/,
                                                DNSServiceErrorType error, const char* name,
                                                const char* type, const char* domain,
                                                void* /*context*/) {
  // The flags are not looked at: Avahi's library reports 0 where others report the Add flag.
  if (error == kDnsSdPolicyDenied) {
    SetBonjourPolicyDenied(true);
    GW_LOG_ERROR(Log(), "register callback: PolicyDenied — Local Network access refused");
    return;
  }
  if (error != kDNSServiceErr_NoError) {
    GW_LOG_ERROR(Log(), "register callback error=%d", static_cast<int>(error));
    return;
  }
  // A successful registration takes back a denial reported earlier.
  SetBonjourPolicyDenied(false);
  GW_LOG_INFO(Log(), "registered name=%{public}s type=%{public}s domain=%{public}s",
              OrQuestionMark(name), OrQuestionMark(type), OrQuestionMark(domain));
}

}  // namespace Glasswing
