// Removal confined to one folder: entries are opened relative to their parent folder's descriptor
// and never through a symbolic link, so a link inside the tree (or one swapped in while the
// removal runs) is removed itself and never followed out of the folder.
#pragma once

#include <filesystem>
#include <string>

namespace Glasswing {

// Removes the entry name of folder and, for a folder, everything below it. Folders inside are
// opened up (owner rwx) on the way, so a read-only tree goes too. name must be one path
// component (no '/', not "." or ".."). True when nothing is left; false when folder cannot be
// opened (or is itself a symbolic link) or something could not be removed.
bool RemoveEntryWithin(const std::filesystem::path& folder, const std::string& name);

// RemoveEntryWithin(path's parent, path's last component).
bool RemoveTreeAt(const std::filesystem::path& path);

}  // namespace Glasswing
