// The pairing code as a person reads it off the computer's pairing panel. The computer's window
// layer can write what a screen reader reads of each shown window to a text file (one drawn text
// or element per line: GW_WINDOW_SNAPSHOTS in the computer's environment); the panel draws one box
// per digit, so its code is the lines that hold a single digit, in reading order.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "phone/PairingClient.h"

namespace Glasswing::Phone {

// The six digits of the panel's text; nullopt unless it shows exactly six one-digit lines.
std::optional<std::string> CodeFromPanelText(const std::string& text);

// A code source that waits (up to timeout, looking every 50 ms) for the panel's text file to show
// a code, as a person waits for the panel to come up.
CodeSource CodeFromPanelFile(std::filesystem::path file, std::chrono::milliseconds timeout);

}  // namespace Glasswing::Phone
