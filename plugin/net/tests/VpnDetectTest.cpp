/*
 * Checks VPN detection from the single interface up to the advertised text. Tables drive the macOS
 * and Windows classifiers, which return whether an interface is a VPN and write its kind through a
 * reference. FakeInterfaces then builds linked ifaddrs lists for FindVpnAddressesIn, whose output
 * has the same VpnAddress type that AdvertisedVpnFields turns into the ts and vpn strings.
 * Addresses are held in network byte order throughout, as Ip returns them.
 */
#include "net/VpnDetect.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

// Gives the address in network byte order, the form s_addr has. Malformed text is reported as a
// failure of the running test but does not stop it.
uint32_t Ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

// Turns both the yes/no answer and the kind into one text, so a failed comparison prints words
// rather than raw enum values.
std::string KindText(std::optional<VpnKind> kind) {
  if (!kind) return "not a VPN";
  return *kind == VpnKind::Tailscale ? "VPN, Tailscale" : "VPN, other";
}

constexpr std::optional<VpnKind> kTailscale = VpnKind::Tailscale;
constexpr std::optional<VpnKind> kOther = VpnKind::Other;
constexpr std::optional<VpnKind> kNotVpn = std::nullopt;

// --- macOS interface names ----------------------------------------------------------------------

struct MacCase {
  const char* name;
  const char* address;
  // Whether the interface also carries an IPv6 address with the Tailscale prefix; the classifier
  // is told this and does not look it up.
  bool tailscaleIPv6;
  std::optional<VpnKind> expected;
};

const MacCase kMacCases[] = {
    {"utun4", "100.101.2.3", true, kTailscale},
    {"utun6", "100.64.0.7", false, kOther},
    {"utun2", "10.8.0.6", false, kOther},
    {"feth2", "10.147.17.9", false, kOther},
    {"ipsec0", "10.0.0.2", false, kOther},
    {"en0", "100.127.254.111", false, kNotVpn},
    {"en0", "192.168.1.20", false, kNotVpn},
    {"utunX", "10.0.0.1", false, kNotVpn},
    // Tailscale needs both the 100.64.0.0/10 address and the IPv6 prefix, on a utun interface.
    {"utun4", "10.8.0.6", true, kOther},
    {"utun4", "100.128.0.1", true, kOther},
    {"utun4", "100.63.255.255", true, kOther},
    {"utun0", "100.127.255.255", true, kTailscale},
    {"tun0", "100.101.2.3", true, kOther},
    // Prefix, then one or more digits, then nothing.
    {"utun", "10.0.0.1", false, kNotVpn},
    {"ppp0", "10.0.0.1", false, kOther},
    {"ppp", "10.0.0.1", false, kNotVpn},
    {"tap12", "10.0.0.1", false, kOther},
    {"tun0a", "10.0.0.1", false, kNotVpn},
    {"ipsec", "10.0.0.1", false, kNotVpn},
    {"feth", "10.0.0.1", false, kNotVpn},
    {"bridge0", "10.0.0.1", false, kNotVpn},
    {"xtun0", "10.0.0.1", false, kNotVpn},
    {"UTUN0", "10.0.0.1", false, kNotVpn},
    {"", "10.0.0.1", false, kNotVpn},
};

TEST(VpnClassifyMac, TableOfInterfaces) {
  for (const MacCase& c : kMacCases) {
    VpnKind kind = static_cast<VpnKind>(0x5a);  // must stay untouched for "not a VPN"
    const bool vpn = ClassifyMacInterface(c.name, Ip(c.address), c.tailscaleIPv6, kind);
    // kind carries a result only when the call returned true; otherwise it still holds the marker
    // value checked below.
    const std::optional<VpnKind> got = vpn ? std::optional<VpnKind>(kind) : std::nullopt;
    EXPECT_EQ(KindText(got), KindText(c.expected))
        << c.name << " " << c.address << " ts6=" << c.tailscaleIPv6;
    if (!vpn) {
      EXPECT_EQ(static_cast<int>(kind), 0x5a) << c.name << ": kind written for a non-VPN";
    }
  }
}

// --- Windows adapters ---------------------------------------------------------------------------

struct WindowsCase {
  const char* friendlyName;
  const char* description;
  uint32_t ifType;
  bool tailscaleIPv6;
  const char* address;
  std::optional<VpnKind> expected;
};

