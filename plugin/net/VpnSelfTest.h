// The VPN rules' self-test: known macOS interfaces and Windows adapters through the classifiers,
// and one scan result through the building of the advertised fields. Run by the transport
// self-test "VPN.1"; pure, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/VpnDetect.h"

namespace Glasswing {

// The rules the self-test checks; each empty member is the plug-in's own (VpnDetect.h).
struct VpnRuleFunctions {
  std::function<bool(const std::string& name, uint32_t ipv4, bool hasTailscaleIPv6, VpnKind& kind)>
      classifyMac;
  std::function<bool(const std::string& friendlyName, const std::string& description,
                     uint32_t ifType, bool hasTailscaleIPv6, uint32_t ipv4, VpnKind& kind)>
      classifyWindows;
  std::function<AdvertisedVpn(const std::vector<VpnAddress>& list)> fields;
};

// Writes "classifier + fields + payload size OK", or "FAIL" followed by what went wrong (" mac:"
// or " win:" and the interface's name, " fields:ts=...,vpn=...", " payload"); true when nothing
// did.
bool SelfTestVpnClassifier(std::string& out);
bool SelfTestVpnClassifier(const VpnRuleFunctions& functions, std::string& out);

}  // namespace Glasswing
