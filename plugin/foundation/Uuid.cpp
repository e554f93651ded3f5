#include "foundation/Uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Glasswing {
namespace Uuid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Fills out with n bytes of the device. Reads repeat until n bytes have arrived; a read that gives
// 0 or an error (other than an interruption) ends it with false.
bool ReadRandom(const char* device, uint8_t* out, size_t n) {
  const int fd = open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return got == n;
}

void AppendHex(std::string& text, uint8_t byte) {
  text.push_back(kHex[byte >> 4]);
  text.push_back(kHex[byte & 0x0f]);
}

}  // namespace

std::string NewV4Lowercase(const char* device) {
  uint8_t bytes[16];
  if (!ReadRandom(device, bytes, sizeof(bytes))) return {};
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < sizeof(bytes); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    AppendHex(text, bytes[i]);
  }
  return text;
}

std::string RandomHex(size_t n, const char* device) {
  if (n == 0) return {};
  std::string bytes(n, '\0');
  if (!ReadRandom(device, reinterpret_cast<uint8_t*>(bytes.data()), n)) return {};
  std::string text;
  text.reserve(2 * n);
  for (char c : bytes) AppendHex(text, static_cast<uint8_t>(c));
  return text;
}

std::string Random6DigitCode(const char* device) {
  uint8_t bytes[4];
  if (!ReadRandom(device, bytes, sizeof(bytes))) return {};
  uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  char code[8];
  std::snprintf(code, sizeof(code), "%06u", static_cast<unsigned>(value % 1000000u));
  return code;
}

}  // namespace Uuid
}  // namespace Glasswing
