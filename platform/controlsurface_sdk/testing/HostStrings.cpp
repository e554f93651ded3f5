/*
 * Keeps strings for a C function table as heap objects holding UTF-8, each behind an opaque
 * handle. AllocateFromUTF16 converts its input and hands the result to Make, which allocates the
 * object and counts it; DisposeString deletes the object and takes it off the count again.
 * CopyToUTF8String reads through Text and leaves the handle as it was.
 */
#include "controlsurface_sdk/testing/HostStrings.h"

#include <atomic>
#include <cstring>
#include <new>

namespace Glasswing {
namespace HostKit {
namespace HostStrings {
namespace {

struct HostString {
  std::string utf8;
};

std::atomic<int> gLive{0};

// Expects surrogates to be resolved by the caller. For example 0xE9 takes the two-byte branch:
// 0xE9 >> 6 is 3, giving 0xC3, and its low six bits, 0x29, give 0xA9.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

SPErr DisposeString(ADOBESDK_String* string) {
  if (!string) return kSPBadParameterError;
  if (string->opaque) {
    delete static_cast<HostString*>(string->opaque);
    // Clearing the handle makes a second call on the same struct do nothing, so the count drops
    // once.
    string->opaque = nullptr;
    gLive.fetch_sub(1);
  }
  return kSPNoError;
}

SPErr CopyToUTF8String(const ADOBESDK_String* string, char* buffer, uint32_t* ioBufferBytes) {
  if (!string || !ioBufferBytes) return kSPBadParameterError;
  const std::string text = Text(*string);
  const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  // A null buffer serves as a size query: the needed size, terminator included, comes back with
  // the too-small code.
  if (!buffer || *ioBufferBytes < needed) {
    *ioBufferBytes = needed;
    return kADOBESDK_StringBufferTooSmall;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *ioBufferBytes = needed;
  return kSPNoError;
}

SPErr AllocateFromUTF16(const ADOBESDK_UTF16Char* text, ADOBESDK_String* outString) {
  if (!outString) return kSPBadParameterError;
  outString->opaque = nullptr;
  if (!text) return kSPBadParameterError;
  std::string utf8;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    // Reading text[i + 1] stays inside the string because text[i] is not the terminator. 0xD83D,
    // 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(utf8, c);
  }
  *outString = Make(utf8);
  return outString->opaque ? kSPNoError : kSPBadParameterError;
}

const ADOBESDK_StringSuite1 kSuite = {DisposeString, CopyToUTF8String, AllocateFromUTF16};

}  // namespace

const ADOBESDK_StringSuite1* Suite() { return &kSuite; }

ADOBESDK_String Make(const std::string& utf8) {
  ADOBESDK_String s{new (std::nothrow) HostString{utf8}};
  if (s.opaque) gLive.fetch_add(1);
  return s;
}

std::string Text(const ADOBESDK_String& string) {
  return string.opaque ? static_cast<const HostString*>(string.opaque)->utf8 : std::string();
}

void Dispose(ADOBESDK_String& string) { DisposeString(&string); }

int Live() { return gLive.load(); }

}  // namespace HostStrings
}  // namespace HostKit
}  // namespace Glasswing
