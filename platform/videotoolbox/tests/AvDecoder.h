// Test helper: decodes Annex-B H.264 or HEVC access units with libavcodec, one unit at a time, and
// reports every picture that comes out (size, key flag, a copy of the luma plane).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  bool keyframe = false;
  std::vector<uint8_t> luma;  // width x height, rows packed
};

class AvDecoder {
 public:
  enum class Codec { H264, HEVC };
  explicit AvDecoder(Codec codec);
  ~AvDecoder();
  AvDecoder(const AvDecoder&) = delete;
  AvDecoder& operator=(const AvDecoder&) = delete;

  bool ok() const { return ok_; }
  // False (with error()) when the decoder rejects the unit or flags a corrupt picture.
  bool Decode(const uint8_t* data, size_t size, std::vector<DecodedPicture>* out);
  // Drains what the decoder still holds.
  bool Flush(std::vector<DecodedPicture>* out);
  const std::string& error() const { return error_; }

 private:
  bool Drain(std::vector<DecodedPicture>* out);
  struct State;
  std::unique_ptr<State> state_;
  bool ok_ = false;
  std::string error_;
};

// Peak signal-to-noise ratio of two equal-size 8-bit planes, in dB (99 when identical).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The NAL unit types of an Annex-B access unit (4-byte start codes), in order.
std::vector<int> NalTypes(const uint8_t* data, size_t size, bool hevc);

}  // namespace TestSupport
