// The small JSON-like text of the plug-in's one-line store files ("install.json" and the
// trusted-peers files): value escaping, reading a string value by key, and finding where an
// object ends. Both stores share these so their files follow one set of rules byte for byte.
//
// The reader is deliberately small: values are strings, keys hold no escapes, and nothing beyond
// what the stores write needs to parse. Hand-edited or damaged text never fails; it reads as empty
// values. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Glasswing {
namespace StoreText {

// Backspace, tab, newline, form feed and carriage return become \b \t \n \f \r; a double quote and
// a backslash get a backslash in front; any other byte below 0x20 becomes \u00XX (lower-case hex).
// Every other byte, UTF-8 included, is copied unchanged.
std::string Escape(std::string_view value);

// The value of key in text, unescaped; empty when the key is missing, lacks its ':' or opening
// quote, or when its value has no closing quote.
//
// Only a string standing where a key stands (first in the text, or after '{' or ',' outside any
// string) counts as the key. A value that happens to read like a key - a phone named "token" -
// therefore never redirects another field's read.
//
// Escapes read back: \b \f \n \r \t; \u with four hex digits gives that code point (one byte below
// 0x80, its UTF-8 form above; a lone surrogate gives U+FFFD); a backslash before any other
// character gives that character (so \u without four hex digits gives 'u').
std::string ReadValue(std::string_view text, std::string_view key);

// Position of the '}' that closes the object whose '{' stands at open, skipping braces inside
// strings (a backslash inside a string skips the character after it); npos when the text ends
// first.
size_t FindObjectEnd(std::string_view text, size_t open);

}  // namespace StoreText
}  // namespace Glasswing
