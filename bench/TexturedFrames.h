// Test pictures for the encoder benchmarks: a few distinct BGRA frames of a moving pattern with
// some grain, so that the encoder has real work and every frame differs from the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace Glasswing::Bench {

inline std::vector<std::vector<uint8_t>> TexturedFrames(int width, int height, int count) {
  std::vector<std::vector<uint8_t>> frames(count);
  std::mt19937 random(7);
  for (int f = 0; f < count; ++f) {
    auto& pixels = frames[f];
    pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        const uint8_t grain = static_cast<uint8_t>(random() & 0x0f);
        p[0] = static_cast<uint8_t>((x + f * 8) ^ grain);
        p[1] = static_cast<uint8_t>((y * 2 + f * 4) ^ grain);
        p[2] = static_cast<uint8_t>(((x ^ y) + f * 2) & 0xff);
        p[3] = 255;
      }
    }
  }
  return frames;
}

}  // namespace Glasswing::Bench
