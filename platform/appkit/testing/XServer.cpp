/*
 * Runs Xvfb as a child process and turns an xwd dump of its root window into RGBA pixels. The
 * constructor calls Start until a server writes its display number into a pipe; the destructor
 * ends and reaps that child, so pid_ is above zero just while there is a child to reap.
 * TakeScreenshot runs xwd through RunProgram and hands the file to ReadXwd, which checks the
 * header and the file's length before it touches a pixel.
 */
#include "appkit/testing/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

namespace AppKit::Testing {
namespace {

// Runs a program with arguments and waits for it; its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& args) {
  // Everything the child needs is made before the fork: it only calls async-signal-safe functions.
  std::vector<char*> argv;
  // execvp wants char* without const but does not write to the strings. The pointers borrow from
  // args, which outlives the call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    // execvp returns only when it failed. _exit then leaves without running the parent's exit
    // handlers or flushing its copied stdio buffers, and 127 is the shell's status for a command
    // not found.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and counts as -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each byte is widened before its shift: 0x80 shifted left by 24 as a plain int would not fit. The
// bytes 00 00 01 02 give 258.
uint32_t Big32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Counts the zero bits below the mask's lowest set bit: 0x00FF00 gives 8. An empty mask gives 0;
// without that test the loop would not end.
int Shift(uint32_t mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

XServer::XServer(int width, int height, const std::filesystem::path& log) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Stops at the first start that works. After three failures error_ holds the reason of the last
  // one.
  for (int attempt = 0; attempt < 3 && !Start(screen, log); ++attempt) {
  }
}

bool XServer::Start(const std::string& screen, const std::filesystem::path& log) {
  int fds[2];
  // Close-on-exec keeps both ends out of programs started elsewhere in the process; the child
  // below clears the flag on its own copy of the write end alone.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  const std::string reportFd = std::to_string(fds[1]);
  const std::string logPath = log.empty() ? std::string("/dev/null") : log.string();
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid_ == 0) {
    // The write end stays open across exec for the server to report on.
    fcntl(fds[1], F_SETFD, 0);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    const int errors = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", reportFd.c_str(), "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, a server that dies leaves no writer, so read returns 0 at once
  // instead of the loop waiting out the deadline.
  close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The number may come in pieces, "1" and then "07\n", so only the newline proves it complete.
  // The deadline is fixed before the loop, so pieces do not lengthen the wait.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.empty() || number.find('\n') == std::string::npos) {
    // Ended, or silent for ten seconds: this server is no use either way.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The child is reaped and its number may be used again, so the destructor must not signal it.
    pid_ = -1;
    error_ = "Xvfb did not report a display (is it installed?)";
    return false;
  }
  number.erase(number.find('\n'));
  display_ = ":" + number;
  error_.clear();
  return true;
}

XServer::~XServer() {
  // kill with -1 would signal every process it may reach, and with 0 the whole process group.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<Screenshot> TakeScreenshot(const std::string& display,
                                         const std::filesystem::path& file) {
  if (RunProgram({"xwd", "-root", "-silent", "-display", display, "-out", file.string()}) != 0) {
    return std::nullopt;
  }
  return ReadXwd(file);
}

std::optional<Screenshot> ReadXwd(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), {}};
  // 25 fields of 4 bytes.
  if (data.size() < 100) return std::nullopt;
  // The header: 25 big-endian 32-bit fields.
  uint32_t h[25];
  for (int i = 0; i < 25; ++i) h[i] = Big32(data.data() + 4 * i);
  const uint32_t headerSize = h[0], version = h[1], format = h[2], width = h[4], height = h[5];
  const uint32_t byteOrder = h[7], bitsPerPixel = h[11], bytesPerLine = h[12];  // per row
  const uint32_t visualClass = h[13], redMask = h[14], greenMask = h[15], blueMask = h[16];
  const uint32_t colours = h[19];
  constexpr uint32_t kZPixmap = 2, kTrueColor = 4, kDirectColor = 5;
  if (version != 7 || format != kZPixmap ||
      (visualClass != kTrueColor && visualClass != kDirectColor) ||
      (bitsPerPixel != 24 && bitsPerPixel != 32) || bytesPerLine < width * (bitsPerPixel / 8)) {
    return std::nullopt;
  }
  // The pixels follow the header and the colour map: a header of 107 bytes and 256 colours put
  // them at 107 + 3072 = 3179.
  const size_t start = size_t(headerSize) + size_t(colours) * 12;
  if (data.size() < start + size_t(bytesPerLine) * height) return std::nullopt;
  // A direct-colour visual looks each channel up in the colour map: 12-byte entries of a pixel
  // value and 16-bit red, green and blue (big-endian).
  const auto mapped = [&](uint32_t index, int channel) -> uint8_t {
    if (visualClass != kDirectColor || index >= colours) return static_cast<uint8_t>(index);
    const unsigned char* entry = data.data() + headerSize + size_t(index) * 12 + 4 + 2 * channel;
    return entry[0];  // the high byte of the 16-bit value
  };
  Screenshot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.pixels.resize(size_t(width) * height);
  const size_t step = bitsPerPixel / 8;
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = data.data() + start + size_t(y) * bytesPerLine;
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + size_t(x) * step;
      // Puts the pixel together in the file's byte order: the bytes 10 20 30 (hex) become 0x302010
      // with the low byte first and 0x102030 otherwise.
      uint32_t v = 0;
      for (size_t b = 0; b < step; ++b) {
        v |= uint32_t(p[b]) << (8 * (byteOrder == 0 ? b : step - 1 - b));  // 0: LSB first
      }
      // Each channel is cut out by its mask and moved down to bit 0: with the red mask 0xFF0000,
      // 0x336699 gives 0x33. Alpha is set to opaque, as the file's picture has none.
      shot.pixels[size_t(y) * width + x] = {mapped((v & redMask) >> Shift(redMask), 0),
                                            mapped((v & greenMask) >> Shift(greenMask), 1),
                                            mapped((v & blueMask) >> Shift(blueMask), 2), 255};
    }
  }
  return shot;
}

}  // namespace AppKit::Testing
