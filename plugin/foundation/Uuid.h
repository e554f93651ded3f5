// Random identifiers: install ids, session tokens and pairing codes.
//
// Every function reads the random device afresh and may run on any thread. A random source that
// fails gives an empty string, and callers treat an empty identifier, token or code as the failure
// of their operation: there is never a fixed or default value in its place. The device path is a
// seam for tests; callers use the default.
#pragma once

#include <cstddef>
#include <string>

namespace Glasswing {
namespace Uuid {

inline constexpr const char* kRandomDevice = "/dev/urandom";

// A random (version 4, RFC 4122 variant) UUID in canonical lower-case form, 36 characters
// (8-4-4-4-12); empty when the device fails.
std::string NewV4Lowercase(const char* device = kRandomDevice);

// n random bytes as 2n lower-case hex digits, high nibble first; empty when n is 0 or when the
// device cannot be opened or gives fewer than n bytes.
std::string RandomHex(size_t n, const char* device = kRandomDevice);

// Six decimal digits (leading zeros kept) from four random bytes taken as one native unsigned
// 32-bit number, modulo 1,000,000; empty when the device fails.
std::string Random6DigitCode(const char* device = kRandomDevice);

}  // namespace Uuid
}  // namespace Glasswing
