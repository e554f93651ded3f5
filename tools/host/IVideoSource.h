// Where the stand-in host's pictures come from: the generated test sequence, or a raw video file
// of 8-bit BGRA frames (width x height x 4 bytes each, back to back, no header). Render is called
// on the host's push thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Timecode.h"

namespace Glasswing {
namespace StandInHost {

class IVideoSource {
 public:
  virtual ~IVideoSource() = default;

  // Frame n of the sequence into rows of rowBytes (>= 4 x width). False when it cannot be had
  // (a read error); the frame is then left as it was.
  virtual bool Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) = 0;
  virtual std::string Describe() const = 0;

  static std::unique_ptr<IVideoSource> CreateTestPattern(int32_t width, int32_t height,
                                                         TimecodeFormat format, int64_t startFrame);
  // Frame n is the file's frame n modulo its frame count (the file loops). Null with error set
  // when the file cannot be opened or holds less than one frame.
  static std::unique_ptr<IVideoSource> CreateRawFile(const std::string& path, int32_t width,
                                                     int32_t height, std::string& error);
};

}  // namespace StandInHost
}  // namespace Glasswing
