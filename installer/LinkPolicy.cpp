/*
 * Decides whether a link may be opened by parsing it and comparing the parts with one permitted
 * host. ParseUrl takes the scheme, then checks every character and escape of the whole text, and
 * only then splits the authority. User and port parts are cut off but leave flags behind, by which
 * IsAllowedLink refuses them.
 */
#include "LinkPolicy.h"

#include <cctype>

namespace Glasswing::Installer {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters a URL may carry outside its authority: unreserved, reserved and '%' (checked).
bool IsUrlChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

bool ValidEscapes(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsUrlChar(text[i])) return false;
    if (text[i] == '%') {
      // Both digits must lie inside the text: in "a%2" the index 1 + 2 equals the size 3, so it is
      // refused.
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

}  // namespace

std::string UrlScheme(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  if (std::isalpha(static_cast<unsigned char>(text[0])) == 0) return "";
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return "";
    }
  }
  return text.substr(0, colon);
}

std::optional<ParsedUrl> ParseUrl(const std::string& text) {
  ParsedUrl url;
  url.scheme = UrlScheme(text);
  if (url.scheme.empty() || !ValidEscapes(text)) return std::nullopt;
  size_t rest = url.scheme.size() + 1;
  // Text such as "mailto:x" is still a valid result, but without authority or host.
  if (text.compare(rest, 2, "//") != 0) return url;
  url.hasAuthority = true;
  size_t start = rest + 2;
  size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? end : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    url.hasUser = true;
    authority = authority.substr(at + 1);
  }
  // An empty port counts too, so "host:" sets the flag.
  if (size_t colon = authority.find(':'); colon != std::string::npos) {
    url.hasPort = true;
    authority = authority.substr(0, colon);
  }
  for (char c : authority) {
    if (!IsHostChar(c)) return std::nullopt;  // no escapes, brackets or other bytes in a host name
    url.host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return url;
}

bool IsAllowedLink(const std::string& text, const std::string& linkHost) {
  std::optional<ParsedUrl> url = ParseUrl(text);
  // The scheme is compared as written, so "HTTPS" is refused. The host was lower-cased, so
  // linkHost must be lower case to match.
  return url && url->scheme == "https" && url->hasAuthority && !url->hasUser && !url->hasPort &&
         !url->host.empty() && url->host == linkHost;
}

}  // namespace Glasswing::Installer
