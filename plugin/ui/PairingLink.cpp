/*
 * Lists the link's query items as name and value pairs in a fixed order, leaves out empty VPN
 * values, then joins the pairs in one loop that sends both halves through the percent encoder.
 */
#include "ui/PairingLink.h"

#include <utility>
#include <vector>

#include "foundation/BuildVersion.h"

namespace Glasswing::SetupWindow {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would give a negative table index; the cast
    // prevents that, so byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string PairingLink(const std::string& installId, const std::string& name,
                        const AdvertisedVpn& vpn) {
  std::vector<std::pair<const char*, std::string>> items = {
      {"v", "3"}, {"id", installId}, {"name", name}, {"pv", kBuildVersion}};
  if (!vpn.ts.empty()) items.emplace_back("ts", vpn.ts);
  if (!vpn.vpn.empty()) items.emplace_back("vpn", vpn.vpn);
  std::string link = "glasswing://pair";
  // Only the first item follows '?'; the loop then switches to '&'.
  char separator = '?';
  for (const auto& [key, value] : items) {
    link += separator;
    link += PercentEncode(key);
    link += '=';
    link += PercentEncode(value);
    separator = '&';
  }
  return link;
}

}  // namespace Glasswing::SetupWindow
