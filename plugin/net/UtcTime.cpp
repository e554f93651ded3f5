/*
 * Turns a time_t into UTC text through gmtime_r, which fills the caller's own struct, so
 * concurrent calls share nothing.
 */
#include "net/UtcTime.h"

namespace Glasswing {

std::string FormatUtcIso8601(std::time_t t) {
  std::tm parts{};
  if (gmtime_r(&t, &parts) == nullptr) return {};
  char text[32];
  const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, n);
}

std::string FormatUtcIso8601Now() { return FormatUtcIso8601(std::time(nullptr)); }

}  // namespace Glasswing
