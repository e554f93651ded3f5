/*
 * Signs folders and single files with a line-based text record under Ed25519, and checks them
 * against a textual requirement. Signing scans or hashes the content, builds the record text and
 * lets SignText append key and signature; a bundle keeps the record in its own folder, a file
 * carries it at its end before a fixed footer. Check compiles the requirement, parses the record,
 * lets Evaluate test signatures and identity, and only then compares the content. The signatures
 * cover raw record bytes, so the code that writes a line and the code that parses it must change
 * together.
 */
#include "codesign/CodeSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace CodeSign {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordFolder = "_Signature";
constexpr const char* kRecordName = "Record";
constexpr const char* kHeader = "glasswing-signature 1";
// The end of a signed file: the record's length (8 bytes, little-endian), then this marker.
constexpr char kFileMarker[] = "glasswing-sig-v1";
// sizeof counts the terminating zero, so the marker is 16 bytes on disk and the footer 8 + 16 =
// 24.
constexpr size_t kMarkerSize = sizeof kFileMarker - 1;
constexpr size_t kFooterSize = 8 + kMarkerSize;
// Records larger than this are refused unread.
constexpr uint64_t kMaxRecord = 4u << 20;
constexpr size_t kMaxIdentifier = 128;

using Digest = std::array<uint8_t, 32>;

// ---- text helpers ----

std::string Hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // records use lower case only
}

// Takes exactly 2 * N lower-case digits. On failure out may already be partly written, so use it
// only after true.
template <size_t N>
bool FromHex(const std::string& text, std::array<uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool PlainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("._-/+@~,", c) != nullptr;
}

// Paths and link targets as one token: every other byte as %XX.
std::string Encode(const std::string& text) {
  // Spaces separate tokens and line feeds end lines, so neither may appear raw: "My App" becomes
  // "My%20App". The percent sign is not a plain byte and is escaped too, which keeps decoding
  // unambiguous.
  std::string out;
  for (const unsigned char c : text) {
    // strchr also finds the terminating zero of its list, so PlainByte accepts zero and it needs a
    // test of its own here.
    if (c != 0 && PlainByte(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02x", c);
      out += buffer;
    }
  }
  return out;
}

// Reverses Encode and refuses escapes that Encode would not write: "%41" fails because A is a
// plain byte, and "%2F" fails on its upper-case digit. Otherwise one path could be spelled in
// several ways under different record texts.
std::optional<std::string> Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!PlainByte(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi << 4 | lo);
    if (c == 0 || PlainByte(static_cast<unsigned char>(c))) return std::nullopt;  // canonical only
    out.push_back(c);
    i += 2;
  }
  return out;
}

// Keeps empty parts, so a doubled space is not silently merged into one. At least one part comes
// back, even for an empty line, which is why ParseRecord may read parts[0].
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    parts.push_back(line.substr(start, space - start));
    if (space == std::string::npos) return parts;
    start = space + 1;
  }
}

// Eighteen digits stay below 10^18 and cannot overflow 64 bits. "0" is accepted and "07" is not,
// so a number has one spelling.
bool ParseDecimal(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool ParseMode(const std::string& text, unsigned& mode) {
  if (text.size() != 4) return false;
  mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return true;
}

std::string ModeText(unsigned mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode & 07777);
  return buffer;
}

// Leaves out spaces, quotes and line feeds, so a team or identifier is one record token and can
// stand inside the quotes of a requirement. An empty value fails, so no parsed record has one.
bool ValidIdentifier(const std::string& text) {
  if (text.empty() || text.size() > kMaxIdentifier) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// ---- files ----

struct Fd {
  // Negative means nothing to close. The struct owns the descriptor, and a copy of it would close
  // the same number a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// SHA-256 of the first length bytes of an open file (from offset 0).
bool HashFd(int fd, uint64_t length, Digest& digest) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<uint8_t> buffer(65536);
  uint64_t offset = 0;
  // pread takes its offset from here and leaves the file position alone. A file that ends before
  // length gives n = 0 and fails, so a shrunken file is not hashed as if it were whole.
  while (offset < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - offset));
    const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  unsigned size = 0;
  return EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) == 1 && size == digest.size();
}

