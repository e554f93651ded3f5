// Reads QR symbols back with two independent decoders, as the phone's camera would: libzbar (in
// binary mode, so that bytes come back unchanged) and zxing-cpp. A symbol is drawn the way the
// setup window draws it: a white tile with the code placed by QrFit (two modules of quiet zone),
// on the pairing card's grey.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/QrCode.h"

namespace Glasswing::Testing {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // one byte per pixel, row by row; 0 black, 255 white
};

// The code in a tile of (size + 4) x pixelsPerModule pixels, with a margin of card grey around it.
GrayImage RenderTile(const QrCode& code, int pixelsPerModule);

using Payloads = std::vector<std::vector<uint8_t>>;

// The bytes of every QR symbol the decoder finds in the image.
Payloads ReadWithZbar(const GrayImage& image);
Payloads ReadWithZxing(const GrayImage& image);

}  // namespace Glasswing::Testing
