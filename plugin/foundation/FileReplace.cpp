#include "foundation/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace Glasswing {
namespace FileReplace {
namespace {

// Draws names only; the exclusive open, not the randomness, is what keeps a temporary private.
std::mt19937_64& NameSource() {
  thread_local std::mt19937_64 source([] {
    uint64_t seed = static_cast<uint64_t>(getpid()) << 32;
    seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= std::hash<std::thread::id>{}(std::this_thread::get_id());
    try {
      std::random_device device;
      seed ^= (static_cast<uint64_t>(device()) << 32) | device();
    } catch (...) {
      // No device: the clock, the process and the thread still make names unlikely to meet.
    }
    return seed;
  }());
  return source;
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string suffix(8, '0');
  for (char& c : suffix) c = kAlphabet[pick(NameSource())];
  return suffix;
}

bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string TempPrefix(const std::filesystem::path& file) {
  return file.filename().string() + ".tmp-";
}

Result Write(const std::filesystem::path& file, std::string_view text, mode_t mode) {
  Result result;
  const std::filesystem::path folder = file.parent_path();
  const std::string prefix = TempPrefix(file);

  // A name that is taken (by another writer's temporary, or anything planted there) is simply not
  // ours: draw another.
  constexpr int kAttempts = 16;
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    result.temp = folder / (prefix + RandomSuffix());
    fd = ::open(result.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    result.failed = Step::Open;
    result.error = errno;
    return result;
  }
  // The bits before the bytes: open's mode is cut by the umask, fchmod's is not.
  if (::fchmod(fd, mode) != 0) {
    result.failed = Step::Open;
    result.error = errno;
    ::close(fd);
    ::unlink(result.temp.c_str());
    return result;
  }
  const bool written = WriteAll(fd, text);
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    result.failed = Step::Write;
    result.error = !written ? writeError : errno;
    ::unlink(result.temp.c_str());
    return result;
  }
  if (std::rename(result.temp.c_str(), file.c_str()) != 0) {
    result.failed = Step::Rename;
    result.error = errno;
    ::unlink(result.temp.c_str());
    return result;
  }
  return result;
}

}  // namespace FileReplace
}  // namespace Glasswing
