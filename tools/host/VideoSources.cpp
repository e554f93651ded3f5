/*
 * Provides the two picture sources behind IVideoSource's factories. The test pattern source passes
 * each frame on to a TestPattern. The raw file source works from a file descriptor and a frame
 * count that CreateRawFile has checked beforehand, and reads each requested frame straight from
 * its offset, so frames can be asked for in any order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "host/IVideoSource.h"
#include "host/TestPattern.h"

namespace Glasswing {
namespace StandInHost {
namespace {

class TestPatternSource final : public IVideoSource {
 public:
  TestPatternSource(int32_t width, int32_t height, TimecodeFormat format, int64_t startFrame)
      : pattern_(width, height, format, startFrame), width_(width), height_(height) {}

  bool Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) override {
    pattern_.Render(frame, bgra, rowBytes);
    return true;
  }

  std::string Describe() const override {
    return "test pattern " + std::to_string(width_) + "x" + std::to_string(height_);
  }

 private:
  TestPattern pattern_;
  int32_t width_;
  int32_t height_;
};

class RawFileSource final : public IVideoSource {
 public:
  // Takes over fd and closes it in the destructor. frames must be at least 1, because Render
  // divides by it.
  RawFileSource(int fd, std::string path, int32_t width, int32_t height, int64_t frames)
      : fd_(fd),
        path_(std::move(path)),
        width_(width),
        height_(height),
        frames_(frames),
        row_(static_cast<size_t>(width) * 4) {}
  ~RawFileSource() override { close(fd_); }

  bool Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) override {
    if (frame < 0 || rowBytes < 4 * width_) return false;
    const off_t frameBytes = static_cast<off_t>(row_) * height_;
    // The file loops: with 10 frames, frame 23 is read from frame 3. The offsets are computed in
    // off_t rather than int.
    const off_t base = static_cast<off_t>(frame % frames_) * frameBytes;
    for (int32_t y = 0; y < height_; ++y) {
      // Rows are packed in the file but may be padded in the target, so each is read on its own
      // and the padding stays untouched.
      uint8_t* line = bgra + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
      size_t done = 0;
      // pread may return fewer bytes than asked for, so the row is continued from done until it is
      // full.
      while (done < row_) {
        const ssize_t n = pread(
            fd_, line + done, row_ - done,
            base + static_cast<off_t>(y) * static_cast<off_t>(row_) + static_cast<off_t>(done));
        // A signal interrupted the read before it got any data: try the same range again.
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file, which can happen here if the file was shortened after
        // its frames were counted.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
    }
    return true;
  }

  std::string Describe() const override {
    return "raw BGRA file " + path_ + " (" + std::to_string(frames_) + " frames of " +
           std::to_string(width_) + "x" + std::to_string(height_) + ")";
  }

 private:
  int fd_;
  std::string path_;
  int32_t width_;
  int32_t height_;
  int64_t frames_;
  // Bytes of picture in one row, 4 x width: 7680 for a width of 1920.
  size_t row_;
};

}  // namespace

std::unique_ptr<IVideoSource> IVideoSource::CreateTestPattern(int32_t width, int32_t height,
                                                              TimecodeFormat format,
                                                              int64_t startFrame) {
  return std::make_unique<TestPatternSource>(width, height, format, startFrame);
}

std::unique_ptr<IVideoSource> IVideoSource::CreateRawFile(const std::string& path, int32_t width,
                                                          int32_t height, std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "raw video needs a positive frame size";
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // The frame count comes from st_size and Render reads by offset; a pipe or a terminal offers
  // neither.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    close(fd);
    return nullptr;
  }
  const int64_t frameBytes = static_cast<int64_t>(width) * height * 4;
  // A partial frame at the end is not counted: at 1920x1080 a frame is 8294400 bytes, so a file of
  // 20000000 bytes has 2 frames.
  const int64_t frames = static_cast<int64_t>(info.st_size) / frameBytes;
  if (frames < 1) {
    error = path + " holds less than one " + std::to_string(width) + "x" + std::to_string(height) +
            " BGRA frame";
    close(fd);
    return nullptr;
  }
  // From here the source owns fd; the failure paths above had to close it themselves.
  return std::make_unique<RawFileSource>(fd, path, width, height, frames);
}

}  // namespace StandInHost
}  // namespace Glasswing