bool ReadAt(int fd, uint64_t offset, size_t length, std::string& out) {
  out.assign(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t n =
        pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a regular file without following a symbolic link at its last component.
int OpenRegular(const fs::path& path, int flags, struct stat& info) {
  // O_NOFOLLOW covers the last component only, so links in parent folders are still followed. The
  // type test uses fstat on the open descriptor, so it speaks for the file that will be read and
  // not for whatever the path names later. The caller owns the result.
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ---- the record ----

struct Entry {
  char kind = 0;  // 'f' file, 'd' folder, 'l' symbolic link
  // Stays 0 for a link: Scan clears it and EntryLine writes no mode for links.
  unsigned mode = 0;
  uint64_t size = 0;
  Digest sha256{};
  std::string target;  // links only
};

// The parsed form of a record text, with either one content line or entries, not both. ParseRecord
// fills it without checking a signature; Evaluate does that and needs the same text, since the two
// lengths are offsets into it.
struct Record {
  std::string team;
  std::string identifier;
  bool hasContent = false;  // the single-file form
  uint64_t contentSize = 0;
  Digest contentSha256{};
  std::map<std::string, Entry> entries;  // by path relative to the bundle, '/'-separated
  Ed25519::PublicKey signer{};
  Ed25519::Signature signature{};
  size_t signedLength = 0;  // bytes the signature covers
  bool notarized = false;
  Ed25519::PublicKey notary{};
  Ed25519::Signature notarization{};
  // Runs through the notary key line, so the notary's signature also covers the signer's
  // signature.
  size_t notarizedLength = 0;
};

// A relative path of one or more non-empty components, none of them "." or "..".
bool ValidRelativePath(const std::string& path) {
  // An absolute path or a ".." component could name something outside the bundle. A doubled slash
  // as in "a//b" yields an empty part and is refused, so a path has one form.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Writes the form ParseRecord reads back, with the path last: a folder lib with mode 0755 becomes
// "entry d 0755 lib". Token order and spacing are signed too, so they belong to the format.
std::string EntryLine(const std::string& path, const Entry& entry) {
  switch (entry.kind) {
    case 'f':
      return "entry f " + ModeText(entry.mode) + " " + std::to_string(entry.size) + " " +
             Hex(entry.sha256.data(), entry.sha256.size()) + " " + Encode(path) + "\n";
    case 'd':
      return "entry d " + ModeText(entry.mode) + " " + Encode(path) + "\n";
    default:
      return "entry l " + Encode(entry.target) + " " + Encode(path) + "\n";
  }
}

// Reads the lines in one fixed order: header, team, identifier, then one content line or sorted
// entries, signer, signature, and optionally notary with notarization. A line out of place fails
// the whole record, and record may then be partly filled. An empty bundle gives a record without
// entries, which still parses.
bool ParseRecord(const std::string& text, Record& record) {
  std::vector<std::pair<std::string, size_t>> lines;  // each line with the offset after it
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // every line ends with a line feed
    lines.emplace_back(text.substr(start, end - start), end + 1);
    start = end + 1;
  }
  size_t i = 0;
  auto next = [&]() -> std::vector<std::string> {
    // Past the end this returns no parts, so the size test of the caller fails before a part is
    // read.
    return i < lines.size() ? Split(lines[i++].first) : std::vector<std::string>{};
  };
  if (i >= lines.size() || lines[i++].first != kHeader) return false;
  auto team = next();
  if (team.size() != 2 || team[0] != "team" || !ValidIdentifier(team[1])) return false;
  record.team = team[1];
  auto identifier = next();
  if (identifier.size() != 2 || identifier[0] != "identifier" || !ValidIdentifier(identifier[1])) {
    return false;
  }
  record.identifier = identifier[1];

  std::string previous;
  while (i < lines.size() && lines[i].first.rfind("signer ", 0) != 0) {
    const auto parts = next();
    // A content line is taken once and only before entries; the test further down refuses entries
    // after it.
    if (parts[0] == "content" && parts.size() == 3 && !record.hasContent &&
        record.entries.empty()) {
      if (!ParseDecimal(parts[1], record.contentSize) || !FromHex(parts[2], record.contentSha256)) {
        return false;
      }
      record.hasContent = true;
      continue;
    }
    if (parts[0] != "entry" || parts.size() < 3 || record.hasContent) return false;
    Entry entry;
    entry.kind = parts[1].size() == 1 ? parts[1][0] : 0;
    std::optional<std::string> path;
    if (entry.kind == 'f' && parts.size() == 6) {
      if (!ParseMode(parts[2], entry.mode) || !ParseDecimal(parts[3], entry.size) ||
          !FromHex(parts[4], entry.sha256)) {
        return false;
      }
      path = Decode(parts[5]);
    } else if (entry.kind == 'd' && parts.size() == 4) {
      if (!ParseMode(parts[2], entry.mode)) return false;
      path = Decode(parts[3]);
    } else if (entry.kind == 'l' && parts.size() == 4) {
      const auto target = Decode(parts[2]);
      if (!target || target->empty()) return false;
      entry.target = *target;
      path = Decode(parts[3]);
    } else {
      return false;
    }
    // Sorted and unique, so that one bundle has exactly one record text.
    if (!path || !ValidRelativePath(*path) || (!previous.empty() && *path <= previous)) {
      return false;
    }
    // The order is that of std::string, the same as in the map SignBundle writes from, so "a" must
    // precede "a/b".
    previous = *path;
    record.entries.emplace(*path, entry);
  }
  auto signer = next();
  if (signer.size() != 2 || signer[0] != "signer" || !FromHex(signer[1], record.signer)) {
    return false;
  }
  // The offset just past the signer line: the signature covers the key that made it, but not the
  // signature line itself.
  record.signedLength = lines[i - 1].second;
  auto signature = next();
  if (signature.size() != 2 || signature[0] != "signature" ||
      !FromHex(signature[1], record.signature)) {
    return false;
  }
  if (i == lines.size()) return true;
  auto notary = next();
  if (notary.size() != 2 || notary[0] != "notary" || !FromHex(notary[1], record.notary)) {
    return false;
  }
  record.notarizedLength = lines[i - 1].second;
  auto notarization = next();
  if (notarization.size() != 2 || notarization[0] != "notarization" ||
      !FromHex(notarization[1], record.notarization) || i != lines.size()) {
    return false;
  }
  record.notarized = true;
  return true;
}

// ---- requirements ----

struct Requirement {
  // Set by the anchor clause and by either Developer ID clause. Evaluate compares the signer with
  // the signing anchors only when this is true.
  bool anchor = false;
  bool notarized = false;
  std::optional<std::string> team;
  std::optional<std::string> identifier;
};

// The two certificate fields a Developer ID signature carries (its intermediate and its leaf).
// In this layer every trusted signing key is a Developer ID key, so each holds exactly when the
// signer is one of the trust anchors.
constexpr const char* kDeveloperIdIntermediate =
    "certificate 1[field.1.2.840.113635.100.6.2.6] exists";
constexpr const char* kDeveloperIdLeaf = "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";

// The text of a clause prefix + "\"VALUE\"", or none.
std::optional<std::string> QuotedValue(const std::string& clause, const std::string& prefix) {
  // The prefix itself ends in the opening quote, so in a clause no longer than the prefix that
  // quote would be taken for the closing one. Given identifier "com.a" the result is com.a.
  if (clause.rfind(prefix, 0) != 0 || clause.size() <= prefix.size() || clause.back() != '"') {
    return std::nullopt;
  }
  std::string value = clause.substr(prefix.size(), clause.size() - prefix.size() - 1);
  if (value.find('"') != std::string::npos) return std::nullopt;
  return value;
}

// Splits the text at " and " and requires every clause to be known, so a condition is not dropped
// in silence. The split ignores quotes, so a quoted value that contains " and " is refused.
// Repeating a team or identifier clause fails, repeating an anchor clause does not. On failure out
// may be partly set, and Check then discards it.
bool CompileRequirement(const std::string& text, Requirement& out) {
  static const std::string kAnd = " and ";
  static const std::string kTeamPrefix = "certificate leaf[subject.OU] = \"";
  static const std::string kIdentifierPrefix = "identifier \"";
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(kAnd, start);
    const std::string clause = text.substr(start, end - start);
    if (clause == "anchor apple generic") {
      out.anchor = true;
    } else if (clause == "notarized") {
      out.notarized = true;
    } else if (clause == kDeveloperIdIntermediate || clause == kDeveloperIdLeaf) {
      out.anchor = true;
    } else if (clause.rfind(kIdentifierPrefix, 0) == 0) {
      std::optional<std::string> identifier = QuotedValue(clause, kIdentifierPrefix);
      if (!identifier || out.identifier) return false;
      out.identifier = identifier;  // an empty identifier compiles and matches no record
    } else if (clause.rfind(kTeamPrefix, 0) == 0 && clause.size() > kTeamPrefix.size() &&
               clause.back() == '"' && !out.team) {
      const std::string team =
          clause.substr(kTeamPrefix.size(), clause.size() - kTeamPrefix.size() - 1);
      if (team.find('"') != std::string::npos) return false;
      out.team = team;  // an empty team compiles and matches no record
    } else {
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + kAnd.size();
  }
}

bool Contains(const std::vector<Ed25519::PublicKey>& keys, const Ed25519::PublicKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Returns the first failure in a fixed order. The signature comes first, because team and
// identifier mean nothing until the signed bytes are verified. That step proves only that the key
// in the record signed it; the anchor test ties the key to the trusted list. text must be what
// record was parsed from.
int Evaluate(const Record& record, const std::string& text, const Requirement& requirement,
             const TrustAnchors& anchors) {
  if (!Ed25519::Verify(record.signature.data(), record.signer.data(),
                       reinterpret_cast<const uint8_t*>(text.data()), record.signedLength)) {
    return kBadSignature;
  }
  if (requirement.anchor && !Contains(anchors.signing, record.signer)) return kUntrustedSigner;
  if (requirement.team && (requirement.team->empty() || *requirement.team != record.team)) {
    return kWrongTeam;
  }
  if (requirement.identifier &&
      (requirement.identifier->empty() || *requirement.identifier != record.identifier)) {
    return kWrongIdentifier;
  }
  // Needs all three: notary lines present, their key among the notary anchors, and a valid
  // signature over the longer stretch. None of this is looked at when the requirement does not ask
  // for it.
  if (requirement.notarized &&
      (!record.notarized || !Contains(anchors.notary, record.notary) ||
       !Ed25519::Verify(record.notarization.data(), record.notary.data(),
                        reinterpret_cast<const uint8_t*>(text.data()), record.notarizedLength))) {
    return kNotNotarized;
  }
  return kOk;
}

// ---- bundles ----

// True when a link at linkPath (relative to the bundle) with this target resolves inside it.
bool LinkStaysInside(const std::string& linkPath, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> stack;
  // Walks the names without touching the disk. A link a/b/x to ../c starts from a, b, drops b and
  // ends at a/c, which is inside; a link a/x to .. empties the stack and is refused.
  for (const auto& part : fs::path(linkPath).parent_path()) stack.push_back(part.string());
  for (const auto& part : fs::path(target)) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else {
      stack.push_back(name);
    }
  }
  return !stack.empty();  // the bundle folder itself is not a target
}

// Reads what stands below the bundle into entries (hashing files). Returns a status; the record
// folder is skipped at the top level.
int Scan(const fs::path& root, const std::string& relative, std::map<std::string, Entry>& entries,
         bool& sawRecordFolder) {
  std::error_code error;
  const fs::path folder = relative.empty() ? root : root / relative;
  // With the error_code forms a failure does not throw; it ends the loop, and the return at the
  // bottom reports it. Otherwise a folder read halfway would pass for a complete one.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string path = relative.empty() ? name : relative + "/" + name;
    // Only the top-level name is skipped, as the record cannot list itself; a deeper folder of the
    // same name is scanned like others.
    if (relative.empty() && name == kRecordFolder) {
      sawRecordFolder = true;
      continue;
    }
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) return kUnreadable;
    Entry entry;
    entry.mode = info.st_mode & 07777;
    if (S_ISLNK(info.st_mode)) {
      entry.kind = 'l';
      std::string target(PATH_MAX, '\0');
      const ssize_t n = readlink(it->path().c_str(), target.data(), target.size());
      // readlink does not report truncation, so a result that fills the buffer is refused as
      // possibly cut short.
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return kUnreadable;
      target.resize(static_cast<size_t>(n));
      if (!LinkStaysInside(path, target)) return kEscapingLink;
      entry.target = target;
      entry.mode = 0;
    } else if ((info.st_mode & 07000) != 0) {
      // These bits are set-user-ID, set-group-ID and sticky; content with them is refused in
      // signing as well as in checking.
      return kForbiddenEntry;
    } else if (S_ISDIR(info.st_mode)) {
      entry.kind = 'd';
      const int status = Scan(root, path, entries, sawRecordFolder);
      if (status != kOk) return status;
    } else if (S_ISREG(info.st_mode)) {
      entry.kind = 'f';
      struct stat opened {};
      Fd file{OpenRegular(it->path(), O_RDONLY, opened)};
      // The mode came from lstat and the bytes come from the opened file, so differing inode
      // numbers mean the path was switched in between.
      if (file.fd < 0 || opened.st_ino != info.st_ino) return kUnreadable;
      entry.size = static_cast<uint64_t>(opened.st_size);
      if (!HashFd(file.fd, entry.size, entry.sha256)) return kUnreadable;
    } else {
      return kForbiddenEntry;
    }
    entries.emplace(path, entry);
  }
  return error ? kUnreadable : kOk;
}

bool SameEntry(const Entry& a, const Entry& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == 'l') return a.target == b.target;
  if (a.mode != b.mode) return false;
  return a.kind == 'd' || (a.size == b.size && a.sha256 == b.sha256);
}

