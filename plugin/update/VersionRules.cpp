/*
 * Reads version texts into numbers and orders them. ParseStrictVersion takes exactly three numeric
 * parts and serves for offered versions, while ParseBuildVersion also takes short forms,
 * pre-releases and metadata, as the build's own version may have them. Both read numbers through
 * ReadPart, and IsNewer ranks the results, turning to ComparePrerelease only when the numbers tie
 * and both sides have a pre-release. The functions share no changing state, and the parsers write
 * their outputs only on success.
 */
#include <vector>

#include "foundation/BuildVersion.h"
#include "update/JsonScan.h"
#include "update/UpdateCheck.h"

namespace Glasswing {
namespace {

using Version = UpdateCheck::Version;

constexpr size_t kMaxPartDigits = 4;
constexpr size_t kMaxPrerelease = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 1 to 4 digits at position; a fifth digit fails.
bool ReadPart(const std::string& text, size_t& position, int& value) {
  size_t i = position;
  int v = 0;
  while (i < text.size() && IsDigit(text[i])) {
    // The test comes before the digit is added, so "12345" fails at its fifth digit and v never
    // exceeds 9999.
    if (i - position == kMaxPartDigits) return false;
    v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (i == position) return false;
  value = v;
  position = i;
  return true;
}

std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // Without another dot, dot - start is still at least the remaining length, and substr stops at
    // the end. Empty pieces are kept: "a..b" gives "a", "" and "b".
    pieces.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return pieces;
    start = dot + 1;
  }
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// -1, 0 or 1 for two digit strings of any length, compared as numbers.
int CompareNumeric(const std::string& a, const std::string& b) {
  // Leading zeros are dropped so that length can decide first: "007" against "10" becomes "7"
  // against "10", giving -1. No integer is built, so long digit strings can't overflow. "0" and
  // "00" both become empty and tie.
  const size_t za = a.find_first_not_of('0');
  const size_t zb = b.find_first_not_of('0');
  const std::string ta = za == std::string::npos ? std::string() : a.substr(za);
  const std::string tb = zb == std::string::npos ? std::string() : b.substr(zb);
  if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
  const int c = ta.compare(tb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// -1, 0 or 1 for two non-empty pre-releases.
int ComparePrerelease(const std::string& a, const std::string& b) {
  const std::vector<std::string> pa = SplitDots(a);
  const std::vector<std::string> pb = SplitDots(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const bool na = AllDigits(pa[i]);
    const bool nb = AllDigits(pb[i]);
    int c = 0;
    if (na && nb) {
      c = CompareNumeric(pa[i], pb[i]);
    } else if (na != nb) {
      c = na ? -1 : 1;  // a numeric piece is older than a non-numeric one
    } else {
      const int raw = pa[i].compare(pb[i]);
      c = raw < 0 ? -1 : (raw > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
  // The shared pieces are all equal here, so the shorter list is older: "rc" comes before "rc.1".
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

bool UpdateCheck::ParseStrictVersion(const std::string& text, Version& out) {
  size_t position = 0;
  int parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (position >= text.size() || text[position] != '.') return false;
      ++position;
    }
    if (!ReadPart(text, position, parts[i])) return false;
  }
  if (position != text.size()) return false;
  out.major = parts[0];
  out.minor = parts[1];
  out.patch = parts[2];
  out.prerelease.clear();
  return true;
}

bool UpdateCheck::ParseBuildVersion(const std::string& text, Version& out) {
  // Metadata is cut off first, so the hyphen in "1.2.3+a-b" isn't taken for the start of a
  // pre-release.
  const std::string withoutMeta = text.substr(0, text.find('+'));
  const size_t hyphen = withoutMeta.find('-');
  const std::string core = withoutMeta.substr(0, hyphen);
  std::string prerelease;
  if (hyphen != std::string::npos) {
    prerelease = withoutMeta.substr(hyphen + 1);
    if (prerelease.empty() || prerelease.size() > kMaxPrerelease) return false;
    for (const std::string& piece : SplitDots(prerelease)) {
      if (piece.empty()) return false;
      for (const char c : piece) {
        const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
      }
    }
  }
  int parts[3] = {};
  size_t position = 0;
  for (int i = 0; i < 3; ++i) {
    if (!ReadPart(core, position, parts[i])) return false;
    // Parts that aren't given stay 0, so "1.2" reads as 1.2.0.
    if (position == core.size()) break;
    if (core[position] != '.' || i == 2) return false;
    ++position;  // a trailing dot then fails in ReadPart
  }
  out.major = parts[0];
  out.minor = parts[1];
  out.patch = parts[2];
  out.prerelease = prerelease;
  return true;
}

bool UpdateCheck::IsNewer(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  // A release ranks above its own pre-releases: 1.0.0 is newer than 1.0.0-rc.1. Two releases with
  // equal numbers give false.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() && !b.prerelease.empty();
  }
  return ComparePrerelease(a.prerelease, b.prerelease) > 0;
}

bool UpdateCheck::NewerThanThisBuild(const std::string& text) {
  Version offered;
  Version build;
  if (text.empty() || !ParseStrictVersion(text, offered)) return false;
  if (!ParseBuildVersion(kBuildVersion, build)) return false;
  return IsNewer(offered, build);
}

bool UpdateCheck::ParseLatestFromJson(const std::string& body, std::string& out) {
  JsonScan scan(body);
  scan.Want("latest");
  if (!scan.Top()) return false;
  std::string value;
  bool isString = false;
  Version ignored;
  if (!scan.Get("latest", value, &isString) || !isString || !ParseStrictVersion(value, ignored)) {
    return false;
  }
  // The text is passed on as received; parsing it served only as the check.
  out = value;
  return true;
}

}  // namespace Glasswing
