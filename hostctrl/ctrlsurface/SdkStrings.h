// Host strings on the plug-in's side: the host command ids it runs and its own id and name as
// UTF-16 constants, and reading a host string back as UTF-8.
#pragma once

#include <cstddef>
#include <string>

#include "controlsurface_sdk/StringSuite.h"

namespace Glasswing {
namespace Ctrl {

// A zero-terminated UTF-16 constant in the host's character type.
template <size_t N>
struct Utf16Text {
  ADOBESDK_UTF16Char text[N] = {};
  constexpr Utf16Text(const char16_t (&s)[N]) {  // NOLINT: implicit by design
    for (size_t i = 0; i < N; ++i) text[i] = static_cast<ADOBESDK_UTF16Char>(s[i]);
  }
  constexpr const ADOBESDK_UTF16Char* c_str() const { return text; }
};

inline constexpr Utf16Text kCmdTransportTogglePlay = u"cmd.transport.toggleplay";
inline constexpr Utf16Text kCmdTransportShuttleStop = u"cmd.transport.shuttle.stop";
inline constexpr Utf16Text kCmdTransportStepForward = u"cmd.transport.step.forward";
inline constexpr Utf16Text kCmdTransportStepBack = u"cmd.transport.step.back";
inline constexpr Utf16Text kCmdTransportStepForwardBig = u"cmd.transport.step.forward.five";
inline constexpr Utf16Text kCmdTransportStepBackBig = u"cmd.transport.step.back.five";
inline constexpr Utf16Text kCmdGotoIn = u"cmd.goto.in";
inline constexpr Utf16Text kCmdGotoOut = u"cmd.goto.out";

// The installer turns the surface on by this id.
inline constexpr Utf16Text kPluginIDString = u"com.glasswing.controlsurface";
inline constexpr Utf16Text kPluginDisplayString = u"Glasswing";

// The string's text through the String suite: empty without the suite or on any failure. A text
// longer than 127 bytes is read again into a buffer of the size the suite asks for.
std::string SdkToUtf8(const ADOBESDK_String& string);

}  // namespace Ctrl
}  // namespace Glasswing
