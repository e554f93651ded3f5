// Text that a phone (or anyone on the network) chose, made safe to put in a log line: its id, its
// name, the encoder engine or test text it sends. Such text is logged as it came, and a newline in
// a phone's name would start a line of the phone's choosing ("pair: OK id=forged"), a terminal
// escape would act on whoever reads the log in a terminal.
//
// Control characters (bytes below 0x20, and 0x7f), C1 controls and the Unicode line and paragraph
// separators become visible escapes; a backslash is doubled, so an escape in the log is always
// ours. Bytes that are not valid UTF-8 become \xNN. Well-formed text of any script is unchanged:
//
//   "Anna's phone"           -> "Anna's phone"
//   "x\npair: OK id=forged"   -> "x\\npair: OK id=forged"   (a backslash and an n, on one line)
//   "\x1b[2J"                -> "\\x1b[2J"
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace Glasswing {

std::string PeerText(std::string_view text);

}  // namespace Glasswing
