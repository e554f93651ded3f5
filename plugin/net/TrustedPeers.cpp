#include "net/TrustedPeers.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/FileReplace.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PeerText.h"
#include "foundation/Uuid.h"
#include "net/StoreFile.h"
#include "net/StoreText.h"

namespace Glasswing {

std::vector<TrustedPeer> ParseTrustedPeers(std::string_view text) {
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

std::string SerializeTrustedPeers(const std::vector<TrustedPeer>& peers) {
  std::string text = "[";
  for (size_t i = 0; i < peers.size(); ++i) {
    const TrustedPeer& peer = peers[i];
    if (i > 0) text += ',';
    text += "{\"id\":\"" + StoreText::Escape(peer.id) + "\",\"name\":\"" +
            StoreText::Escape(peer.name) + "\",\"token\":\"" + StoreText::Escape(peer.token) +
            "\",\"firstPaired\":\"" + StoreText::Escape(peer.firstPaired) + "\"}";
  }
  text += "]\n";
  return text;
}

namespace {

// The tokens are secrets: the file (and a damaged one kept aside) is the user's alone.
constexpr mode_t kTrustedFileMode = 0600;

const OsLog::Handle* Log() {
  static const OsLog::Handle* const handle = LogHandle("trusted");
  return handle;
}

std::mutex& TrustedMutex() {
  static std::mutex mutex;
  return mutex;
}

// An unreadable file is reported once, not on every connection that looks a phone up; a good read
// arms the report again.
std::atomic<bool>& UnreadableReported() {
  static std::atomic<bool> reported{false};
  return reported;
}

// The file as the last read found it.
struct Stored {
  std::vector<TrustedPeer> peers;
  StoreFile::ReadStatus status = StoreFile::ReadStatus::Missing;
  std::string text;   // the bytes read
  bool clean = true;  // writing peers back gives these bytes again: nothing would be lost
};

Stored ReadStoredUnsafe(HostInfo::HostApp host) {
  const std::filesystem::path path = TrustedPeersPath(host);
  StoreFile::ReadResult read = StoreFile::ReadFile(path);
  Stored stored;
  stored.status = read.status;
  if (read.status == StoreFile::ReadStatus::Unreadable) {
    if (!UnreadableReported().exchange(true)) {
      GW_LOG_ERROR(Log(),
                   "read: %{public}s exists but cannot be read (%{public}s) — its phones are not "
                   "recognised, and it is not replaced, until it can be read",
                   path.c_str(), std::strerror(read.error));
    }
    return stored;
  }
  UnreadableReported().store(false);
  if (read.status != StoreFile::ReadStatus::Ok) return stored;
  stored.peers = ParseTrustedPeers(read.text);
  stored.clean = SerializeTrustedPeers(stored.peers) == read.text;
  stored.text = std::move(read.text);
  return stored;
}

// Writes peers over the file that before describes. A file that could not be read is never
// replaced (it may hold phones this process cannot see); one that did not read cleanly is first
// kept aside as "<name>.damaged", so that nothing it held is lost with the rewrite.
bool WritePeersUnsafe(const std::vector<TrustedPeer>& peers, const Stored& before,
                      HostInfo::HostApp host) {
  const std::filesystem::path path = TrustedPeersPath(host);
  if (before.status == StoreFile::ReadStatus::Unreadable) {
    GW_LOG_ERROR(Log(), "write: %{public}s could not be read — not replaced", path.c_str());
    return false;
  }
  Paths::EnsureAppSupportDir();  // a failure shows as the open failure below
  if (!before.clean) {
    std::filesystem::path aside = path;
    aside += ".damaged";
    if (!FileReplace::Write(aside, before.text, kTrustedFileMode)) {
      GW_LOG_ERROR(Log(), "write: could not keep the damaged %{public}s aside — not replaced",
                   path.c_str());
      return false;
    }
    GW_LOG_DEFAULT(Log(),
                   "%{public}s did not read cleanly: kept as %{public}s; the %zu phones read "
                   "from it stay",
                   path.c_str(), aside.c_str(), before.peers.size());
  }
  return StoreFile::Write(path, SerializeTrustedPeers(peers), kTrustedFileMode, Log(), "write: ");
}

}  // namespace

std::filesystem::path TrustedPeersPath(HostInfo::HostApp host) {
  return Paths::AppSupportDir() / HostInfo::TrustedFileLeaf(host);
}

std::vector<TrustedPeer> LoadTrustedPeers(HostInfo::HostApp host) {
  std::lock_guard<std::mutex> lock(TrustedMutex());
  return ReadStoredUnsafe(host).peers;
}

std::optional<TrustedPeer> FindTrustedPeer(const std::string& id, HostInfo::HostApp host) {
  if (id.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(TrustedMutex());
  for (TrustedPeer& peer : ReadStoredUnsafe(host).peers) {
    if (peer.id == id) return std::move(peer);
  }
  return std::nullopt;
}

bool UpsertTrustedPeer(const TrustedPeer& peer, HostInfo::HostApp host) {
  if (peer.id.empty() || peer.token.empty()) return false;
  std::lock_guard<std::mutex> lock(TrustedMutex());
  const Stored stored = ReadStoredUnsafe(host);
  std::vector<TrustedPeer> peers = stored.peers;
  bool updated = false;
  for (TrustedPeer& existing : peers) {
    if (existing.id == peer.id) {
      existing = peer;
      updated = true;
      break;
    }
  }
  if (!updated) peers.push_back(peer);
  if (!WritePeersUnsafe(peers, stored, host)) return false;
  GW_LOG_INFO(Log(), "%{public}s peer id=%{public}s name=%{public}s", updated ? "updated" : "added",
              PeerText(peer.id).c_str(), PeerText(peer.name).c_str());
  return true;
}

void RemoveTrustedPeer(const std::string& id, HostInfo::HostApp host) {
  if (id.empty()) return;
  std::lock_guard<std::mutex> lock(TrustedMutex());
  const Stored stored = ReadStoredUnsafe(host);
  std::vector<TrustedPeer> peers = stored.peers;
  const size_t removed = std::erase_if(peers, [&](const TrustedPeer& p) { return p.id == id; });
  if (removed == 0) return;
  WritePeersUnsafe(peers, stored, host);
  GW_LOG_INFO(Log(), "removed peer id=%{public}s", PeerText(id).c_str());
}

std::string GenerateSessionToken() { return Uuid::RandomHex(32); }

std::string GeneratePairingCode() { return Uuid::Random6DigitCode(); }

}  // namespace Glasswing
