// A host frame that changes from one frame to the next, for the tests that run the real encoder:
// red bars, one column in four, move sideways over a gradient, so that the encoder has work to do.
#pragma once

#include <cstdint>

#include "premiere_sdk/testing/FakeHost.h"

namespace Glasswing::Testing {

struct MovingBars {
  int width = 0;
  int height = 0;
  int barWidth = 0;  // pixels
  int step = 0;      // pixels the bars move per frame
};

// Frame `index` of the sequence: BGRA, every pixel written.
inline PPixHand MovingFrame(HostKit::FakeHost& host, const MovingBars& bars, int index) {
  HostKit::FrameSpec spec;
  spec.width = bars.width;
  spec.height = bars.height;
  PPixHand frame = host.PPix().Create(spec);
  uint8_t* data = host.PPix().Data(frame);
  const int stride = host.PPix().RowBytes(frame);
  for (int y = 0; y < bars.height; ++y) {
    for (int x = 0; x < bars.width; ++x) {
      uint8_t* p = data + y * stride + x * 4;
      const bool bar = ((x + index * bars.step) / bars.barWidth) % 4 == 0;
      p[0] = bar ? 230 : static_cast<uint8_t>(x);
      p[1] = bar ? 40 : static_cast<uint8_t>(y);
      p[2] = bar ? 40 : static_cast<uint8_t>(index * 9);
      p[3] = 255;
    }
  }
  return frame;
}

}  // namespace Glasswing::Testing
