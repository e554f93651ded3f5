// Builds signed installer images for the updater's tests: an installer bundle whose program
// writes its arguments to a marker file, packed into a squashfs image (mksquashfs) that carries
// a signature record and a notarisation.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "codesign/CodeSignature.h"
#include "foundation/tests/FileText.h"
#include "update/UpdateLauncher.h"

namespace Glasswing::Testing {

struct TestKey {
  Ed25519::Seed seed{};
  Ed25519::PublicKey publicKey{};
  TestKey() {
    Ed25519::Generate(seed);
    Ed25519::PublicKeyOf(seed, publicKey);
  }
};

inline void WriteText(const std::filesystem::path& path, const std::string& text,
                      std::filesystem::perms perms = std::filesystem::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, perms);
}

// root/"Install Tidescope.app", signed for team by signer. Returns root.
inline std::filesystem::path MakeInstallerFolder(const std::filesystem::path& root,
                                                 const std::filesystem::path& marker,
                                                 const std::string& team, const TestKey& signer) {
  namespace fs = std::filesystem;
  const fs::path app = root / UpdateLauncher::kInstallerBundle;
  fs::create_directories(app / "Contents" / "MacOS");
  WriteText(app / "Contents" / "MacOS" / "Setup",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + ".tmp' && mv '" +
                marker.string() + ".tmp' '" + marker.string() + "'\n",
            fs::perms(0755));
  WriteText(app / "Contents" / "Info.plist", "CFBundleIdentifier com.glasswing.setup\n");
  std::string error;
  CodeSign::SignBundle(app, team, "com.glasswing.setup", signer.seed, error);
  return root;
}

// The bytes of a signed, notarised image of the folder (built at image, then read back).
inline std::string MakeInstallerImage(const std::filesystem::path& folder,
                                      const std::filesystem::path& image, const std::string& team,
                                      const TestKey& signer, const TestKey& notary) {
  std::filesystem::remove(image);
  const std::string command = "mksquashfs '" + folder.string() + "' '" + image.string() +
                              "' -noappend -no-xattrs -no-progress >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::string error;
  if (!CodeSign::SignFile(image, team, "com.glasswing.image", signer.seed, error) ||
      !CodeSign::Notarize(image, notary.seed, error)) {
    return {};
  }
  return ReadFile(image);
}

}  // namespace Glasswing::Testing
