// A 5 x 7 pixel font of the characters a frame label needs (digits, ':', ';', ' '), drawn into
// 8-bit BGRA frames at any whole scale. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace Glasswing {
namespace StandInHost {
namespace DigitFont {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
// From one character to the next, in font pixels.
inline constexpr int kAdvance = 6;

// The glyph's rows, top first; bit 4 is the leftmost column. Null for a character without one.
const uint8_t* Glyph(char c);

// Every character that has a glyph.
std::string_view Characters();

// Draws text with its top-left corner at (x, y), each font pixel a scale x scale block of color
// (0xAARRGGBB, stored B, G, R, A), clipped to the frame. Characters without a glyph are skipped
// (and leave their space).
void DrawText(uint8_t* bgra, int32_t width, int32_t height, int32_t rowBytes, int x, int y,
              int scale, std::string_view text, uint32_t color);

}  // namespace DigitFont
}  // namespace StandInHost
}  // namespace Glasswing