fs::path RecordPath(const fs::path& bundle) { return bundle / kRecordFolder / kRecordName; }

// The bundle's record text, or a failure status.
int ReadBundleRecord(const fs::path& bundle, std::string& text) {
  struct stat folder {};
  const fs::path recordFolder = bundle / kRecordFolder;
  if (lstat(recordFolder.c_str(), &folder) != 0) return kNotSigned;
  if (!S_ISDIR(folder.st_mode)) return kBadRecord;
  std::error_code error;
  for (fs::directory_iterator it(recordFolder, error), end; !error && it != end;
       it.increment(error)) {
    // Scan skips this folder, so an extra file in it would otherwise go unnoticed.
    if (it->path().filename() != kRecordName) return kUnlistedEntry;
  }
  struct stat info {};
  Fd fd{OpenRegular(RecordPath(bundle), O_RDONLY, info)};
  if (fd.fd < 0) return kNotSigned;
  if (static_cast<uint64_t>(info.st_size) > kMaxRecord) return kBadRecord;
  return ReadAt(fd.fd, 0, static_cast<size_t>(info.st_size), text) ? kOk : kUnreadable;
}

// Tests the record before the content, so nothing below the bundle is hashed until signature and
// requirement hold.
int CheckBundle(const fs::path& bundle, const Requirement& requirement,
                const TrustAnchors& anchors) {
  std::string text;
  int status = ReadBundleRecord(bundle, text);
  if (status != kOk) return status;
  Record record;
  if (!ParseRecord(text, record) || record.hasContent) return kBadRecord;
  status = Evaluate(record, text, requirement, anchors);
  if (status != kOk) return status;
  std::map<std::string, Entry> actual;
  bool sawRecordFolder = false;
  status = Scan(bundle, "", actual, sawRecordFolder);
  if (status != kOk) return status;
  for (const auto& [path, entry] : actual) {
    const auto listed = record.entries.find(path);
    if (listed == record.entries.end()) return kUnlistedEntry;
    if (!SameEntry(entry, listed->second)) return kContentChanged;
  }
  // Each found entry is listed by now and paths are unique in both maps, so equal counts mean
  // equal sets. With 5 listed and 4 found, one listed entry is missing.
  return actual.size() == record.entries.size() ? kOk : kMissingEntry;
}

