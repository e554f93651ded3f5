#pragma once

namespace Glasswing {

// The plug-in's version text, as shown in logs, the TXT record, the QR payload and the update
// rules.
inline constexpr const char* kBuildVersion = "0.3.2";

}  // namespace Glasswing
