/*
 * Draws a QrCode as a grey image and decodes such images with zbar and zxing. RenderTile takes the
 * symbol's position from SetupWindow::QrFit, so the tests read the same placement the window code
 * computes. Both readers take the image unchanged and return plain byte vectors, which lets a
 * caller compare their results directly. Each call sets up its own decoder and keeps nothing for
 * the next.
 */
#include "ui/tests/QrReaders.h"

#include <zbar.h>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "ui/PanelModels.h"

namespace Glasswing::Testing {
namespace {

// The pairing card's fill, (44, 44, 46), as grey.
constexpr uint8_t kCardGrey = 44;

}  // namespace

GrayImage RenderTile(const QrCode& code, int pixelsPerModule) {
  // Four extra modules leave two on each side of the code. Version 1 at 4 pixels per module gives
  // a tile of (21 + 4) x 4 = 100 pixels and, with 16 pixels of margin on each side, an image 132
  // wide.
  const int tile = (code.size + 4) * pixelsPerModule;
  const int margin = 4 * pixelsPerModule;
  GrayImage image;
  image.width = image.height = tile + 2 * margin;
  image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height),
                      kCardGrey);
  for (int y = 0; y < tile; ++y) {
    for (int x = 0; x < tile; ++x) {
      image.pixels[static_cast<size_t>(y + margin) * static_cast<size_t>(image.width) +
                   static_cast<size_t>(x + margin)] = 255;
    }
  }
  const SetupWindow::QrPlacement placement =
      SetupWindow::QrFit(code.size, static_cast<float>(tile));
  // Pixels are filled whole, so any fraction in the placement is dropped here.
  const int module = static_cast<int>(placement.module);
  const int offset = static_cast<int>(placement.offset);
  for (int my = 0; my < code.size; ++my) {
    for (int mx = 0; mx < code.size; ++mx) {
      // Light modules need no drawing because the tile is already white.
      if (!code.GetModule(mx, my)) continue;
      for (int dy = 0; dy < module; ++dy) {
        for (int dx = 0; dx < module; ++dx) {
          const int px = margin + offset + mx * module + dx;
          const int py = margin + offset + my * module + dy;
          image.pixels[static_cast<size_t>(py) * static_cast<size_t>(image.width) +
                       static_cast<size_t>(px)] = 0;
        }
      }
    }
  }
  return image;
}

Payloads ReadWithZbar(const GrayImage& image) {
  using namespace zbar;  // in C++ the C interface lives in namespace zbar
  Payloads found;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // The order matters: this turns every symbology off, and the next call turns QR alone back on.
  // Swapped, QR would be off too.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* zimage = zbar_image_create();
  // Y800 is zbar's format for one grey byte per pixel, which matches GrayImage.
  zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(zimage, static_cast<unsigned>(image.width),
                      static_cast<unsigned>(image.height));
  // zbar reads the pixels in place, and the null handler means it does not free them. They stay
  // owned by the caller's image, which outlives zimage.
  zbar_image_set_data(zimage, image.pixels.data(), image.pixels.size(), nullptr);
  if (zbar_scan_image(scanner, zimage) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(zimage); s != nullptr;
         s = zbar_symbol_next(s)) {
      const auto* data = reinterpret_cast<const uint8_t*>(zbar_symbol_get_data(s));
      // Copies by length, since a payload may contain zero bytes, and before zimage is destroyed
      // together with its symbols.
      found.emplace_back(data, data + zbar_symbol_get_data_length(s));
    }
  }
  zbar_image_destroy(zimage);
  zbar_image_scanner_destroy(scanner);
  return found;
}

Payloads ReadWithZxing(const GrayImage& image) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  // The view only points at the pixels, so image must stay alive until ReadBarcodes returns.
  const ZXing::ImageView view(image.pixels.data(), image.width, image.height,
                              ZXing::ImageFormat::Lum);
  Payloads found;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    // Results with a decoding error are left out, so they count as not found.
    if (result.isValid()) found.emplace_back(result.bytes().begin(), result.bytes().end());
  }
  return found;
}

}  // namespace Glasswing::Testing
