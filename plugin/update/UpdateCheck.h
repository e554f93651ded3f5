// UpdateCheck: the update checker's version rules.
//
// The version rules are pure functions: the strict X.Y.Z reader for versions from the update
// server, the looser reader for this build's own version, Semantic Versioning 2.0.0 precedence,
// and the server's "latest" answer. No I/O, no global state, never throw; failure is a false
// result and leaves the output unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace Glasswing {

class UpdateCheck {
 public:
  struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string prerelease;  // empty for a release; build metadata is never kept
  };

  // Exactly X.Y.Z, each part 1 to 4 ASCII digits (leading zeros allowed), nothing else.
  static bool ParseStrictVersion(const std::string& text, Version& out);
  // X, X.Y or X.Y.Z (missing parts are 0), optionally "-" and a pre-release of 1 to 64
  // characters (dot-separated non-empty pieces of letters, digits and hyphens); "+" and all
  // after it dropped.
  static bool ParseBuildVersion(const std::string& text, Version& out);
  // True when a has strictly higher precedence than b (Semantic Versioning 2.0.0, section 11).
  static bool IsNewer(const Version& a, const Version& b);
  // True when text is a strict version newer than this build (kBuildVersion).
  static bool NewerThanThisBuild(const std::string& text);
  // The update server's answer: one JSON object whose string "latest" is a strict version.
  static bool ParseLatestFromJson(const std::string& body, std::string& out);
};

}  // namespace Glasswing
