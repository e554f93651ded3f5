// UTC time as text for stored records ("2025-05-01T09:30:00Z").
#pragma once

#include <ctime>
#include <string>

namespace Glasswing {

// "%Y-%m-%dT%H:%M:%SZ" of t in UTC; empty when the time cannot be broken down.
std::string FormatUtcIso8601(std::time_t t);
// The same for the current time.
std::string FormatUtcIso8601Now();

}  // namespace Glasswing
