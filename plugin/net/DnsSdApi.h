// The DNS-SD client library calls the advertiser makes, as a table of function pointers. Production
// uses SystemDnsSdApi() (the real dns_sd library: Avahi's compatibility library on Linux); unit
// tests of the error paths hand ServiceAdvertiser a table of their own.
#pragma once

#include <dns_sd.h>

namespace Glasswing {

// The library's "local network access refused by policy" code; older headers do not name it.
inline constexpr DNSServiceErrorType kDnsSdPolicyDenied = -65570;

struct DnsSdApi {
  DNSServiceErrorType (*registerService)(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                         uint32_t interfaceIndex, const char* name,
                                         const char* regtype, const char* domain, const char* host,
                                         uint16_t portNetworkOrder, uint16_t txtLen,
                                         const void* txtRecord, DNSServiceRegisterReply callBack,
                                         void* context);
  DNSServiceErrorType (*updateRecord)(DNSServiceRef sdRef, DNSRecordRef recordRef,
                                      DNSServiceFlags flags, uint16_t rdlen, const void* rdata,
                                      uint32_t ttl);
  int (*refSockFd)(DNSServiceRef sdRef);
  DNSServiceErrorType (*processResult)(DNSServiceRef sdRef);
  void (*refDeallocate)(DNSServiceRef sdRef);
};

const DnsSdApi& SystemDnsSdApi();

}  // namespace Glasswing
