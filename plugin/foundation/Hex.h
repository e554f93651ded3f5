// Lower-case hex text of byte strings (digests, keys, tokens).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Glasswing {

// 2 x length lower-case hex digits, high nibble first.
std::string ToHex(const uint8_t* data, size_t length);

// True only when text has exactly 2 x length characters and every pair decodes (0-9, a-f, A-F).
// Bytes are stored as they decode, so on a bad pair the bytes before it are already written; on a
// wrong text length nothing is written.
bool FromHex(const std::string& text, uint8_t* out, size_t length);

}  // namespace Glasswing
