// Stand-in for the file manager's "move to the Trash": the freedesktop.org Trash in the user's
// data folder ("<data home>/Trash", data home being $XDG_DATA_HOME or ~/.local/share). The item
// moves to "files/<name>" (a free name: "<name>.2", "<name>.3", ... when taken) and its
// "info/<name>.trashinfo" records the original path and the time of deletion.
//
// Threads: any. The info file is made first, with O_EXCL, so two callers never take one name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace AppKitGtk {

// The Trash folder for a data home.
std::filesystem::path TrashFolder(const std::filesystem::path& dataHome);

// $XDG_DATA_HOME when it is an absolute path, else home/.local/share.
std::filesystem::path DataHome(const std::filesystem::path& home);

// Moves item into the Trash. Returns the item's new path, or none with a reason in error. Items on
// another file system than the Trash are copied and then removed.
std::optional<std::filesystem::path> MoveToTrash(const std::filesystem::path& item,
                                                 const std::filesystem::path& dataHome,
                                                 std::string& error);

}  // namespace AppKitGtk