const WindowsCase kWindowsCases[] = {
    {"Tailscale", "Tailscale Tunnel", 53, true, "100.106.24.20", kTailscale},
    {"Studio", "Tailscale Tunnel", 53, false, "100.106.24.20", kTailscale},
    {"Ethernet 9", "Wintun Userspace Tunnel", 53, true, "100.106.24.20", kTailscale},
    {"Zscaler", "Zscaler Network Adapter (VPN)", 6, false, "100.64.0.7", kOther},
    {"ZeroTier One [8056c2e21c000001]", "ZeroTier Virtual Port", 6, false, "10.147.17.9", kOther},
    {"NordLynx", "NordLynx Tunnel", 53, false, "10.5.0.2", kOther},
    {"Ethernet 3", "TAP-Windows Adapter V9", 6, false, "10.8.0.6", kOther},
    {"Work", "WAN Miniport (IKEv2)", 23, false, "10.0.0.2", kOther},
    {"Company VPN", "", 6, false, "10.0.0.3", kOther},
    {"Wi-Fi", "Intel(R) Wi-Fi 6E AX211 160MHz", 71, false, "100.127.254.111", kNotVpn},
    {"vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", 6, false, "172.26.16.1", kNotVpn},
    {"Ethernet", "vpnkit bridge", 6, false, "192.168.65.3", kNotVpn},
    // The Tailscale rules give "other" outside 100.64.0.0/10.
    {"TAILSCALE", "", 53, false, "10.1.2.3", kOther},
    {"Ethernet 9", "Wintun Userspace Tunnel", 53, false, "100.106.24.20", kOther},
};

TEST(VpnClassifyWindows, TableOfAdapters) {
  for (const WindowsCase& c : kWindowsCases) {
    VpnKind kind = static_cast<VpnKind>(0x5a);
    const bool vpn = ClassifyWindowsAdapter(c.friendlyName, c.description, c.ifType,
                                            c.tailscaleIPv6, Ip(c.address), kind);
    const std::optional<VpnKind> got = vpn ? std::optional<VpnKind>(kind) : std::nullopt;
    EXPECT_EQ(KindText(got), KindText(c.expected)) << c.friendlyName << " / " << c.description;
    if (!vpn) {
      EXPECT_EQ(static_cast<int>(kind), 0x5a) << c.friendlyName << ": kind written for a non-VPN";
    }
  }
}

TEST(VpnClassifyWindows, NameTests) {
  struct Case {
    const char* text;
    bool hasVpnWord;
    bool looksLikeVpn;
  };
  // "vpn" counts as a word only when no letter or digit touches it, so "vpn-gateway" passes and
  // "my vpn2" does not. "vpnx vpn" needs the search to go on after a first hit that is not a word.
  const Case cases[] = {
      {"company vpn", true, true},
      {"adapter (vpn)", true, true},
      {"vpn", true, true},
      {"vpn-gateway", true, true},
      {"my vpn2", false, false},
      {"vpnkit bridge", false, false},
      {"openvpn data channel", false, true},  // "openvpn": a needle, but "vpn" is not a word there
      {"xvpn vpnx", false, false},
      {"vpnx vpn", true, true},
      {"Company VPN", false,
       true},  // HasVpnWord is case sensitive; LooksLikeWindowsVpn folds case first
      {"Cisco AnyConnect", false, true},
      {"PANGP Virtual Ethernet", false, true},
      {"Juniper Networks", false, true},
      {"Realtek PCIe GbE", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vpn_detail::HasVpnWord(c.text), c.hasVpnWord) << c.text;
    EXPECT_EQ(vpn_detail::LooksLikeWindowsVpn(c.text), c.looksLikeVpn) << c.text;
  }
  // Surrounding text makes sure a needle is found in the middle of a name, not just when it is the
  // whole name.
  for (const char* needle : kNeedles) {
    EXPECT_TRUE(vpn_detail::LooksLikeWindowsVpn(std::string("x ") + needle + " y")) << needle;
  }
}

TEST(VpnClassify, TailscaleUlaPrefix) {
  // Returns the address by value; the temporary lives until the end of the full expression, so
  // s6_addr stays valid during the call that reads it.
  auto v6 = [](const char* text) {
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    return a;
  };
  EXPECT_TRUE(IsTailscaleUlaIPv6(v6("fd7a:115c:a1e0::1").s6_addr));
  EXPECT_TRUE(IsTailscaleUlaIPv6(v6("fd7a:115c:a1e0:ab12:4843:cd96:626b:430b").s6_addr));
  // Differs from the prefix only in the last bit of its 48, so all three leading groups must be
  // compared.
  EXPECT_FALSE(IsTailscaleUlaIPv6(v6("fd7a:115c:a1e1::1").s6_addr));
  EXPECT_FALSE(IsTailscaleUlaIPv6(v6("fd00::2").s6_addr));
  EXPECT_FALSE(IsTailscaleUlaIPv6(v6("::1").s6_addr));
}

