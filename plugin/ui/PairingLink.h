// The pairing link the setup window's QR code carries: the URL a phone opens to find and pair with
// this computer, "glasswing://pair?" followed by the query items v (the link's format, 3), id (the
// install id), name (the computer's display name), pv (the plug-in's version) and, when this
// computer has VPN addresses, ts and vpn.
//
// Every item's name and value is percent-encoded byte by byte: all but RFC 3986's unreserved
// characters (letters, digits, "-", ".", "_", "~") become "%" and two upper-case hex digits. So a
// name with "&", "=", "+", "#", spaces or non-ASCII letters stays one value, and any standard URL
// parser gives back exactly the text that went in (a "+" is never read as a space, since it never
// stands for itself).
//
// Pure functions; any thread.
#pragma once

#include <string>

#include "net/VpnDetect.h"

namespace Glasswing::SetupWindow {

// The text with every byte outside the unreserved set percent-encoded.
std::string PercentEncode(const std::string& text);

std::string PairingLink(const std::string& installId, const std::string& name,
                        const AdvertisedVpn& vpn);

}  // namespace Glasswing::SetupWindow
