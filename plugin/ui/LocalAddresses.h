// This computer's addresses as the setup window shows them: the usable IPv4 interface addresses
// (LocalAddr), the address the system would send from towards the internet (the route probe), and
// the rules that pick the one LAN address the window names.
//
// Threads: any. Scan and RouteProbeAddress read the system's state; the rest is pure.
#pragma once

#include <string>
#include <vector>

struct ifaddrs;

namespace Glasswing::SetupWindow {

struct LocalAddr {
  std::string name;  // interface name, "?" when it has none
  std::string ip;    // dotted IPv4

  bool operator==(const LocalAddr&) const = default;
};

// Every IPv4 address of an interface that is up and running and not loopback, in list order.
// Empty when the list cannot be read.
std::vector<LocalAddr> ScanLocalAddresses();
std::vector<LocalAddr> LocalAddressesIn(const ifaddrs* list);

// The local address of a UDP socket connected to 1.1.1.1 port 53 (connecting sends nothing);
// empty on any failure (no route, no socket).
std::string RouteProbeAddress();

// The LAN address, by the first rule that yields one:
//  1. the first scanned address equal to the route address, unless it is link-local (169.254.) or
//     its interface is a tunnel ("utun", "ipsec", "ppp"), which are passed over;
//  2. en0's address, then en1's, then the first scanned one, link-local addresses skipped;
//  3. the same three with link-local addresses allowed;
//  4. empty.
std::string ChooseLocalIp(const std::vector<LocalAddr>& scanned, const std::string& route);

// "name: ip" for each address, joined by three spaces.
std::string JoinInterfaces(const std::vector<LocalAddr>& scanned);

}  // namespace Glasswing::SetupWindow
