/*
 * Works out which host application the process runs in and derives per-host names and a port from
 * the answer. DetectedHost feeds the executable path to Classify once and keeps the result; the
 * naming and port functions take the host as an argument and hold no state. They pass it through
 * Normalized, directly or by way of IdSuffix or DisplayName, so an out-of-range value gets the
 * same results as UnknownHost.
 */
#include "foundation/HostInfo.h"

#include <unistd.h>

#include <climits>

namespace Glasswing {
namespace HostInfo {
namespace {

HostApp Normalized(HostApp app) {
  // The enum has a fixed int type, so a cast can bring in values such as -1 or 7; both become
  // UnknownHost.
  return app >= Premiere && app <= UnknownHost ? app : UnknownHost;
}

// Null for Premiere, which keeps the unsuffixed names.
const char* IdSuffix(HostApp app) {
  switch (Normalized(app)) {
    case Premiere:
      return nullptr;
    case AfterEffects:
      return "ae";
    case MediaEncoder:
      return "ame";
    default:
      return "x";
  }
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The process has no bundle on this platform; the executable path comes from /proc.
std::string MainBundleIdentifier() { return {}; }

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink adds no terminator and cuts a long path without an error, so a result that fills the
  // buffer counts as a failure. The empty path then matches no name in Classify and gives
  // UnknownHost.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

HostApp Classify(std::string_view bundleId, std::string_view executablePath) {
  const std::string bundle = AsciiLower(bundleId);
  const size_t slash = executablePath.rfind('/');
  const std::string exe = AsciiLower(
      slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1));
  // The first match wins, so the bundle id outranks the executable name. With an empty bundle id
  // the name decides: "/opt/AfterFX" is cut and lowered to "afterfx", which gives AfterEffects.
  if (Has(bundle, "aftereffects")) return AfterEffects;
  if (Has(bundle, "ame")) return MediaEncoder;
  if (Has(bundle, "mediaencoder")) return MediaEncoder;
  if (Has(bundle, "premierepro")) return Premiere;
  if (Has(exe, "after effects")) return AfterEffects;
  if (Has(exe, "afterfx")) return AfterEffects;
  if (Has(exe, "media encoder")) return MediaEncoder;
  if (Has(exe, "premiere")) return Premiere;
  return UnknownHost;
}

HostApp DetectedHost() {
  static const HostApp detected = Classify(MainBundleIdentifier(), ExecutablePath());
  return detected;
}

std::string DerivedMdnsId(const std::string& installId, HostApp app) {
  const char* suffix = IdSuffix(app);
  return suffix == nullptr ? installId : installId + "-" + suffix;
}

const char* DisplayName(HostApp app) {
  switch (Normalized(app)) {
    case Premiere:
      return "Premiere";
    case AfterEffects:
      return "After Effects";
    case MediaEncoder:
      return "Media Encoder";
    default:
      return "Unknown Host";
  }
}

std::string DerivedDisplayName(const std::string& installName, HostApp app) {
  return installName + " \xE2\x80\x94 " + DisplayName(app);
}

std::string TrustedFileLeaf(HostApp app) {
  const char* suffix = IdSuffix(app);
  return suffix == nullptr ? std::string("trusted.json")
                           : std::string("trusted-") + suffix + ".json";
}

int ControlPort(HostApp app) { return 47100 + 10 * static_cast<int>(Normalized(app)); }

}  // namespace HostInfo
}  // namespace Glasswing
