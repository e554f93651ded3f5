#include "net/InstallIdentity.h"

#include <mutex>
#include <optional>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"
#include "net/StoreFile.h"
#include "net/StoreText.h"

namespace Glasswing {
namespace {

// Not a secret: readable like any preference file (the folder itself is private to the user).
constexpr mode_t kIdentityFileMode = 0644;

const OsLog::Handle* Log() {
  static const OsLog::Handle* const handle = LogHandle("installid");
  return handle;
}

std::mutex& IdentityMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Stored {
  InstallIdentity identity;
  bool discoverable = true;
};

Stored ReadStoredUnsafe() {
  Stored stored;
  const std::optional<std::string> text = StoreFile::Read(InstallIdentityPath());
  if (!text) return stored;
  stored.identity.id = StoreText::ReadValue(*text, "id");
  stored.identity.name = StoreText::ReadValue(*text, "name");
  stored.discoverable = StoreText::ReadValue(*text, "discoverable") != "false";
  return stored;
}

void WriteStoredUnsafe(const Stored& stored) {
  Paths::EnsureAppSupportDir();  // a failure shows as the open failure below
  const std::string line = "{\"id\":\"" + StoreText::Escape(stored.identity.id) + "\",\"name\":\"" +
                           StoreText::Escape(stored.identity.name) + "\",\"discoverable\":\"" +
                           (stored.discoverable ? "true" : "false") + "\"}\n";
  StoreFile::Write(InstallIdentityPath(), line, kIdentityFileMode, Log(), "write identity: ");
}

// A fresh identity for stored; false when the random source failed (nothing is then written:
// an empty id would only be replaced again on the next read).
bool NewIdentityUnsafe(Stored& stored) {
  stored.identity.id = Uuid::NewV4Lowercase();
  stored.identity.name = Paths::HostName();
  if (stored.identity.id.empty()) {
    GW_LOG_ERROR(Log(), "install identity: no random id (random source failed)");
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path InstallIdentityPath() {
  return Paths::AppSupportDir() / kInstallIdentityFile;
}

InstallIdentity LoadOrCreateInstallIdentity() {
  std::lock_guard<std::mutex> lock(IdentityMutex());
  Stored stored = ReadStoredUnsafe();
  if (!stored.identity.id.empty()) {
    if (stored.identity.name.empty()) {
      stored.identity.name = Paths::HostName();
      WriteStoredUnsafe(stored);
    }
    return stored.identity;
  }
  if (!NewIdentityUnsafe(stored)) return stored.identity;
  WriteStoredUnsafe(stored);
  GW_LOG_INFO(Log(), "install identity created id=%{public}s name=%{public}s",
              stored.identity.id.c_str(), stored.identity.name.c_str());
  return stored.identity;
}

void UpdateInstallName(const std::string& name) {
  std::lock_guard<std::mutex> lock(IdentityMutex());
  Stored stored = ReadStoredUnsafe();
  if (stored.identity.id.empty()) return;
  stored.identity.name = name;
  WriteStoredUnsafe(stored);
}

bool LoadDiscoverable() {
  std::lock_guard<std::mutex> lock(IdentityMutex());
  return ReadStoredUnsafe().discoverable;
}

void SaveDiscoverable(bool on) {
  std::lock_guard<std::mutex> lock(IdentityMutex());
  Stored stored = ReadStoredUnsafe();
  stored.discoverable = on;
  // Written even when no id could be made: the switch is the user's choice and survives until the
  // next LoadOrCreateInstallIdentity fills the id in.
  if (stored.identity.id.empty()) NewIdentityUnsafe(stored);
  WriteStoredUnsafe(stored);
  GW_LOG_INFO(Log(), "discoverable=%{public}s", on ? "true" : "false");
}

}  // namespace Glasswing
