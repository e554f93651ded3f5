/*
 * Decides whether a signed JSON document may start an update. Check passes the raw bytes to
 * SignedByAny before Parse sees them, so within Check no field of the document counts until a key
 * has vouched for the bytes; platform and versions are compared after that. Parse fills a local
 * object from six JSON values and copies it out only when every one of them passes. The only state
 * kept is the key table behind TrustedUpdateKeys, built once on first use.
 */
#include "update/UpdateManifest.h"

#include <vector>

#include "ed25519/Ed25519.h"
#include "foundation/Hex.h"
#include "update/JsonScan.h"

namespace Glasswing {
namespace {

constexpr const char* kProduct = "Tidescope";
constexpr const char* kDownloads = "/downloads/";
constexpr size_t kMaxFileName = 96;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// 1 to 9 digits, the first not '0'.
bool ParseSize(const std::string& text, uint64_t& value) {
  // Nine digits give at most 999,999,999, so the sum can't overflow; the tighter kMaxSize limit is
  // applied by Parse. With "0" refused, a size is at least 1.
  if (text.empty() || text.size() > 9 || text[0] == '0') return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  value = v;
  return true;
}

std::vector<std::array<uint8_t, 32>> ParseKeys(const char* text) {
  std::vector<std::array<uint8_t, 32>> keys;
  std::string token;
  auto flush = [&] {
    std::array<uint8_t, 32> key{};
    if (!token.empty() && FromHex(token, key.data(), key.size()) &&
        !Ed25519::IsWeakKey(key.data())) {
      keys.push_back(key);
    }
    // Clearing after a rejected token too keeps its characters out of the next key.
    token.clear();
  };
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',' || *p == ';' || *p == ' ' || *p == '\n' || *p == '\t') {
      flush();
    } else {
      token.push_back(*p);
    }
  }
  // The last key has no separator after it, so it is stored here; an empty token, as after a
  // trailing comma, adds nothing.
  flush();
  return keys;
}

}  // namespace

UpdateManifest::Keys TrustedUpdateKeys() {
  // The returned table points into this vector and owns nothing, so the vector is static and never
  // changes once built.
  static const std::vector<std::array<uint8_t, 32>> kKeys = ParseKeys(GW_UPDATE_KEYS);
  return UpdateManifest::Keys{kKeys.empty() ? nullptr : kKeys.data(), kKeys.size()};
}

const char* UpdateManifest::VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::BadSignature:
      return "bad signature";
    case Verdict::BadManifest:
      return "bad manifest";
    case Verdict::WrongPlatform:
      return "wrong platform";
    case Verdict::NotNewer:
      return "not newer";
    case Verdict::OlderThanAccepted:
      return "older than one already accepted";
  }
  return "?";
}

bool UpdateManifest::ValidFileName(const std::string& name, const std::string& platform) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  if (name[0] == '.' || name[0] == '-' || name.find("..") != std::string::npos) return false;
  // Neither slash nor backslash is in this set, so the name stays a single path component when
  // joined to a folder.
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  if (platform == "mac") return EndsWith(name, ".dmg");
  if (platform == "win") return EndsWith(name, ".exe");
  return false;
}

bool UpdateManifest::ParseSignature(const std::string& text, uint8_t signature[64]) {
  std::string hex = text;
  if (!hex.empty() && hex.back() == '\n') hex.pop_back();
  if (!hex.empty() && hex.back() == '\r') hex.pop_back();
  // Decoding into a local buffer keeps the caller's array untouched when the hex is bad.
  uint8_t decoded[64];
  if (!FromHex(hex, decoded, sizeof decoded)) return false;
  std::copy(decoded, decoded + sizeof decoded, signature);
  return true;
}

bool UpdateManifest::SignedByAny(const std::string& message, const uint8_t signature[64],
                                 const Keys& keys) {
  for (size_t i = 0; i < keys.count && keys.keys != nullptr; ++i) {
    if (Ed25519::Verify(signature, keys.keys[i].data(),
                        reinterpret_cast<const uint8_t*>(message.data()), message.size())) {
      return true;
    }
  }
  return false;
}

bool UpdateManifest::Parse(const std::string& text, UpdateManifest& out) {
  JsonScan scan(text);
  static const char* const kWanted[] = {"product", "platform", "version", "path", "size", "sha256"};
  for (const char* key : kWanted) scan.Want(key);
  if (!scan.Top()) return false;

  std::string values[6];
  for (int i = 0; i < 6; ++i) {
    bool isString = false;
    if (!scan.Get(kWanted[i], values[i], &isString)) return false;
    const bool wantString = i != 4;  // "size" is the one number
    // A quoted size or an unquoted product fails here, before any value is interpreted.
    if (isString != wantString) return false;
  }
  const std::string& product = values[0];
  const std::string& platform = values[1];
  const std::string& version = values[2];
  const std::string& path = values[3];
  UpdateManifest m;
  UpdateCheck::Version parsed;
  if (product != kProduct) return false;
  if (platform != "mac" && platform != "win") return false;
  if (!UpdateCheck::ParseStrictVersion(version, parsed)) return false;
  // rfind from index 0 can match only at index 0, so this is a prefix test. "/downloads/a.dmg"
  // leaves "a.dmg" once the 11 characters are cut off.
  if (path.rfind(kDownloads, 0) != 0) return false;
  m.file = path.substr(std::string(kDownloads).size());
  if (!ValidFileName(m.file, platform)) return false;
  if (!ParseSize(values[4], m.size) || m.size > kMaxSize) return false;
  if (!FromHex(values[5], m.sha256.data(), m.sha256.size())) return false;
  m.platform = platform;
  m.version = version;
  m.path = path;
  out = m;
  return true;
}

UpdateManifest::Verdict UpdateManifest::Check(const std::string& manifest,
                                              const std::string& signature,
                                              const std::string& platform,
                                              const UpdateCheck::Version& thisBuild,
                                              const std::string& acceptedBefore, const Keys& keys,
                                              UpdateManifest& out) {
  if (manifest.size() > kMaxManifestBytes || signature.size() > kMaxSignatureBytes) {
    return Verdict::BadSignature;
  }
  uint8_t sig[64];
  if (!ParseSignature(signature, sig) || keys.count == 0 || keys.keys == nullptr) {
    return Verdict::BadSignature;
  }
  if (!SignedByAny(manifest, sig, keys)) return Verdict::BadSignature;
  UpdateManifest m;
  if (!Parse(manifest, m)) return Verdict::BadManifest;
  if (m.platform != platform) return Verdict::WrongPlatform;
  UpdateCheck::Version offered;
  // The result needs no test, because Parse accepted this same string with the same function.
  UpdateCheck::ParseStrictVersion(m.version, offered);
  if (!UpdateCheck::IsNewer(offered, thisBuild)) return Verdict::NotNewer;
  UpdateCheck::Version accepted;
  // With 0.5.0 accepted before, an offered 0.4.0 is refused even if this build is 0.3.2. An equal
  // version passes, so the same update can be offered again.
  if (!acceptedBefore.empty() && UpdateCheck::ParseStrictVersion(acceptedBefore, accepted) &&
      UpdateCheck::IsNewer(accepted, offered)) {
    return Verdict::OlderThanAccepted;
  }
  out = m;
  return Verdict::Ok;
}

}  // namespace Glasswing
