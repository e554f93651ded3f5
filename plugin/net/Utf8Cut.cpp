#include "net/Utf8Cut.h"

namespace Glasswing {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string Utf8Prefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  // s[maxBytes] is the first byte left out: when it continues a character, that character started
  // inside the prefix and must go too.
  size_t cut = maxBytes;
  for (int back = 0; back < 3 && cut > 0 && IsContinuationByte(s[cut]); ++back) --cut;
  if (IsContinuationByte(s[cut])) cut = maxBytes;
  return std::string(s.substr(0, cut));
}

}  // namespace Glasswing
