/*
 * Deletes one named entry of a folder, depth first: the folder is opened once, and a recursive
 * step removes the children through their parent's descriptor before the emptied folder itself.
 */
#include "update/SafeRemove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Glasswing {
namespace {

// Nesting below which a tree is not followed further (bounds the descriptors in use).
constexpr int kMaxDepth = 64;

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool RemoveAt(int parent, const std::string& name, int depth) {
  struct stat info {};
  // An entry that has already gone counts as removed.
  if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
  if (depth >= kMaxDepth) return false;
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  fchmod(fd, S_IRWXU);  // errors ignored: removal below then fails and says so
  // On success dir owns fd, and closedir closes it.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  // Names are collected first, since deleting while readdir runs may make it skip or repeat
  // entries.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  bool ok = true;
  // RemoveAt stands left of &&, so the remaining children are still tried after one fails.
  for (const std::string& child : names) ok = RemoveAt(dirfd(dir), child, depth + 1) && ok;
  closedir(dir);
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

bool RemoveEntryWithin(const std::filesystem::path& folder, const std::string& name) {
  if (!ValidName(name)) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = RemoveAt(fd, name, 0);
  close(fd);
  return ok;
}

bool RemoveTreeAt(const std::filesystem::path& path) {
  // A path ending in '/' has an empty filename, which ValidName refuses.
  return RemoveEntryWithin(path.parent_path(), path.filename().string());
}

}  // namespace Glasswing
