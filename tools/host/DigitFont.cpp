/*
 * Each character is looked up in a constant table of row bitmaps, and each set bit becomes a scale
 * x scale block in the frame. Clipping is done per target pixel, so text may start at negative
 * coordinates or run past an edge. The caller's buffer must hold height rows, rowBytes apart, with
 * four bytes per pixel.
 */
#include "host/DigitFont.h"

#include <cstring>

namespace Glasswing {
namespace StandInHost {
namespace DigitFont {
namespace {

struct Entry {
  char c;
  uint8_t rows[kGlyphHeight];
};

// Read the ones as ink. Characters() spells out the same set by hand, so a new glyph has to be
// added in both places.
constexpr Entry kGlyphs[] = {
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {':', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000}},
    {';', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b00100, 0b01000}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

}  // namespace

// The pointer leads into the static table: it stays valid and is not the caller's to free.
const uint8_t* Glyph(char c) {
  for (const Entry& entry : kGlyphs) {
    if (entry.c == c) return entry.rows;
  }
  return nullptr;
}

std::string_view Characters() { return "0123456789:; "; }

void DrawText(uint8_t* bgra, int32_t width, int32_t height, int32_t rowBytes, int x, int y,
              int scale, std::string_view text, uint32_t color) {
  if (!bgra || scale <= 0) return;
  uint8_t pixel[4];
  // Shifts fix the byte order whatever the machine's own: 0xFF102030 is stored as 30 20 10 FF.
  pixel[0] = static_cast<uint8_t>(color);
  pixel[1] = static_cast<uint8_t>(color >> 8);
  pixel[2] = static_cast<uint8_t>(color >> 16);
  pixel[3] = static_cast<uint8_t>(color >> 24);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t* rows = Glyph(text[i]);
    if (!rows) continue;
    // Placed by index, not by glyphs drawn, which is why a skipped character leaves a gap. With x
    // = 10 and scale = 2, the third character starts at 10 + 2 * 6 * 2 = 34.
    const int left = x + static_cast<int>(i) * kAdvance * scale;
    for (int gy = 0; gy < kGlyphHeight; ++gy) {
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        if (!(rows[gy] & (1u << (kGlyphWidth - 1 - gx)))) continue;
        for (int py = 0; py < scale; ++py) {
          const int row = y + gy * scale + py;
          // Tested before the cast to size_t below, where a negative row would turn into a huge
          // offset.
          if (row < 0 || row >= height) continue;
          uint8_t* line = bgra + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
          for (int px = 0; px < scale; ++px) {
            const int column = left + gx * scale + px;
            if (column < 0 || column >= width) continue;
            std::memcpy(line + static_cast<size_t>(column) * 4, pixel, 4);
          }
        }
      }
    }
  }
}

}  // namespace DigitFont
}  // namespace StandInHost
}  // namespace Glasswing
