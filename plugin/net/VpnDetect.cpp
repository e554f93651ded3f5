/*
 * Walks the system's interface list, classifies each IPv4 address by the interface that holds it,
 * and reduces the result to two text fields. The list has a separate entry for each address, so
 * one pass first gathers the names of interfaces with a Tailscale IPv6 address and a second pass
 * joins that fact to the IPv4 entries by name. Addresses stay in network byte order throughout;
 * they become octets or a comparable number only inside the helpers. The Windows classifier takes
 * no part in this scan.
 */
#include "net/VpnDetect.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

namespace Glasswing {
namespace {

// The octets of a network-order address, first octet first.
struct Octets {
  uint8_t b[4];
};

Octets OctetsOf(uint32_t ipv4) {
  Octets o{};
  // Copying the bytes keeps their order in memory, so the first octet lands in b[0] whatever the
  // host's byte order.
  std::memcpy(o.b, &ipv4, sizeof(o.b));
  return o;
}

// The address as a number whose most significant byte is the first octet.
uint32_t NumericValue(uint32_t ipv4) {
  const Octets o = OctetsOf(ipv4);
  return (uint32_t{o.b[0]} << 24) | (uint32_t{o.b[1]} << 16) | (uint32_t{o.b[2]} << 8) | o.b[3];
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// name == prefix followed by one or more decimal digits and nothing else.
bool IsPrefixWithNumber(std::string_view name, std::string_view prefix) {
  // The size test also turns away the bare prefix, because all_of is true for an empty range:
  // "utun4" passes, "utun" stops here and "utunX" fails the digit test.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     IsAsciiDigit);
}

VpnKind TailscaleWhenCgnat(uint32_t ipv4) {
  return IsCarrierGradeNat(ipv4) ? VpnKind::Tailscale : VpnKind::Other;
}

void SortNumerically(std::vector<uint32_t>& list) {
  std::sort(list.begin(), list.end(),
            [](uint32_t a, uint32_t b) { return NumericValue(a) < NumericValue(b); });
}

void AppendUnique(std::vector<uint32_t>& list, uint32_t ipv4) {
  if (std::find(list.begin(), list.end(), ipv4) == list.end()) list.push_back(ipv4);
}

}  // namespace

bool IsTailscaleUlaIPv6(const uint8_t* addr16) {
  return addr16 != nullptr && std::memcmp(addr16, kPrefix, sizeof(kPrefix)) == 0;
}

bool IsCarrierGradeNat(uint32_t ipv4) {
  const Octets o = OctetsOf(ipv4);
  return o.b[0] == 100 && o.b[1] >= 64 && o.b[1] <= 127;
}

bool ClassifyMacInterface(const std::string& name, uint32_t ipv4, bool hasTailscaleIPv6,
                          VpnKind& kind) {
  if (IsPrefixWithNumber(name, "utun")) {
    kind = (IsCarrierGradeNat(ipv4) && hasTailscaleIPv6) ? VpnKind::Tailscale : VpnKind::Other;
    return true;
  }
  for (const char* prefix : {"ipsec", "ppp", "tun", "tap", "feth"}) {
    if (IsPrefixWithNumber(name, prefix)) {
      kind = VpnKind::Other;
      return true;
    }
  }
  return false;
}

bool ClassifyWindowsAdapter(const std::string& friendlyName, const std::string& description,
                            uint32_t ifType, bool hasTailscaleIPv6, uint32_t ipv4, VpnKind& kind) {
  constexpr uint32_t kIfTypePpp = 23;
  const std::string friendly = AsciiLower(friendlyName);
  const std::string desc = AsciiLower(description);

  if (friendly == "tailscale") {
    kind = TailscaleWhenCgnat(ipv4);
    return true;
  }
  // This has to come before the needle search: a Tailscale adapter described as "Wintun Userspace
  // Tunnel" contains "wintun" and would otherwise end up as Other.
  if (desc.starts_with("tailscale tunnel") || hasTailscaleIPv6) {
    kind = TailscaleWhenCgnat(ipv4);
    return true;
  }
  if (vpn_detail::LooksLikeWindowsVpn(friendly)) {
    kind = VpnKind::Other;
    return true;
  }
  // The interface type catches adapters whose text says nothing: "WAN Miniport (IKEv2)" holds no
  // needle and no word "vpn", but has type 23.
  if (ifType == kIfTypePpp || vpn_detail::LooksLikeWindowsVpn(desc)) {
    kind = VpnKind::Other;
    return true;
  }
  return false;
}

namespace vpn_detail {

bool LooksLikeWindowsVpn(const std::string& s) {
  const std::string lower = AsciiLower(s);
  for (const char* needle : kNeedles) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return HasVpnWord(lower);
}

bool HasVpnWord(const std::string& s) {
  constexpr std::string_view kWord = "vpn";
  // The search goes on after a rejected hit: in "vpnkit vpn" the first hit is followed by a
  // letter, the second ends the string and counts.
  for (size_t at = s.find(kWord); at != std::string::npos; at = s.find(kWord, at + 1)) {
    const bool leftOk = at == 0 || !IsAsciiAlnum(s[at - 1]);
    const size_t end = at + kWord.size();
    const bool rightOk = end == s.size() || !IsAsciiAlnum(s[end]);
    if (leftOk && rightOk) return true;
  }
  return false;
}

}  // namespace vpn_detail

AdvertisedVpn AdvertisedVpnFields(const std::vector<VpnAddress>& list) {
  constexpr size_t kMaxOther = 4;
  std::vector<uint32_t> tailscale;
  std::vector<uint32_t> other;
  for (const VpnAddress& a : list) {
    AppendUnique(a.kind == VpnKind::Tailscale ? tailscale : other, a.ipv4);
  }
  SortNumerically(tailscale);

  AdvertisedVpn fields;
  if (!tailscale.empty()) {
    fields.ts = FormatIPv4BE(tailscale.front());
    // Only the lowest Tailscale address fits in ts. The rest join the other list before it is
    // sorted, so they compete for its places by number.
    for (size_t i = 1; i < tailscale.size(); ++i) AppendUnique(other, tailscale[i]);
  }
  SortNumerically(other);
  // The cap applies after sorting, so the highest addresses are the ones dropped and the scan
  // order has no influence.
  for (size_t i = 0; i < other.size() && i < kMaxOther; ++i) {
    if (i > 0) fields.vpn += ',';
    fields.vpn += FormatIPv4BE(other[i]);
  }
  return fields;
}

std::string FormatIPv4BE(uint32_t ipv4) {
  const Octets o = OctetsOf(ipv4);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(o.b[i]);
  }
  return out;
}

}  // namespace Glasswing

