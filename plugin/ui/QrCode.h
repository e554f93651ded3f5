// A QR Code symbol (Model 2) for the pairing link the setup window shows: one byte-mode segment at
// error-correction level H, in the smallest version (1 to 40) that holds it. The symbol is a
// square grid of dark and light modules; the window draws it with a quiet zone of its own (QrFit).
//
// A byte-mode segment holds at most D(v) - 3 bytes in versions 1-9 and D(v) - 4 in versions 10-40
// (D(v): the version's data codewords at level H), one byte less than the format itself allows;
// 1272 bytes at most in all. Longer data gives the empty code (size 0).
//
// The mask is chosen by the standard's first two penalty rules only (runs and 2 x 2 blocks), so a
// symbol may carry another mask than other encoders would pick; every reader decodes it the same.
//
// Threads: the values are plain data; encoding may run on any thread (the tables are built once,
// thread-safely, before the first encoding).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Glasswing {

class QrCode {
 public:
  // The text's bytes as they are (UTF-8 stays UTF-8).
  static QrCode EncodeText(const std::string& text);
  // The empty code (size 0) when the data does not fit in version 40.
  static QrCode EncodeBytes(const std::vector<uint8_t>& data);

  // Column x, row y; false outside [0, size).
  bool GetModule(int x, int y) const;

  int size = 0;     // modules per side, 4 x version + 17; 0 for the empty code
  int version = 0;  // 1-40, 0 for the empty code

 private:
  void Build(int version, const std::vector<uint8_t>& dataCodewords);
  void DrawFunctionPatterns();
  void DrawFinderPattern(int x, int y);
  void DrawAlignmentPattern(int x, int y);
  void ReserveFormatAndVersion();
  void PlaceCodewords(const std::vector<uint8_t>& codewords);
  void ApplyMask(int mask);
  void DrawFormatBits(int mask);
  long GetPenaltyScore() const;
  void DrawVersion();
  // Sets a function module (marking it as such); positions outside the grid are ignored.
  void Set(int x, int y, bool dark);

  std::vector<uint8_t> modules_;  // size x size, row by row, 1 = dark
  std::vector<uint8_t>
      isFunction_;  // size x size, 1 where a function pattern lies (while building)
};

}  // namespace Glasswing
