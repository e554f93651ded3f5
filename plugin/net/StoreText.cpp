/*
 * Writes and reads the string values of one-line store text without building a tree. Escape
 * prepares a value for writing; ReadValue finds its key through FindKey and undoes the escapes as
 * it copies. FindKey and FindObjectEnd both step over strings by the same rule, a backslash hiding
 * the character after it, so quotes and braces inside a value are not taken for structure. Callers
 * cut out one object with FindObjectEnd first, then read keys from that piece alone.
 */
#include "net/StoreText.h"

#include <cstdint>
#include <cstdio>

#include "foundation/Utf8.h"

namespace Glasswing {
namespace StoreText {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendCodePoint(std::string& out, uint32_t code) {
  if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;  // a lone surrogate has no UTF-8 form
  AppendUtf8(out, code);
}

// Just past the closing quote of the string whose opening quote stands at open; kNone when the
// text ends inside the string.
size_t SkipString(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return kNone;
}

// Just past the closing quote of the first string in key position that reads exactly key.
size_t FindKey(std::string_view text, std::string_view key) {
  // Holds the last character outside strings that was not white space. After a key it becomes ':',
  // so the string that follows is a value and cannot match.
  char previous = ',';  // the start of the text is a key position
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const size_t end = SkipString(text, i);
      if (end == kNone) return kNone;
      const bool keyPosition = previous == '{' || previous == ',';
      // The span from i to end includes both quotes, hence the 2: in {"id":"x"} the key opens at 1
      // and end is 5, giving 5 - 1 - 2 = 2, the length of id.
      if (keyPosition && end - i - 2 == key.size() && text.substr(i + 1, key.size()) == key)
        return end;
      previous = '"';
      i = end;
      continue;
    }
    if (!IsSpace(c)) previous = c;
    ++i;
  }
  return kNone;
}

}  // namespace

std::string Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Where char is signed, UTF-8 bytes such as 0xC3 are negative and would pass as control
        // characters without this cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string ReadValue(std::string_view text, std::string_view key) {
  const size_t keyEnd = FindKey(text, key);
  if (keyEnd == kNone) return {};
  const size_t colon = text.find(':', keyEnd);
  if (colon == kNone) return {};
  const size_t open = text.find('"', colon + 1);
  if (open == kNone) return {};

  std::string out;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return {};  // a lone backslash at the end: no closing quote
    const char e = text[i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t code = 0;
        // The digits stand at i + 1 to i + 4, so i + 4 must still be inside the text.
        bool fourDigits = i + 4 < text.size();
        for (size_t k = 1; fourDigits && k <= 4; ++k) {
          const int digit = HexDigit(text[i + k]);
          if (digit < 0) fourDigits = false;
          // A digit of -1 spoils code, but the loop then ends and code is not used.
          code = code * 16 + static_cast<uint32_t>(digit);
        }
        if (fourDigits) {
          AppendCodePoint(out, code);
          i += 4;
        } else {
          out += 'u';
        }
        break;
      }
      default:
        out += e;
    }
  }
  return {};
}

// Keeps no count of depth: the first '}' outside a string is the answer, which fits the flat
// objects SerializeTrustedPeers writes.
size_t FindObjectEnd(std::string_view text, size_t open) {
  bool inString = false;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '}') {
      return i;
    }
  }
  return kNone;
}

}  // namespace StoreText
}  // namespace Glasswing
