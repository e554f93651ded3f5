// Stand-in for the system's static code-signature and notarisation check.
//
// A signed bundle (a folder) carries a signature record at "_Signature/Record": the team
// identifier, the bundle identifier, one line per file, folder and symbolic link below the bundle
// (kind, permission bits, size and SHA-256 of a file, target of a link), the signer's Ed25519
// public key and its signature over all of that. Notarisation is a second Ed25519 signature, by a
// notary key, over the signed record. A signed single file (a disk image) carries the same record
// with one "content" line (size and SHA-256 of the bytes before the record) appended to its end,
// followed by the record's length and a fixed marker.
//
// Check evaluates a requirement text made of clauses joined by " and ":
//   anchor apple generic                  the signer is one of the trusted signing keys
//   certificate leaf[subject.OU] = "TEAM" the record's team identifier is TEAM
//   notarized                             a trusted notary key signed the record
//   identifier "ID"                       the record's bundle identifier is ID
//   certificate 1[field.1.2.840.113635.100.6.2.6] exists       the Developer ID intermediate and
//   certificate leaf[field.1.2.840.113635.100.6.1.13] exists   leaf: here, a trusted signer
// Any other clause is a requirement error. Trust anchors come from the build settings
// GW_CODESIGN_ANCHORS and GW_NOTARY_ANCHORS and are empty by default: a build without them
// passes no check at all. A bundle fails when any entry is unlisted, missing or changed, when a
// file is setuid, setgid or sticky, when an entry is not a plain file, folder or symbolic link,
// or when a link's target is absolute or leaves the bundle.
//
// Every function is synchronous, thread-safe, and reports failure by its result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ed25519/Ed25519.h"

namespace CodeSign {

struct TrustAnchors {
  std::vector<Ed25519::PublicKey> signing;
  std::vector<Ed25519::PublicKey> notary;
};

// The anchors of this build (weak or malformed keys are left out). Empty unless configured.
const TrustAnchors& BuiltInAnchors();

// Parses "hex,hex,..." (64 hex digits per key; commas, semicolons or white space between keys).
// False when any key is malformed or weak; the output then holds nothing.
bool ParseKeyList(const std::string& text, std::vector<Ed25519::PublicKey>& out);

// Check flags. Every check is strict about unlisted and changed entries; the flags exist so that
// callers state what they expect, and a flag this layer does not know is an error.
constexpr unsigned kCheckAllArchitectures = 1;
constexpr unsigned kCheckNestedCode = 8;
constexpr unsigned kStrictValidate = 16;

// Results; Ok is 0 and every failure is negative, so a caller can log the number.
enum Status : int {
  kOk = 0,
  kBadArgument = -1,       // unknown flag, empty path
  kBadRequirement = -2,    // the requirement text does not compile
  kNoTrustAnchors = -3,    // this build trusts no signing key
  kNotSigned = -4,         // no record found
  kBadRecord = -5,         // the record does not parse
  kBadSignature = -6,      // the signer's signature does not verify
  kUntrustedSigner = -7,   // "anchor": the signer is not trusted
  kWrongTeam = -8,         // "certificate leaf[subject.OU]": another team
  kNotNotarized = -9,      // "notarized": no valid notarisation by a trusted notary key
  kContentChanged = -10,   // a file's size, hash, mode or a link's target differs
  kUnlistedEntry = -11,    // an entry exists that the record does not list
  kMissingEntry = -12,     // the record lists an entry that does not exist
  kForbiddenEntry = -13,   // setuid/setgid/sticky, a device, fifo or socket
  kEscapingLink = -14,     // a symbolic link whose target is absolute or leaves the bundle
  kUnreadable = -15,       // an I/O error
  kWrongIdentifier = -16,  // "identifier": another bundle identifier
};

const char* StatusName(int status);

// Checks a bundle (folder) or a signed file against the requirement.
int Check(const std::filesystem::path& path, const std::string& requirement, unsigned flags,
          const TrustAnchors& anchors);

// Signing, for the build and the tests. SignBundle writes (or replaces) the bundle's record, so
// any notarisation is dropped; SignFile appends a record to a file (a file that already carries
// one is refused). False on any failure, with a reason in error.
bool SignBundle(const std::filesystem::path& bundle, const std::string& team,
                const std::string& identifier, const Ed25519::Seed& key, std::string& error);
bool SignFile(const std::filesystem::path& file, const std::string& team,
              const std::string& identifier, const Ed25519::Seed& key, std::string& error);
// Adds a notarisation to a signed bundle or file (replacing an earlier one).
bool Notarize(const std::filesystem::path& path, const Ed25519::Seed& notaryKey,
              std::string& error);

}  // namespace CodeSign
