/*
 * Collects the computer's IPv4 addresses and picks one to show. ScanLocalAddresses reads the
 * system's interface list and LocalAddressesIn filters it, while RouteProbeAddress separately asks
 * which source address the system would use. ChooseLocalIp combines both results: the probe's
 * answer counts only if the scan also found it, and otherwise interface order decides. Failures
 * come back as empty values, not as errors.
 */
#include "ui/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Glasswing::SetupWindow {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares as unequal, so it needs no length check.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool LinkLocal(const std::string& ip) { return StartsWith(ip, "169.254."); }

bool Tunnel(const std::string& name) {
  return StartsWith(name, "utun") || StartsWith(name, "ipsec") || StartsWith(name, "ppp");
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

// en0, en1, then the first address, each skipping link-local ones when asked.
std::string ByInterfaceOrder(const std::vector<LocalAddr>& scanned, bool allowLinkLocal) {
  // Names are the outer loop, so en0 wins even when en1 comes earlier in the list.
  for (const char* name : {"en0", "en1"}) {
    for (const LocalAddr& a : scanned) {
      if (a.name == name && (allowLinkLocal || !LinkLocal(a.ip))) return a.ip;
    }
  }
  for (const LocalAddr& a : scanned) {
    if (allowLinkLocal || !LinkLocal(a.ip)) return a.ip;
  }
  return {};
}

}  // namespace

std::vector<LocalAddr> LocalAddressesIn(const ifaddrs* list) {
  std::vector<LocalAddr> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    sockaddr_in address{};
    // Copied into a real sockaddr_in instead of reading through a cast pointer, which avoids
    // alignment and aliasing trouble.
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    const std::string ip = Dotted(address.sin_addr);
    if (ip.empty()) continue;
    out.push_back({entry->ifa_name != nullptr && *entry->ifa_name ? entry->ifa_name : "?", ip});
  }
  return out;
}

std::vector<LocalAddr> ScanLocalAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // The results own their strings, so the system's list can be freed right after.
  std::vector<LocalAddr> out = LocalAddressesIn(list);
  freeifaddrs(list);
  return out;
}

std::string RouteProbeAddress() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(53);
  inet_pton(AF_INET, "1.1.1.1", &remote.sin_addr);
  std::string ip;
  // Connecting makes the kernel choose a route and with it the local address, which getsockname
  // then reads back.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET) {
      ip = Dotted(local.sin_addr);
    }
  }
  close(fd);
  return ip;
}

std::string ChooseLocalIp(const std::vector<LocalAddr>& scanned, const std::string& route) {
  if (!route.empty()) {
    for (const LocalAddr& a : scanned) {
      // With a VPN up the route address may belong to utun3; it is passed over here, and en0's
      // address is chosen below if it has a usable one.
      if (a.ip == route && !LinkLocal(a.ip) && !Tunnel(a.name)) return a.ip;
    }
  }
  if (std::string ip = ByInterfaceOrder(scanned, false); !ip.empty()) return ip;
  // Reached only when the scan holds nothing but link-local addresses, or nothing at all.
  return ByInterfaceOrder(scanned, true);
}

std::string JoinInterfaces(const std::vector<LocalAddr>& scanned) {
  std::string out;
  for (const LocalAddr& a : scanned) {
    if (!out.empty()) out += "   ";
    out += a.name + ": " + a.ip;
  }
  return out;
}

}  // namespace Glasswing::SetupWindow
