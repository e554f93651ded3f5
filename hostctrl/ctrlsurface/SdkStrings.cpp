/*
 * Reads a host string in at most two calls to the suite, first into 128 bytes and then into a
 * larger buffer.
 */
#include "ctrlsurface/SdkStrings.h"

#include <algorithm>
#include <vector>

#include "ctrlsurface/CtrlState.h"

namespace Glasswing {
namespace Ctrl {

std::string SdkToUtf8(const ADOBESDK_String& string) {
  const ADOBESDK_StringSuite1* strings = State().stringSuite.load();
  if (!strings || !strings->CopyToUTF8String) return {};
  std::vector<char> buffer(128, '\0');
  uint32_t size = static_cast<uint32_t>(buffer.size());
  SPErr err = strings->CopyToUTF8String(&string, buffer.data(), &size);
  // A reported size of 129 gives a 256-byte second buffer, and 303 gives 303.
  if (err == kADOBESDK_StringBufferTooSmall && size > 128) {
    buffer.assign(std::max<size_t>(size, 256), '\0');
    size = static_cast<uint32_t>(buffer.size());
    err = strings->CopyToUTF8String(&string, buffer.data(), &size);
  }
  if (err != kSPNoError) return {};
  // Ensures the std::string constructor stops inside the buffer.
  buffer.back() = '\0';
  return std::string(buffer.data());
}

}  // namespace Ctrl
}  // namespace Glasswing
