// glasswing-codesign: signing keys, code-signature records and their check.
//
//   glasswing-codesign keygen KEYFILE            new private key (hex, mode 0600, never
//                                                overwritten); prints the public key
//   glasswing-codesign public KEYFILE            prints the public key of a private key
//   glasswing-codesign sign --key KEYFILE --team TEAM --identifier ID PATH
//   glasswing-codesign notarize --key KEYFILE PATH
//   glasswing-codesign check --requirement TEXT [--anchors KEYS] [--notary KEYS] [--flags N] PATH
//
// PATH is a bundle folder (signed in place) or a file (the record is appended). check uses the
// given trust anchors (comma-separated public keys) and without them the build's own, which are
// empty unless configured. Exit status: 0 done, 1 failed (reason on standard error), 2 bad usage.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "codesign/CodeSignature.h"

namespace {

constexpr const char* kUsage =
    "usage: glasswing-codesign keygen KEYFILE | public KEYFILE\n"
    "       glasswing-codesign sign --key KEYFILE --team TEAM --identifier ID PATH\n"
    "       glasswing-codesign notarize --key KEYFILE PATH\n"
    "       glasswing-codesign check --requirement TEXT [--anchors KEYS] [--notary KEYS]\n"
    "                                [--flags N] PATH\n";

std::string Hex(const uint8_t* data, size_t length) {
  std::string out;
  char buffer[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
    out += buffer;
  }
  return out;
}

bool ReadKey(const std::string& file, Ed25519::Seed& seed) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.size() != 64) return false;
  for (size_t i = 0; i < seed.size(); ++i) {
    char* end = nullptr;
    const std::string pair = text.substr(2 * i, 2);
    seed[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
    if (end != pair.c_str() + 2) return false;
  }
  return true;
}

int PrintPublic(const Ed25519::Seed& seed) {
  Ed25519::PublicKey publicKey{};
  if (!Ed25519::PublicKeyOf(seed, publicKey)) return 1;
  std::printf("%s\n", Hex(publicKey.data(), publicKey.size()).c_str());
  return 0;
}

int Keygen(const std::string& file) {
  Ed25519::Seed seed{};
  if (!Ed25519::Generate(seed)) {
    std::fprintf(stderr, "glasswing-codesign: no random key\n");
    return 1;
  }
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const std::string text = Hex(seed.data(), seed.size()) + "\n";
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      close(fd) != 0) {
    std::fprintf(stderr, "glasswing-codesign: cannot create %s: %s\n", file.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return PrintPublic(seed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  if ((command == "keygen" || command == "public") && argc == 3) {
    if (command == "keygen") return Keygen(argv[2]);
    Ed25519::Seed seed{};
    if (!ReadKey(argv[2], seed)) {
      std::fprintf(stderr, "glasswing-codesign: cannot read the key %s\n", argv[2]);
      return 1;
    }
    return PrintPublic(seed);
  }
  std::map<std::string, std::string> options;
  int i = 2;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2)
    options[argv[i]] = argv[i + 1];
  if (i != argc - 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string path = argv[i];
  std::string error;
  if (command == "sign" || command == "notarize") {
    Ed25519::Seed seed{};
    if (!options.count("--key") || !ReadKey(options["--key"], seed)) {
      std::fprintf(stderr, "glasswing-codesign: a readable --key is needed\n");
      return options.count("--key") ? 1 : 2;
    }
    bool ok = false;
    if (command == "notarize") {
      ok = CodeSign::Notarize(path, seed, error);
    } else {
      const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(path));
      ok = folder
               ? CodeSign::SignBundle(path, options["--team"], options["--identifier"], seed, error)
               : CodeSign::SignFile(path, options["--team"], options["--identifier"], seed, error);
    }
    if (!ok) std::fprintf(stderr, "glasswing-codesign: %s\n", error.c_str());
    return ok ? 0 : 1;
  }
  if (command == "check" && options.count("--requirement")) {
    CodeSign::TrustAnchors anchors = CodeSign::BuiltInAnchors();
    if (options.count("--anchors") &&
        !CodeSign::ParseKeyList(options["--anchors"], anchors.signing)) {
      std::fprintf(stderr, "glasswing-codesign: bad --anchors\n");
      return 2;
    }
    if (options.count("--notary") && !CodeSign::ParseKeyList(options["--notary"], anchors.notary)) {
      std::fprintf(stderr, "glasswing-codesign: bad --notary\n");
      return 2;
    }
    const unsigned flags =
        options.count("--flags")
            ? static_cast<unsigned>(std::strtoul(options["--flags"].c_str(), nullptr, 10))
            : 0;
    const int status = CodeSign::Check(path, options["--requirement"], flags, anchors);
    std::printf("%s: %s (%d)\n", path.c_str(), CodeSign::StatusName(status), status);
    return status == CodeSign::kOk ? 0 : 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
