/*
 * Rewrites text from a peer so that it stays on one log line and carries no raw control
 * characters. PeerText walks the input once: ASCII bytes are handled on the spot, and other bytes
 * go to Utf8Sequence, whose length and code point decide between copying, a code point escape and
 * a byte escape.
 */
#include "foundation/PeerText.h"

#include <cstdint>
#include <cstdio>

namespace Glasswing {
namespace {

void AppendByteEscape(std::string& out, uint8_t byte) {
  // Four characters and the terminator.
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
  out += escape;
}

void AppendCodePointEscape(std::string& out, uint32_t code) {
  // Holds exactly four hex digits; the caller passes nothing above 0x2029.
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
  out += escape;
}

// Length of the well-formed UTF-8 sequence starting at text[i] (2 to 4) and its code point; 0 when
// the bytes there are not one (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8Sequence(std::string_view text, size_t i, uint32_t& code) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t min = 0;
  // Leads 0xc0 and 0xc1 could only begin overlong forms, so they fall through to the final 0.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
    min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
    min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(k) & 0x3f);
  }
  // For example, e0 80 80 decodes to 0, below the minimum 0x800, and ed a0 80 decodes to the
  // surrogate 0xd800; both are refused.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string PeerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            AppendByteEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    uint32_t code = 0;
    const size_t length = Utf8Sequence(text, i, code);
    if (length == 0) {
      // Only one byte is consumed, so a valid character right after a bad byte is still
      // recognised.
      AppendByteEscape(out, byte);
      ++i;
      continue;
    }
    if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
      AppendCodePointEscape(out, code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace Glasswing
