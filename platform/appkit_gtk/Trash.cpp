/*
 * Moves a file or folder into a trash folder in steps whose order matters: claim a free name by
 * creating its info file, check that the name is free among the files too, write the info, and
 * only then rename the item. A failed write or move removes the info file again, which frees the
 * name. MoveToTrash takes the data home from its caller and keeps nothing in memory between calls;
 * DataHome works out that folder from the environment or the home folder.
 */
#include "appkit_gtk/Trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace AppKitGtk {
namespace {

// Percent-encodes a path as the trash info's Path key wants it (a URI path).
std::string EncodePath(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: shifting a negative char would index outside kHex. A space (0x20)
  // becomes %20, and é in UTF-8 (C3 A9) becomes %C3%A9.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a local struct, whereas localtime would share one buffer between threads.
  localtime_r(&now, &local);
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace

std::filesystem::path TrashFolder(const std::filesystem::path& dataHome) {
  return dataHome / "Trash";
}

std::filesystem::path DataHome(const std::filesystem::path& home) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  return home / ".local" / "share";
}

std::optional<std::filesystem::path> MoveToTrash(const std::filesystem::path& item,
                                                 const std::filesystem::path& dataHome,
                                                 std::string& error) {
  std::error_code code;
  const std::filesystem::path absolute = std::filesystem::absolute(item, code);
  // symlink_status looks at the link itself, so a symlink whose target is gone can still be moved.
  if (code || !std::filesystem::exists(std::filesystem::symlink_status(absolute, code))) {
    error = "no such item";
    return std::nullopt;
  }
  const std::filesystem::path trash = TrashFolder(dataHome);
  std::filesystem::create_directories(trash / "files", code);
  std::filesystem::create_directories(trash / "info", code);
  if (code) {
    error = code.message();
    return std::nullopt;
  }
  const std::string base = absolute.filename().string();
  // After 9999 taken names the search gives up with an error.
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::filesystem::path info = trash / "info" / (name + ".trashinfo");
    const std::filesystem::path target = trash / "files" / name;
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = std::strerror(errno);
      return std::nullopt;
    }
    if (std::filesystem::exists(std::filesystem::symlink_status(target, code))) {
      ::close(fd);  // a file without its info: leave both and take the next name
      continue;
    }
    const std::string text = "[Trash Info]\nPath=" + EncodePath(absolute.string()) +
                             "\nDeletionDate=" + LocalTime() + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written && ::rename(absolute.c_str(), target.c_str()) == 0) return target;
    // rename cannot cross file systems and fails with EXDEV, so only that error leads to a copy.
    // Symlinks inside are copied as links, not followed.
    if (written && errno == EXDEV) {
      std::filesystem::copy(
          absolute, target,
          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
          code);
      if (!code) {
        std::filesystem::remove_all(absolute, code);
        if (!code) return target;
      }
      std::filesystem::remove_all(target, code);
      error = "could not copy it to the Trash";
    } else {
      error = written ? std::strerror(errno) : "could not write the trash info";
    }
    std::filesystem::remove(info, code);
    return std::nullopt;
  }
  error = "no free name in the Trash";
  return std::nullopt;
}

}  // namespace AppKitGtk
