// The byte form of the advertised TXT record (RFC 6763 section 6: a sequence of strings, each one
// length byte followed by that many bytes). Entries, in this order:
//
//   "ver=5"  "id=<id>"  "name=<name, at most 200 bytes>"  "transmit=1|0"  "pv=<pv>"
//   ["nh=<decimal>" when nh != 0]  ["ts=<ts>" when set]  ["vpn=<vpn>" when set]
//
//   +-----+---------------+-----+-----------------+-----
//   | len | len bytes ... | len | len bytes ...   | ...
//   +-----+---------------+-----+-----------------+-----
//
// An entry that would be empty or longer than 255 bytes is left out; the others keep their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/IServiceAdvertiser.h"

namespace Glasswing {

// The name is cut to this many bytes, never inside a UTF-8 character.
inline constexpr size_t kTxtNameMaxBytes = 200;
// A TXT string's length byte limits each entry.
inline constexpr size_t kTxtEntryMaxBytes = 255;

std::vector<uint8_t> BuildTxtRecord(const IServiceAdvertiser::TxtRecord& txt);

}  // namespace Glasswing