// --- the interface scan -------------------------------------------------------------------------

// An interface list laid out the way getifaddrs returns it.
class FakeInterfaces {
 public:
  // Appends one IPv4 entry and returns the object for chaining. The order of the calls is the
  // order of the list; flags of 0 stand for an interface that is down.
  FakeInterfaces& V4(const char* name, const char* address, unsigned flags = IFF_UP | IFF_RUNNING) {
    Node& n = Add(name, flags);
    auto* in = reinterpret_cast<sockaddr_in*>(&n.addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = Ip(address);
    // Points into the same node, so a node must never be moved or copied once it is filled.
    n.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&n.addr);
    return *this;
  }
  FakeInterfaces& V6(const char* name, const char* address, unsigned flags = IFF_UP | IFF_RUNNING) {
    Node& n = Add(name, flags);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&n.addr);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, address, &in6->sin6_addr), 1) << address;
    n.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&n.addr);
    return *this;
  }
  // An entry without an address (a link-layer-only entry, or one the system could not fill).
  FakeInterfaces& NoAddress(const char* name) {
    Add(name, IFF_UP);
    return *this;
  }
  FakeInterfaces& Unnamed(const char* address) {
    V4("", address);
    // V4 has just appended the node, so back() is the entry whose name has to become null.
    nodes_.back().ifa.ifa_name = nullptr;
    return *this;
  }

  // Links the nodes on each call, so call it after the last entry is added. The last node keeps
  // its null ifa_next, which ends the list, and no entries give a null head. The list belongs to
  // this object and is valid only while it lives.
  const ifaddrs* Head() {
    for (size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].ifa.ifa_next = &nodes_[i + 1].ifa;
    return nodes_.empty() ? nullptr : &nodes_.front().ifa;
  }

 private:
  struct Node {
    ifaddrs ifa{};
    sockaddr_storage addr{};
    std::string name;
  };
  // Creates the node in its final place before taking pointers into it. ifa_name points at the
  // node's own string, whose short text may sit inside the string object itself; a deque does not
  // move its elements when it grows at the end, as a vector could.
  Node& Add(const char* name, unsigned flags) {
    Node& n = nodes_.emplace_back();
    n.name = name;
    n.ifa.ifa_name = n.name.data();
    n.ifa.ifa_flags = flags;
    return n;
  }
  std::deque<Node> nodes_;  // stable addresses for the links
};

TEST(VpnScan, FindsVpnAddressesInListOrderWithTailscaleFromTheFirstPass) {
  FakeInterfaces ifs;
  ifs.V4("lo0", "127.0.0.1")
      .V4("en0", "192.168.1.20")
      .V6("en0", "fd7a:115c:a1e0::99")  // a Tailscale IPv6 on en0 does not make en0 a VPN
      .V4("utun4", "100.101.2.3")       // its Tailscale IPv6 comes later in the list
      .V4("utun6", "100.64.0.7")
      .NoAddress("utun7")
      .Unnamed("10.9.9.9")
      .V4("feth2", "10.147.17.9")
      .V4("tun1", "10.1.1.1", /*flags=*/0)  // down: skipped
      .V6("utun4", "fd7a:115c:a1e0:ab12:4843:cd96:626b:430b")
      .V4("utun4", "100.101.2.3")  // duplicates are kept here
      .V4("ipsec0", "10.0.0.2");

  // lo0 and en0 fail on their names, utun7 has no address, the unnamed entry and the down tun1 are
  // skipped. The first utun4 address is Tailscale although its IPv6 entry comes later, so the
  // prefixes must be gathered before anything is classified. utun6 stays "other" because the
  // prefix belongs to a different interface.
  const std::vector<VpnAddress> expected = {
      {Ip("100.101.2.3"), VpnKind::Tailscale}, {Ip("100.64.0.7"), VpnKind::Other},
      {Ip("10.147.17.9"), VpnKind::Other},     {Ip("100.101.2.3"), VpnKind::Tailscale},
      {Ip("10.0.0.2"), VpnKind::Other},
  };
  EXPECT_EQ(GWSocket::FindVpnAddressesIn(ifs.Head()), expected);
}

