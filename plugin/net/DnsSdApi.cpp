/*
 * Binds the real dns_sd functions into one table, in the member order of DnsSdApi.
 */
#include "net/DnsSdApi.h"

namespace Glasswing {

const DnsSdApi& SystemDnsSdApi() {
  static const DnsSdApi api{
      &DNSServiceRegister,      &DNSServiceUpdateRecord,  &DNSServiceRefSockFD,
      &DNSServiceProcessResult, &DNSServiceRefDeallocate,
  };
  return api;
}

}  // namespace Glasswing