// ---- single files ----

struct FileRecord {
  // Bytes before the record. A signed file is payload, record text, record length, marker.
  uint64_t payloadSize = 0;
  std::string text;
};

int ReadFileRecord(int fd, uint64_t fileSize, FileRecord& out) {
  if (fileSize < kFooterSize) return kNotSigned;
  std::string footer;
  if (!ReadAt(fd, fileSize - kFooterSize, kFooterSize, footer)) return kUnreadable;
  if (std::memcmp(footer.data() + 8, kFileMarker, kMarkerSize) != 0) return kNotSigned;
  uint64_t length = 0;
  // Starts at the highest byte, since the length is stored low byte first: 2C 01 and six zeros
  // give 0x12C = 300. The cast stops a byte above 7F from being sign-extended.
  for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(footer[i]);
  // The last comparison keeps the next subtraction from wrapping. A file of 1324 bytes with a
  // 300-byte record has 1324 - 24 - 300 = 1000 payload bytes.
  if (length == 0 || length > kMaxRecord || length > fileSize - kFooterSize) return kBadRecord;
  out.payloadSize = fileSize - kFooterSize - length;
  return ReadAt(fd, out.payloadSize, static_cast<size_t>(length), out.text) ? kOk : kUnreadable;
}

int CheckFile(const fs::path& file, const Requirement& requirement, const TrustAnchors& anchors) {
  struct stat info {};
  Fd fd{OpenRegular(file, O_RDONLY, info)};
  if (fd.fd < 0) return kUnreadable;
  if ((info.st_mode & 07000) != 0) return kForbiddenEntry;
  FileRecord signedFile;
  int status = ReadFileRecord(fd.fd, static_cast<uint64_t>(info.st_size), signedFile);
  if (status != kOk) return status;
  Record record;
  if (!ParseRecord(signedFile.text, record) || !record.hasContent) return kBadRecord;
  status = Evaluate(record, signedFile.text, requirement, anchors);
  if (status != kOk) return status;
  Digest digest{};
  if (!HashFd(fd.fd, signedFile.payloadSize, digest)) return kUnreadable;
  if (record.contentSize != signedFile.payloadSize || digest != record.contentSha256) {
    return kContentChanged;
  }
  return kOk;
}

