// The host's string suite ("ADOBESDK StringSuite" 1) for tests and the stand-in host. Strings are
// heap objects of this kit; every live one is counted, so a test can tell that a plug-in disposed
// of every string it was handed. Any thread.
#pragma once

#include <string>

#include "controlsurface_sdk/StringSuite.h"

namespace Glasswing {
namespace HostKit {
namespace HostStrings {

const ADOBESDK_StringSuite1* Suite();

// A new host string holding utf8 (the caller disposes of it, e.g. through Suite()).
ADOBESDK_String Make(const std::string& utf8);
// The text of a host string; empty for a null handle.
std::string Text(const ADOBESDK_String& string);
void Dispose(ADOBESDK_String& string);

// Host strings made and not yet disposed of, over the whole process.
int Live();

}  // namespace HostStrings
}  // namespace HostKit
}  // namespace Glasswing
