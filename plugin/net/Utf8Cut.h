// Cutting UTF-8 text to a byte budget without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Glasswing {

// The longest prefix of s that is at most maxBytes long and does not end inside a UTF-8 character.
// Text that is not valid UTF-8 is cut at maxBytes when no character start lies within three bytes
// before it (no valid character has more than three continuation bytes).
std::string Utf8Prefix(std::string_view s, size_t maxBytes);

}  // namespace Glasswing
