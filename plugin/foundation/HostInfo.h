// Which host application loaded the plug-in, and the per-host values derived from it: the control
// port, the DNS-SD id and name, and the trusted-peers file. Two hosts may run the plug-in at once
// on one computer; these values keep them apart for the phone.
#pragma once

#include <string>
#include <string_view>

namespace Glasswing {
namespace HostInfo {

// Any value above UnknownHost is treated like UnknownHost by every function here.
enum HostApp : int {
  Premiere = 0,
  AfterEffects = 1,
  MediaEncoder = 2,
  UnknownHost = 3,
};

// The classification of the running process, made on the first call (thread-safe) and fixed for
// the life of the process.
HostApp DetectedHost();

// The rule DetectedHost() applies: substring tests on the lower-cased bundle id first, then on
// the lower-cased executable name (the part of its path after the last '/').
HostApp Classify(std::string_view bundleId, std::string_view executablePath);

// "Premiere", "After Effects", "Media Encoder" or "Unknown Host" (also for any value above
// UnknownHost).
const char* DisplayName(HostApp app);

// installId unchanged for Premiere, else installId + '-' + the host's suffix ("ae", "ame", "x").
std::string DerivedMdnsId(const std::string& installId, HostApp app);

// installName + " — " (U+2014 between spaces) + the host's display name; the separator is always
// there, even after an empty name.
std::string DerivedDisplayName(const std::string& installName, HostApp app);

// "trusted.json" for Premiere, else "trusted-" + suffix + ".json".
std::string TrustedFileLeaf(HostApp app);

// The host's control port: 47100 + 10 x app, 47130 for any value above UnknownHost.
int ControlPort(HostApp app);

}  // namespace HostInfo
}  // namespace Glasswing
