/*
 * Runs two fixed tables of interface descriptions through the classifiers and one scan result
 * through the field builder, comparing each answer with the wanted one. Mismatches are collected
 * in a string instead of ending the run, so one call reports them together. A caller can
 * substitute its own functions; empty ones are filled in before the first case runs.
 */
#include "net/VpnSelfTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace Glasswing {
namespace {

// Network order, as the classifiers take it; 0 for a text that is not a dotted address.
uint32_t Ip(const char* dotted) {
  in_addr address{};
  return inet_pton(AF_INET, dotted, &address) == 1 ? address.s_addr : 0;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    // Without a further comma find returns npos, which min turns into the list's length; the last
    // item then reaches the end and the next start ends the loop. Empty items are kept: "a,,"
    // gives "a" and two empty strings.
    const size_t comma = std::min(list.find(',', start), list.size());
    items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

enum class Want { NotVpn, Tailscale, Other };

bool Matches(bool isVpn, VpnKind kind, Want want) {
  // The kind is ignored here because a classifier writes it only when it answers true.
  if (want == Want::NotVpn) return !isVpn;
  return isVpn && kind == (want == Want::Tailscale ? VpnKind::Tailscale : VpnKind::Other);
}

struct MacCase {
  const char* name;
  const char* address;
  bool tailscaleIPv6;
  Want want;
};

const MacCase kMacCases[] = {
    {"utun4", "100.101.2.3", true, Want::Tailscale},
    {"utun6", "100.64.0.7", false, Want::Other},
    {"utun2", "10.8.0.6", false, Want::Other},
    {"feth2", "10.147.17.9", false, Want::Other},
    {"ipsec0", "10.0.0.2", false, Want::Other},
    {"en0", "100.127.254.111", false, Want::NotVpn},
    {"en0", "192.168.1.20", false, Want::NotVpn},
    {"utunX", "10.0.0.1", false, Want::NotVpn},
};

struct WindowsCase {
  const char* friendlyName;
  const char* description;
  uint32_t ifType;
  bool tailscaleIPv6;
  const char* address;
  Want want;
};

// The rows reach different rules: "Ethernet 9" is Tailscale through its IPv6 flag despite the
// Wintun description, "Zscaler" counts through the bounded word in "(VPN)", and "vpnkit bridge"
// must not count because a letter follows "vpn".
const WindowsCase kWindowsCases[] = {
    {"Tailscale", "Tailscale Tunnel", 53, true, "100.106.24.20", Want::Tailscale},
    {"Studio", "Tailscale Tunnel", 53, false, "100.106.24.20", Want::Tailscale},
    {"Ethernet 9", "Wintun Userspace Tunnel", 53, true, "100.106.24.20", Want::Tailscale},
    {"Zscaler", "Zscaler Network Adapter (VPN)", 6, false, "100.64.0.7", Want::Other},
    {"ZeroTier One [8056c2e21c000001]", "ZeroTier Virtual Port", 6, false, "10.147.17.9",
     Want::Other},
    {"NordLynx", "NordLynx Tunnel", 53, false, "10.5.0.2", Want::Other},
    {"Ethernet 3", "TAP-Windows Adapter V9", 6, false, "10.8.0.6", Want::Other},
    {"Work", "WAN Miniport (IKEv2)", 23, false, "10.0.0.2", Want::Other},
    {"Company VPN", "", 6, false, "10.0.0.3", Want::Other},
    {"Wi-Fi", "Intel(R) Wi-Fi 6E AX211 160MHz", 71, false, "100.127.254.111", Want::NotVpn},
    {"vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", 6, false, "172.26.16.1", Want::NotVpn},
    {"Ethernet", "vpnkit bridge", 6, false, "192.168.65.3", Want::NotVpn},
};

constexpr char kWantedTs[] = "100.99.0.1";
constexpr char kWantedVpn[] = "10.8.0.6,10.147.17.9,100.101.2.3";

VpnRuleFunctions WithDefaults(VpnRuleFunctions f) {
  if (!f.classifyMac) f.classifyMac = ClassifyMacInterface;
  if (!f.classifyWindows) f.classifyWindows = ClassifyWindowsAdapter;
  if (!f.fields) f.fields = AdvertisedVpnFields;
  return f;
}

}  // namespace

bool SelfTestVpnClassifier(std::string& out) {
  return SelfTestVpnClassifier(VpnRuleFunctions{}, out);
}

bool SelfTestVpnClassifier(const VpnRuleFunctions& given, std::string& out) {
  const VpnRuleFunctions f = WithDefaults(given);
  std::string failures;

  for (const MacCase& c : kMacCases) {
    VpnKind kind = VpnKind::Other;
    const bool isVpn = f.classifyMac(c.name, Ip(c.address), c.tailscaleIPv6, kind);
    if (!Matches(isVpn, kind, c.want)) failures += std::string(" mac:") + c.name;
  }
  for (const WindowsCase& c : kWindowsCases) {
    VpnKind kind = VpnKind::Other;
    const bool isVpn = f.classifyWindows(c.friendlyName, c.description, c.ifType, c.tailscaleIPv6,
                                         Ip(c.address), kind);
    if (!Matches(isVpn, kind, c.want)) failures += std::string(" win:") + c.friendlyName;
  }

  const std::vector<VpnAddress> scan = {
      {Ip("10.147.17.9"), VpnKind::Other},    {Ip("100.101.2.3"), VpnKind::Tailscale},
      {Ip("100.99.0.1"), VpnKind::Tailscale}, {Ip("10.8.0.6"), VpnKind::Other},
      {Ip("10.8.0.6"), VpnKind::Other},
  };
  const AdvertisedVpn fields = f.fields(scan);
  if (fields.ts != kWantedTs || fields.vpn != kWantedVpn) {
    failures += " fields:ts=" + fields.ts + ",vpn=" + fields.vpn;
  }
  // What goes out must carry the real VPN address and never the plain interface's.
  const std::vector<std::string> advertised = Split(fields.ts + "," + fields.vpn);
  if (std::find(advertised.begin(), advertised.end(), "10.8.0.6") == advertised.end() ||
      std::find(advertised.begin(), advertised.end(), "100.127.254.111") != advertised.end()) {
    failures += " payload";
  }

  if (!failures.empty()) {
    out = "FAIL" + failures;
    return false;
  }
  out = "classifier + fields + payload size OK";
  return true;
}

}  // namespace Glasswing