TEST(VpnScan, TailscaleIPv6CountsOnAnInterfaceInAnyState) {
  FakeInterfaces ifs;
  // The down flag applies only to the IPv6 entry; the IPv4 entry is up, as it must be to be
  // reported.
  ifs.V6("utun3", "fd7a:115c:a1e0::5", /*flags=*/0).V4("utun3", "100.100.1.1");
  const std::vector<VpnAddress> expected = {{Ip("100.100.1.1"), VpnKind::Tailscale}};
  EXPECT_EQ(GWSocket::FindVpnAddressesIn(ifs.Head()), expected);
}

TEST(VpnScan, EmptyListGivesNothing) {
  EXPECT_TRUE(GWSocket::FindVpnAddressesIn(nullptr).empty());
  FakeInterfaces ifs;
  ifs.V4("en0", "192.168.1.20").V4("lo0", "127.0.0.1");
  EXPECT_TRUE(GWSocket::FindVpnAddressesIn(ifs.Head()).empty());
}

// --- advertised fields --------------------------------------------------------------------------

TEST(VpnFields, SplitsSortsAndMovesFurtherTailscaleAddressesToVpn) {
  const std::vector<VpnAddress> list = {
      {Ip("10.147.17.9"), VpnKind::Other},    {Ip("100.101.2.3"), VpnKind::Tailscale},
      {Ip("100.99.0.1"), VpnKind::Tailscale}, {Ip("10.8.0.6"), VpnKind::Other},
      {Ip("10.8.0.6"), VpnKind::Other},
  };
  EXPECT_EQ(AdvertisedVpnFields(list),
            (AdvertisedVpn{"100.99.0.1", "10.8.0.6,10.147.17.9,100.101.2.3"}));
}

TEST(VpnFields, Cases) {
  struct Case {
    const char* what;
    std::vector<VpnAddress> list;
    AdvertisedVpn expected;
  };
  const Case cases[] = {
      {"empty", {}, {"", ""}},
      {"one Tailscale", {{Ip("100.64.0.1"), VpnKind::Tailscale}}, {"100.64.0.1", ""}},
      {"six others: the four lowest, numerically",
       {{Ip("192.168.0.1"), VpnKind::Other},
        {Ip("10.0.0.10"), VpnKind::Other},
        {Ip("9.255.255.255"), VpnKind::Other},
        {Ip("10.0.0.9"), VpnKind::Other},
        {Ip("172.16.0.1"), VpnKind::Other},
        {Ip("10.0.1.0"), VpnKind::Other}},
       {"", "9.255.255.255,10.0.0.9,10.0.0.10,10.0.1.0"}},
      {"a Tailscale address also listed as other appears once",
       {{Ip("100.70.0.2"), VpnKind::Tailscale},
        {Ip("100.70.0.1"), VpnKind::Tailscale},
        {Ip("100.70.0.2"), VpnKind::Other}},
       {"100.70.0.1", "100.70.0.2"}},
      {"duplicate Tailscale addresses",
       {{Ip("100.70.0.1"), VpnKind::Tailscale}, {Ip("100.70.0.1"), VpnKind::Tailscale}},
       {"100.70.0.1", ""}},
  };
  for (const Case& c : cases) {
    const AdvertisedVpn got = AdvertisedVpnFields(c.list);
    EXPECT_EQ(got.ts, c.expected.ts) << c.what;
    EXPECT_EQ(got.vpn, c.expected.vpn) << c.what;
  }
  // Each pair differs in one field only, so an equality that ignored either field would fail here.
  EXPECT_FALSE((AdvertisedVpn{"a", "b"} == AdvertisedVpn{"a", "c"}));
  EXPECT_FALSE((AdvertisedVpn{"a", "b"} == AdvertisedVpn{"x", "b"}));
}

TEST(VpnFields, FormatIPv4InAddressOrder) {
  EXPECT_EQ(FormatIPv4BE(Ip("10.8.0.6")), "10.8.0.6");
  EXPECT_EQ(FormatIPv4BE(Ip("255.0.128.1")), "255.0.128.1");
  EXPECT_EQ(FormatIPv4BE(0), "0.0.0.0");
  const uint8_t bytes[4] = {100, 64, 0, 7};  // first octet at the lowest address
  uint32_t ip = 0;
  // Copying the bytes gives the same memory layout on a machine of either byte order; a numeric
  // literal would not.
  std::memcpy(&ip, bytes, sizeof(ip));
  EXPECT_EQ(FormatIPv4BE(ip), "100.64.0.7");
}

}  // namespace
}  // namespace Glasswing