// ---- signing ----

bool SignText(std::string& text, const Ed25519::Seed& key, const char* keyWord,
              const char* signatureWord, std::string& error) {
  Ed25519::PublicKey publicKey{};
  Ed25519::Signature signature{};
  if (!Ed25519::PublicKeyOf(key, publicKey)) {
    error = "bad key";
    return false;
  }
  // The key line goes in before signing, so the signed bytes end where ParseRecord sets
  // signedLength or notarizedLength.
  text += std::string(keyWord) + " " + Hex(publicKey.data(), publicKey.size()) + "\n";
  if (!Ed25519::Sign(key, reinterpret_cast<const uint8_t*>(text.data()), text.size(), signature)) {
    error = "signing failed";
    return false;
  }
  text += std::string(signatureWord) + " " + Hex(signature.data(), signature.size()) + "\n";
  return true;
}

std::string RecordHead(const std::string& team, const std::string& identifier) {
  return std::string(kHeader) + "\nteam " + team + "\nidentifier " + identifier + "\n";
}

// Replaces a file through a unique temporary sibling and a rename.
bool ReplaceFile(const fs::path& path, const std::string& bytes, std::string& error) {
  std::string temporary = path.string() + ".XXXXXX";
  // mkstemp fills in the XXXXXX in place. The temporary sits in the same folder, so rename swaps
  // it in as one step and a reader sees the old or the new file.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, bytes) && fchmod(fd, 0644) == 0;
  // close is evaluated first and so runs even after a failed write. On failure the temporary has
  // to go, because ReadBundleRecord refuses any other name in the record folder.
  if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool WriteBundleRecord(const fs::path& bundle, const std::string& text, std::string& error) {
  std::error_code ignored;
  const fs::path folder = bundle / kRecordFolder;
  struct stat info {};
  if (lstat(folder.c_str(), &info) == 0 ? !S_ISDIR(info.st_mode)
                                        : mkdir(folder.c_str(), 0755) != 0) {
    error = "cannot make " + folder.string();
    return false;
  }
  return ReplaceFile(RecordPath(bundle), text, error);
}

}  // namespace

