/*
 * Converts bytes to hex digits and back, one nibble at a time; decoding goes through NibbleOf,
 * which takes both letter cases, while encoding takes its digits from kDigits.
 */
#include "foundation/Hex.h"

namespace Glasswing {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int NibbleOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ToHex(const uint8_t* data, size_t length) {
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0f]);
  }
  return text;
}

bool FromHex(const std::string& text, uint8_t* out, size_t length) {
  if (text.size() != 2 * length) return false;
  for (size_t i = 0; i < length; ++i) {
    const int high = NibbleOf(text[2 * i]);
    const int low = NibbleOf(text[2 * i + 1]);
    // The -1 must be caught before the shift and the OR; "4F" gives 4 and 15, hence 0x4f.
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

}  // namespace Glasswing
