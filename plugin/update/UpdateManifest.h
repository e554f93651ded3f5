// UpdateManifest: the signed description of one installer file, and the decision whether an
// offered update may be used.
//
// The manifest is a JSON object of at most 4,096 bytes; its signature is a detached Ed25519
// signature of the manifest's exact bytes, sent as 128 hex digits and an optional line end. The
// keys that may sign manifests are the build setting GW_UPDATE_KEYS, empty by default: a build
// without configured keys accepts no manifest. Pure functions, no logging; a rejected manifest
// leaves the output untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "update/UpdateCheck.h"

namespace Glasswing {

struct UpdateManifest {
  std::string platform;  // "mac" or "win"
  std::string version;   // strict X.Y.Z
  std::string path;      // "/downloads/" + file
  std::string file;
  uint64_t size = 0;  // 1 to kMaxSize bytes
  std::array<uint8_t, 32> sha256{};

  static constexpr size_t kMaxManifestBytes = 4096;
  static constexpr size_t kMaxSignatureBytes = 256;
  static constexpr uint64_t kMaxSize = 64ull << 20;

  // A table of 32-byte Ed25519 public keys.
  struct Keys {
    const std::array<uint8_t, 32>* keys = nullptr;
    size_t count = 0;
  };

  enum class Verdict {
    Ok = 0,
    BadSignature = 1,
    BadManifest = 2,
    WrongPlatform = 3,
    NotNewer = 4,
    OlderThanAccepted = 5,
  };

  // In order: size limits, signature, document, platform, newer than this build, not older than
  // the highest version accepted before (ignored when empty or not a strict version). out is
  // written only for Ok.
  static Verdict Check(const std::string& manifest, const std::string& signature,
                       const std::string& platform, const UpdateCheck::Version& thisBuild,
                       const std::string& acceptedBefore, const Keys& keys, UpdateManifest& out);
  static bool Parse(const std::string& text, UpdateManifest& out);
  // 128 hex digits after dropping one trailing "\n" and then one trailing "\r".
  static bool ParseSignature(const std::string& text, uint8_t signature[64]);
  // Ed25519 verification against each key in table order.
  static bool SignedByAny(const std::string& message, const uint8_t signature[64],
                          const Keys& keys);
  // 1 to 96 of [A-Za-z0-9._-], not starting with '.' or '-', no "..", ending ".dmg" for "mac"
  // and ".exe" for "win"; any other platform gives false.
  static bool ValidFileName(const std::string& name, const std::string& platform);
  static const char* VerdictName(Verdict verdict);
};

// The keys of this build (GW_UPDATE_KEYS; weak or malformed keys are left out). Empty unless
// configured.
UpdateManifest::Keys TrustedUpdateKeys();

}  // namespace Glasswing