const char* StatusName(int status) {
  switch (status) {
    case kOk:
      return "ok";
    case kBadArgument:
      return "bad argument";
    case kBadRequirement:
      return "bad requirement";
    case kNoTrustAnchors:
      return "no trust anchors in this build";
    case kNotSigned:
      return "not signed";
    case kBadRecord:
      return "bad signature record";
    case kBadSignature:
      return "bad signature";
    case kUntrustedSigner:
      return "untrusted signer";
    case kWrongTeam:
      return "wrong team";
    case kNotNotarized:
      return "not notarized";
    case kContentChanged:
      return "content changed";
    case kUnlistedEntry:
      return "unlisted entry";
    case kMissingEntry:
      return "missing entry";
    case kForbiddenEntry:
      return "forbidden entry";
    case kEscapingLink:
      return "link leaves the bundle";
    case kUnreadable:
      return "unreadable";
    case kWrongIdentifier:
      return "wrong identifier";
    default:
      return "?";
  }
}

// All or nothing: out is emptied first and filled only when each key is well formed and not weak.
// Empty text is valid and gives an empty list.
bool ParseKeyList(const std::string& text, std::vector<Ed25519::PublicKey>& out) {
  out.clear();
  std::string token;
  std::vector<Ed25519::PublicKey> keys;
  auto flush = [&]() {
    if (token.empty()) return true;
    std::string lower = token;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Ed25519::PublicKey key{};
    token.clear();
    if (!FromHex(lower, key) || Ed25519::IsWeakKey(key.data())) return false;
    keys.push_back(key);
    return true;
  };
  for (const char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!flush()) return false;
    } else {
      token.push_back(c);
    }
  }
  if (!flush()) return false;
  out = std::move(keys);
  return true;
}

