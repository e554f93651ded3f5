// Which links the installer hands to the user's browser: https links to the vendor's own host,
// with no port and no user part. The text is parsed strictly; anything that is not a plain,
// well-formed URL is refused rather than guessed at.
#pragma once

#include <optional>
#include <string>

namespace Glasswing::Installer {

struct ParsedUrl {
  std::string scheme;  // as written
  bool hasAuthority = false;
  bool hasUser = false;
  bool hasPort = false;
  std::string host;  // lower-cased
};

// None when the text is not a well-formed absolute URL.
std::optional<ParsedUrl> ParseUrl(const std::string& text);

// The scheme of an absolute URL as written ("" when there is none).
std::string UrlScheme(const std::string& text);

bool IsAllowedLink(const std::string& text, const std::string& linkHost);

}  // namespace Glasswing::Installer
