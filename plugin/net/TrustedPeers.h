// Phones that paired once with the six-digit code, remembered per host application so that pairing
// with one host does not admit the phone to another. One line per host file ("trusted.json" for
// Premiere Pro, "trusted-<suffix>.json" for the others) in the application-support folder:
//
//   [{"id":"ID","name":"NAME","token":"TOKEN","firstPaired":"TIME"},...]
//
// No cache: every function reads the file afresh, so the setup window's "forget" and the pairing
// handshake see each other's changes at once. Each one takes the process-wide trusted mutex for
// its whole run; between processes every host writes only its own file, atomically.
//
// The session token is the key of the hello proof, so it is stored as it is; the file is created
// readable by the user only (0600) inside the user-only application-support folder (0700), and no
// log line ever carries a token. Callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/HostInfo.h"

namespace Glasswing {

struct TrustedPeer {
  std::string id;           // the phone's id as sent in its hello
  std::string name;         // the phone's display name
  std::string token;        // session token, 64 lower-case hex digits when made here
  std::string firstPaired;  // UTC pairing time, e.g. "2025-05-01T09:30:00Z"; opaque here
};

// The host argument of the functions below is a seam for tests; the plug-in uses the default.

// Application support folder / HostInfo::TrustedFileLeaf(host).
std::filesystem::path TrustedPeersPath(HostInfo::HostApp host = HostInfo::DetectedHost());

// The valid entries (id and token non-empty) in file order; a missing or unreadable file is an
// empty list (an unreadable one is reported once), a damaged one gives the entries that parse.
std::vector<TrustedPeer> LoadTrustedPeers(HostInfo::HostApp host = HostInfo::DetectedHost());

// The first entry whose id equals id byte for byte; none (without reading) for an empty id.
std::optional<TrustedPeer> FindTrustedPeer(const std::string& id,
                                           HostInfo::HostApp host = HostInfo::DetectedHost());

// Replaces the first entry with peer.id by peer, or appends peer; nothing at all when its id or
// token is empty. True when the file now holds peer.
//
// A file that exists but cannot be read is never replaced (the write is refused with an error
// line: it may hold phones that this process cannot see). A file that did not read cleanly (cut
// off, a byte damaged, an entry without its token) is copied to "<name>.damaged" first, with one
// line saying so, and the entries that did parse are kept.
bool UpsertTrustedPeer(const TrustedPeer& peer, HostInfo::HostApp host = HostInfo::DetectedHost());

// Removes every entry with this id; nothing for an empty id. Writes as UpsertTrustedPeer does.
void RemoveTrustedPeer(const std::string& id, HostInfo::HostApp host = HostInfo::DetectedHost());

// The entries of a trusted-peers file's text as every read takes them: the valid ones, in order,
// up to where the text is cut off. Pure.
std::vector<TrustedPeer> ParseTrustedPeers(std::string_view text);

// The text a write puts in the file for peers (one line and a newline). Pure.
std::string SerializeTrustedPeers(const std::vector<TrustedPeer>& peers);

// 64 lower-case hex digits from 32 random bytes; empty when the random source failed.
std::string GenerateSessionToken();

// Six decimal digits; empty when the random source failed.
std::string GeneratePairingCode();

}  // namespace Glasswing