const TrustAnchors& BuiltInAnchors() {
  // Built once, on first use; other threads wait for it. A malformed list counts as empty, and
  // without signing anchors Check answers kNoTrustAnchors.
  static const TrustAnchors anchors = [] {
    TrustAnchors a;
    if (!ParseKeyList(GW_CODESIGN_ANCHORS, a.signing)) a.signing.clear();
    if (!ParseKeyList(GW_NOTARY_ANCHORS, a.notary)) a.notary.clear();
    return a;
  }();
  return anchors;
}

int Check(const fs::path& path, const std::string& requirement, unsigned flags,
          const TrustAnchors& anchors) {
  if (path.empty() || (flags & ~(kCheckAllArchitectures | kCheckNestedCode | kStrictValidate))) {
    return kBadArgument;
  }
  Requirement compiled;
  if (!CompileRequirement(requirement, compiled)) return kBadRequirement;
  if (anchors.signing.empty()) return kNoTrustAnchors;
  struct stat info {};
  // lstat does not follow a link, so a path that is itself a link ends in kForbiddenEntry.
  if (lstat(path.c_str(), &info) != 0) return kUnreadable;
  if (S_ISDIR(info.st_mode)) {
    if ((info.st_mode & 07000) != 0) return kForbiddenEntry;
    return CheckBundle(path, compiled, anchors);
  }
  if (S_ISREG(info.st_mode)) return CheckFile(path, compiled, anchors);
  return kForbiddenEntry;
}

bool SignBundle(const fs::path& bundle, const std::string& team, const std::string& identifier,
                const Ed25519::Seed& key, std::string& error) {
  if (!ValidIdentifier(team) || !ValidIdentifier(identifier)) {
    error = "team and identifier: 1 to 128 letters, digits, '.', '-', '_'";
    return false;
  }
  struct stat info {};
  if (lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = bundle.string() + " is not a folder";
    return false;
  }
  std::map<std::string, Entry> entries;
  bool sawRecordFolder = false;
  // Signing uses the same Scan as checking, so entries that a check would refuse are refused here.
  // The record folder is skipped, which lets a signed bundle be signed again; the new record
  // replaces the old one along with its notarization.
  const int status = Scan(bundle, "", entries, sawRecordFolder);
  if (status != kOk) {
    error = std::string("cannot sign: ") + StatusName(status);
    return false;
  }
  std::string text = RecordHead(team, identifier);
  // The map yields paths in the order ParseRecord demands.
  for (const auto& [path, entry] : entries) text += EntryLine(path, entry);
  return SignText(text, key, "signer", "signature", error) &&
         WriteBundleRecord(bundle, text, error);
}

