// This computer's identity, shared by every host that loads the plug-in: a random install id that
// phones remember, a display name the user may change, and the switch that says whether the
// computer advertises itself. One line in "install.json" in the application-support folder:
//
//   {"id":"ID","name":"NAME","discoverable":"true"}
//
// Every function takes the process-wide identity mutex for its whole run and reads the file
// afresh; between processes the file is replaced atomically (see StoreFile.h). Failures show only
// in the "installid" log; the file keeps its last complete content. Callable from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace Glasswing {

struct InstallIdentity {
  std::string id;    // lower-case version-4 UUID when created here; valid when not empty
  std::string name;  // UTF-8 display name
};

inline constexpr const char* kInstallIdentityFile = "install.json";

// Application support folder / "install.json".
std::filesystem::path InstallIdentityPath();

// The stored identity. A valid one with an empty name gets the host name (written back); a missing
// or invalid one is replaced by a new id with the host name (written, and logged once). Returns the
// identity also when the write failed; its id is empty only when the random source failed.
InstallIdentity LoadOrCreateInstallIdentity();

// Replaces the stored name (an empty one included) when the file holds a valid identity; does
// nothing otherwise.
void UpdateInstallName(const std::string& name);

// False only when the stored value is exactly "false"; no file, no key or any other value is true.
bool LoadDiscoverable();

// Stores the switch, creating an identity first when there is none, and logs the new value.
void SaveDiscoverable(bool on);

}  // namespace Glasswing
