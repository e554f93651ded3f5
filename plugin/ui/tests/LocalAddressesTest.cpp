// The address rules of the setup window: which interface addresses count, which one is the LAN
// address, how the list reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "ui/LocalAddresses.h"

namespace Glasswing::SetupWindow {
namespace {

TEST(LocalIp, RulesInOrder) {
  struct Case {
    const char* what;
    std::vector<LocalAddr> scanned;
    std::string route;
    std::string expected;
  } cases[] = {
      {"the route's address",
       {{"en0", "192.168.1.5"}, {"en1", "10.0.0.7"}},
       "10.0.0.7",
       "10.0.0.7"},
      {"a tunnel's route address is passed over for en0",
       {{"utun3", "100.70.1.2"}, {"en0", "192.168.1.5"}},
       "100.70.1.2",
       "192.168.1.5"},
      {"ipsec and ppp are tunnels too",
       {{"ipsec0", "10.1.1.1"}, {"ppp0", "10.2.2.2"}, {"en1", "172.16.0.4"}},
       "10.2.2.2",
       "172.16.0.4"},
      {"the same address on a later interface still matches",
       {{"utun0", "10.5.5.5"}, {"bridge0", "10.5.5.5"}, {"en0", "192.168.1.5"}},
       "10.5.5.5",
       "10.5.5.5"},
      {"link-local en0, routable en1, no route match",
       {{"en0", "169.254.3.4"}, {"en1", "192.168.7.8"}},
       "",
       "192.168.7.8"},
      {"a link-local route address is passed over",
       {{"en0", "169.254.3.4"}, {"en5", "192.168.9.9"}},
       "169.254.3.4",
       "192.168.9.9"},
      {"en0 before en1 before the first",
       {{"eth0", "10.0.0.1"}, {"en1", "10.0.0.2"}, {"en0", "10.0.0.3"}},
       "",
       "10.0.0.3"},
      {"en1 before the first", {{"eth0", "10.0.0.1"}, {"en1", "10.0.0.2"}}, "", "10.0.0.2"},
      {"the first when neither en0 nor en1",
       {{"eth0", "10.0.0.1"}, {"wlan0", "10.0.0.2"}},
       "",
       "10.0.0.1"},
      {"only link-local addresses: en0's after all",
       {{"eth0", "169.254.1.1"}, {"en0", "169.254.2.2"}},
       "",
       "169.254.2.2"},
      {"nothing scanned", {}, "10.0.0.7", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLocalIp(c.scanned, c.route), c.expected) << c.what;
  }
}

TEST(LocalIp, InterfacesJoinedByThreeSpaces) {
  EXPECT_EQ(JoinInterfaces({}), "");
  EXPECT_EQ(JoinInterfaces({{"en0", "192.168.1.5"}}), "en0: 192.168.1.5");
  EXPECT_EQ(JoinInterfaces({{"en0", "192.168.1.5"}, {"?", "10.0.0.2"}}),
            "en0: 192.168.1.5   ?: 10.0.0.2");
}

// A small interface list as the system hands it over.
struct FakeList {
  struct Entry {
    const char* name;
    int family;
    const char* ip;
    unsigned flags;
  };
  // The nodes hold pointers into addresses and names, so the vectors get their full size or
  // capacity before any pointer is taken. Growing names later could move its strings, and short
  // ones keep their characters inside the string object. A copied FakeList would still point into
  // the original.
  explicit FakeList(const std::vector<Entry>& entries) {
    nodes.resize(entries.size());
    addresses.resize(entries.size());
    names.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      // A nameless entry still takes a slot, so that names[i] stays in step with nodes[i]; only
      // its ifa_name is null.
      names.emplace_back(entries[i].name != nullptr ? entries[i].name : "");
      ifaddrs& node = nodes[i];
      node.ifa_next = i + 1 < entries.size() ? &nodes[i + 1] : nullptr;
      node.ifa_name = entries[i].name != nullptr ? names[i].data() : nullptr;
      node.ifa_flags = entries[i].flags;
      sockaddr_in& a = addresses[i];
      a.sin_family = static_cast<sa_family_t>(entries[i].family);
      inet_pton(AF_INET, entries[i].ip, &a.sin_addr);
      // AF_UNSPEC stands for an interface without an address, which getifaddrs reports as a null
      // ifa_addr. The AF_INET6 entry is still a sockaddr_in underneath, so it can only test
      // rejection by family.
      node.ifa_addr = entries[i].family == AF_UNSPEC ? nullptr : reinterpret_cast<sockaddr*>(&a);
    }
  }
  // Valid only while this FakeList lives; null for no entries, as an empty system list is.
  const ifaddrs* Head() const { return nodes.empty() ? nullptr : &nodes[0]; }
  std::vector<ifaddrs> nodes;
  std::vector<sockaddr_in> addresses;
  std::vector<std::string> names;
};

TEST(LocalAddresses, KeepsIpv4OfUpRunningNonLoopbackInterfaces) {
  // Both flags are needed to count: en1 and en2 below each lack one and have to drop out.
  constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
  const FakeList list({
      {"lo", AF_INET, "127.0.0.1", kUp | IFF_LOOPBACK},
      {"en0", AF_INET, "192.168.1.5", kUp},
      {"en1", AF_INET, "10.0.0.9", IFF_UP},        // not running
      {"en2", AF_INET, "10.0.0.10", IFF_RUNNING},  // not up
      {"en3", AF_INET6, "0.0.0.0", kUp},           // not IPv4
      {"en4", AF_UNSPEC, "0.0.0.0", kUp},          // no address
      {nullptr, AF_INET, "172.16.0.1", kUp},       // nameless
      {"utun0", AF_INET, "100.64.0.2", kUp},
  });
  // The survivors keep the list's order, and the entry without a name is kept as "?" instead of
  // being dropped.
  const std::vector<LocalAddr> expected = {
      {"en0", "192.168.1.5"}, {"?", "172.16.0.1"}, {"utun0", "100.64.0.2"}};
  EXPECT_EQ(LocalAddressesIn(list.Head()), expected);
  EXPECT_TRUE(LocalAddressesIn(nullptr).empty());
}

}  // namespace
}  // namespace Glasswing::SetupWindow