bool SignFile(const fs::path& file, const std::string& team, const std::string& identifier,
              const Ed25519::Seed& key, std::string& error) {
  if (!ValidIdentifier(team) || !ValidIdentifier(identifier)) {
    error = "team and identifier: 1 to 128 letters, digits, '.', '-', '_'";
    return false;
  }
  struct stat info {};
  Fd fd{OpenRegular(file, O_RDWR, info)};
  if (fd.fd < 0) {
    error = "cannot open " + file.string();
    return false;
  }
  FileRecord existing;
  // Only kNotSigned lets signing go on, so a damaged record or a read error also stops here, and a
  // second record is not appended to the first.
  if (ReadFileRecord(fd.fd, static_cast<uint64_t>(info.st_size), existing) != kNotSigned) {
    error = file.string() + " is already signed";
    return false;
  }
  Digest digest{};
  if (!HashFd(fd.fd, static_cast<uint64_t>(info.st_size), digest)) {
    error = "cannot read " + file.string();
    return false;
  }
  std::string text = RecordHead(team, identifier) + "content " + std::to_string(info.st_size) +
                     " " + Hex(digest.data(), digest.size()) + "\n";
  // Signs before the file is touched, so a failure up to here leaves it as it was.
  if (!SignText(text, key, "signer", "signature", error)) return false;
  std::string tail = text;
  uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) tail.push_back(static_cast<char>(length >> (8 * i) & 0xff));
  tail.append(kFileMarker, kMarkerSize);
  if (lseek(fd.fd, 0, SEEK_END) < 0 || !WriteAll(fd.fd, tail)) {
    error = "cannot write " + file.string();
    return false;
  }
  return true;
}

// Adds a notary key and signature to an existing record, in a bundle or in a file. The signer's
// part keeps its bytes, so a valid signature stays valid.
bool Notarize(const fs::path& path, const Ed25519::Seed& notaryKey, std::string& error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    error = "cannot find " + path.string();
    return false;
  }
  std::string text;
  uint64_t payloadSize = 0;
  Fd fd;
  if (S_ISDIR(info.st_mode)) {
    if (ReadBundleRecord(path, text) != kOk) {
      error = path.string() + " is not signed";
      return false;
    }
  } else {
    fd.fd = OpenRegular(path, O_RDWR, info);
    FileRecord signedFile;
    if (fd.fd < 0 ||
        ReadFileRecord(fd.fd, static_cast<uint64_t>(info.st_size), signedFile) != kOk) {
      error = path.string() + " is not signed";
      return false;
    }
    text = signedFile.text;
    payloadSize = signedFile.payloadSize;
  }
  Record record;
  if (!ParseRecord(text, record)) {
    error = "bad signature record";
    return false;
  }
  // Drop an earlier notarisation: everything after the signature line.
  text.resize(record.signedLength);
  // The text now ends after the signer line. Hex writes lower case and FromHex takes nothing else,
  // so this restores the signature line byte for byte.
  text += "signature " + Hex(record.signature.data(), record.signature.size()) + "\n";
  if (!SignText(text, notaryKey, "notary", "notarization", error)) return false;
  if (S_ISDIR(info.st_mode)) return WriteBundleRecord(path, text, error);
  std::string tail = text;
  uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) tail.push_back(static_cast<char>(length >> (8 * i) & 0xff));
  tail.append(kFileMarker, kMarkerSize);
  // Cuts off the old record and footer, then writes the new ones where the payload ends: with a
  // 1000-byte payload the new record starts at offset 1000.
  if (ftruncate(fd.fd, static_cast<off_t>(payloadSize)) != 0 ||
      pwrite(fd.fd, tail.data(), tail.size(), static_cast<off_t>(payloadSize)) !=
          static_cast<ssize_t>(tail.size())) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace CodeSign
