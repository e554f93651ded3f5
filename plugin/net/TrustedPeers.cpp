#include "net/TrustedPeers.h"

#include <mutex>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PeerText.h"
#include "foundation/Uuid.h"
#include "net/StoreFile.h"
#include "net/StoreText.h"

namespace Glasswing {
namespace {

// The tokens are secrets: the file is the user's alone.
constexpr mode_t kTrustedFileMode = 0600;

const OsLog::Handle* Log() {
  static const OsLog::Handle* const handle = LogHandle("trusted");
  return handle;
}

std::mutex& TrustedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<TrustedPeer> ParsePeers(std::string_view text) {
  std::vector<TrustedPeer> peers;
  size_t position = 0;
  for (;;) {
    const size_t open = text.find('{', position);
    if (open == std::string_view::npos) break;
    const size_t close = StoreText::FindObjectEnd(text, open);
    if (close == std::string_view::npos) break;  // cut off: keep what came before
    const std::string_view object = text.substr(open, close - open + 1);
    TrustedPeer peer{StoreText::ReadValue(object, "id"), StoreText::ReadValue(object, "name"),
                     StoreText::ReadValue(object, "token"),
                     StoreText::ReadValue(object, "firstPaired")};
    if (!peer.id.empty() && !peer.token.empty()) peers.push_back(std::move(peer));
    position = close + 1;
  }
  return peers;
}

std::vector<TrustedPeer> ReadPeersUnsafe(HostInfo::HostApp host) {
  const std::optional<std::string> text = StoreFile::Read(TrustedPeersPath(host));
  if (!text) return {};
  return ParsePeers(*text);
}

bool WritePeersUnsafe(const std::vector<TrustedPeer>& peers, HostInfo::HostApp host) {
  Paths::EnsureAppSupportDir();  // a failure shows as the open failure below
  std::string text = "[";
  for (size_t i = 0; i < peers.size(); ++i) {
    const TrustedPeer& peer = peers[i];
    if (i > 0) text += ',';
    text += "{\"id\":\"" + StoreText::Escape(peer.id) + "\",\"name\":\"" +
            StoreText::Escape(peer.name) + "\",\"token\":\"" + StoreText::Escape(peer.token) +
            "\",\"firstPaired\":\"" + StoreText::Escape(peer.firstPaired) + "\"}";
  }
  text += "]\n";
  return StoreFile::Write(TrustedPeersPath(host), text, kTrustedFileMode, Log(), "write: ");
}

}  // namespace

std::filesystem::path TrustedPeersPath(HostInfo::HostApp host) {
  return Paths::AppSupportDir() / HostInfo::TrustedFileLeaf(host);
}

std::vector<TrustedPeer> LoadTrustedPeers(HostInfo::HostApp host) {
  std::lock_guard<std::mutex> lock(TrustedMutex());
  return ReadPeersUnsafe(host);
}

std::optional<TrustedPeer> FindTrustedPeer(const std::string& id, HostInfo::HostApp host) {
  if (id.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(TrustedMutex());
  for (TrustedPeer& peer : ReadPeersUnsafe(host)) {
    if (peer.id == id) return std::move(peer);
  }
  return std::nullopt;
}

void UpsertTrustedPeer(const TrustedPeer& peer, HostInfo::HostApp host) {
  if (peer.id.empty() || peer.token.empty()) return;
  std::lock_guard<std::mutex> lock(TrustedMutex());
  std::vector<TrustedPeer> peers = ReadPeersUnsafe(host);
  bool updated = false;
  for (TrustedPeer& existing : peers) {
    if (existing.id == peer.id) {
      existing = peer;
      updated = true;
      break;
    }
  }
  if (!updated) peers.push_back(peer);
  if (WritePeersUnsafe(peers, host)) {
    GW_LOG_INFO(Log(), "%{public}s peer id=%{public}s name=%{public}s",
                updated ? "updated" : "added", PeerText(peer.id).c_str(),
                PeerText(peer.name).c_str());
  }
}

void RemoveTrustedPeer(const std::string& id, HostInfo::HostApp host) {
  if (id.empty()) return;
  std::lock_guard<std::mutex> lock(TrustedMutex());
  std::vector<TrustedPeer> peers = ReadPeersUnsafe(host);
  const size_t removed = std::erase_if(peers, [&](const TrustedPeer& p) { return p.id == id; });
  if (removed == 0) return;
  WritePeersUnsafe(peers, host);
  GW_LOG_INFO(Log(), "removed peer id=%{public}s", PeerText(id).c_str());
}

std::string GenerateSessionToken() { return Uuid::RandomHex(32); }

std::string GeneratePairingCode() { return Uuid::Random6DigitCode(); }

}  // namespace Glasswing
