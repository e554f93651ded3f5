// VPN detection: finds the IPv4 addresses of this computer's VPN interfaces and turns them into the
// two advertised fields `ts` (one Tailscale address) and `vpn` (up to four other VPN addresses),
// which go into the DNS-SD TXT record and the pairing QR code. The control server also uses the
// list to notice a phone that connected through a VPN address.
//
// Everything here is pure apart from reading the system's interface list; any thread may call it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

namespace Glasswing {

enum class VpnKind : uint8_t {
  Tailscale = 0,
  Other = 1,
};

struct VpnAddress {
  uint32_t ipv4 = 0;  // network byte order, exactly as in sockaddr_in
  VpnKind kind = VpnKind::Other;

  bool operator==(const VpnAddress&) const = default;
};

struct AdvertisedVpn {
  std::string ts;   // lowest Tailscale address, dotted; empty when there is none
  std::string vpn;  // up to four other addresses, lowest first, joined with ","; may be empty

  bool operator==(const AdvertisedVpn&) const = default;
};

// fd7a:115c:a1e0::/48, the unique-local prefix Tailscale gives every node.
inline constexpr uint8_t kPrefix[6] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};

// addr16 points at the 16 bytes of an IPv6 address.
bool IsTailscaleUlaIPv6(const uint8_t* addr16);

// 100.64.0.0/10, where Tailscale hands out its IPv4 addresses. ipv4 in network byte order.
bool IsCarrierGradeNat(uint32_t ipv4);

// Product words that mark a VPN adapter by name, lower case, searched in this order.
inline constexpr const char* kNeedles[] = {
    "nordlynx",    "wireguard",   "openvpn",    "protonvpn",     "mullvad", "zerotier", "wintun",
    "tap-windows", "tap-nordvpn", "anyconnect", "globalprotect", "pangp",   "fortinet", "juniper",
};
static_assert(sizeof(kNeedles) / sizeof(kNeedles[0]) == 14);

// Is the interface `name` (with an IPv4 address and whether it also holds a Tailscale IPv6 address)
// a VPN interface? Writes kind only when the answer is true.
bool ClassifyMacInterface(const std::string& name, uint32_t ipv4, bool hasTailscaleIPv6,
                          VpnKind& kind);

// The same decision for an adapter described the way Windows describes it (friendly name,
// description, IANA interface type). Only the classifier self-test calls it on this platform.
bool ClassifyWindowsAdapter(const std::string& friendlyName, const std::string& description,
                            uint32_t ifType, bool hasTailscaleIPv6, uint32_t ipv4, VpnKind& kind);

namespace vpn_detail {
// True when s (any case) contains one of kNeedles, or HasVpnWord(s).
bool LooksLikeWindowsVpn(const std::string& s);
// True when "vpn" occurs in s bounded on each side by the string's end or a non-alphanumeric
// character: "company vpn", "adapter (vpn)"; not "vpnkit", "vpn2". s is expected lower case.
bool HasVpnWord(const std::string& s);
}  // namespace vpn_detail

// Builds the advertised `ts` and `vpn` fields from a scan result (duplicates allowed).
AdvertisedVpn AdvertisedVpnFields(const std::vector<VpnAddress>& list);

// Dotted decimal of a network-order address: "10.8.0.6".
std::string FormatIPv4BE(uint32_t ipv4);

}  // namespace Glasswing

namespace GWSocket {

// The VPN interfaces' IPv4 addresses, in the order the system lists the interface addresses;
// duplicates are kept. Empty when the interface list cannot be read.
std::vector<Glasswing::VpnAddress> FindVpnAddresses();

// The scan over a given interface list (getifaddrs layout; null is an empty list). The seam that
// lets tests hand in their own interfaces.
std::vector<Glasswing::VpnAddress> FindVpnAddressesIn(const ifaddrs* list);

}  // namespace GWSocket