namespace GWSocket {

std::vector<Glasswing::VpnAddress> FindVpnAddressesIn(const ifaddrs* list) {
  std::vector<Glasswing::VpnAddress> found;
  if (list == nullptr) return found;

  // First pass: interfaces holding a Tailscale unique-local IPv6 address, whatever their state.
  std::set<std::string> withTailscaleIPv6;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An entry may come without an address, so the pointer is tested before the family is read
    // through it.
    if (it->ifa_name == nullptr || it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET6)
      continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
    if (Glasswing::IsTailscaleUlaIPv6(in6->sin6_addr.s6_addr))
      withTailscaleIPv6.insert(it->ifa_name);
  }

  // Second pass: every IPv4 address of a named interface that is up.
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr || it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
      continue;
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    const uint32_t ipv4 = in4->sin_addr.s_addr;
    const std::string name = it->ifa_name;
    Glasswing::VpnKind kind{};
    if (Glasswing::ClassifyMacInterface(name, ipv4, withTailscaleIPv6.count(name) != 0, kind)) {
      found.push_back({ipv4, kind});
    }
  }
  return found;
}

std::vector<Glasswing::VpnAddress> FindVpnAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // The result holds copies of the addresses and no pointer into the list, so the list can be
  // freed before returning.
  std::vector<Glasswing::VpnAddress> found = FindVpnAddressesIn(list);
  freeifaddrs(list);
  return found;
}

}  // namespace GWSocket
