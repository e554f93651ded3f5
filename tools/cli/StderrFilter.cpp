/*
 * The constructor swaps descriptor 2 for an unnamed temporary file; the destructor swaps it back,
 * reads the file from its start and writes out the lines that match no dropped line. When the swap
 * fails, saved_ stays -1, output goes straight through and the destructor does nothing.
 */
#include "cli/StderrFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Glasswing::Cli {
namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write may take fewer bytes than it is given, so each round goes on where the last one
    // stopped.
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

StderrFilter::StderrFilter(std::vector<std::string> droppedLines)
    : dropped_(std::move(droppedLines)) {
  std::fflush(stderr);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // An unnamed file: nothing is left behind, whatever happens to this process.
  capture_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (capture_ < 0) return;
  // The copy gets number 3 or higher, so it cannot land on a standard descriptor that happens to
  // be closed.
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || ::dup2(capture_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    ::close(capture_);
    capture_ = -1;
  }
}

StderrFilter::~StderrFilter() {
  if (saved_ < 0) return;
  // Flushed while descriptor 2 still leads to the capture, so that buffered text is filtered too.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);

  std::string text;
  char buffer[4096];
  ::lseek(capture_, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(capture_, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(capture_);

  std::string kept;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    // Compared without its newline but kept with it; a last line that has none gets none added.
    const std::string line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    if (std::find(dropped_.begin(), dropped_.end(), line) == dropped_.end())
      kept.append(text, at, next - at);
    at = next;
  }
  WriteAll(STDERR_FILENO, kept.data(), kept.size());
}

}  // namespace Glasswing::Cli
