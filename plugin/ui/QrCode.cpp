/*
 * Encodes bytes as a QR symbol at error-correction level H. EncodeBytes chooses a version and
 * packs the data into codewords; Build splits them into blocks, adds error correction, interleaves
 * the result, places it and picks one of eight masks. The order in Build matters: Set marks each
 * module it draws in isFunction_, and PlaceCodewords and ApplyMask skip marked modules, so fixed
 * patterns and reserved areas must be drawn first. Data that fits no version yields a default
 * QrCode.
 */
#include "ui/QrCode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace Glasswing {
namespace {

// GF(256) with the reducing polynomial x^8 + x^4 + x^3 + x^2 + 1 and generator 2. kExp holds the
// 255-periodic powers twice over, so a product is kExp[kLog[a] + kLog[b]] without a modulo.
std::array<uint8_t, 512> kExp;
// Zero has no logarithm, so kLog[0] is never filled in and GfMul must deal with zero before
// looking anything up.
std::array<uint8_t, 256> kLog;
// The tables must be filled before the first GfMul; call_once in EncodeBytes sees to that, even
// when several threads encode at once.
std::once_flag kGfInit;

void InitGf() {
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    kExp[i] = static_cast<uint8_t>(x);
    kLog[x] = static_cast<uint8_t>(i);
    x <<= 1;
    // Brings a doubled value back to eight bits: 0x80 becomes 0x100, and 0x100 ^ 0x11D = 0x1D, so
    // kExp[8] is 0x1D.
    if (x & 0x100) x ^= 0x11D;
  }
  for (int i = 255; i < 512; ++i) kExp[i] = kExp[i - 255];
}

uint8_t GfMul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  // Each logarithm is at most 254, so the index is at most 508. For example, 0x80 times 2 looks up
  // 7 + 1 = 8 and gives 0x1D.
  return kExp[kLog[a] + kLog[b]];
}

// Level H of the standard's error-correction table: blocks, EC codewords per block, data
// codewords, for versions 1-40.
struct LevelH {
  int blocks;
  int ecPerBlock;
  // The total over all blocks, not the count for one.
  int dataCodewords;
};
constexpr std::array<LevelH, 40> kVerH = {{
    {1, 17, 9},     {1, 28, 16},    {2, 22, 26},    {4, 16, 36},    {4, 22, 46},   {4, 28, 60},
    {5, 26, 66},    {6, 26, 86},    {8, 24, 100},   {8, 28, 122},   {11, 24, 140}, {11, 28, 158},
    {16, 22, 180},  {16, 24, 197},  {18, 24, 223},  {16, 30, 253},  {19, 28, 283}, {21, 28, 313},
    {25, 26, 341},  {25, 28, 385},  {25, 30, 406},  {34, 24, 442},  {30, 30, 464}, {32, 30, 514},
    {35, 30, 538},  {37, 30, 596},  {40, 30, 628},  {42, 30, 661},  {45, 30, 701}, {48, 30, 745},
    {51, 30, 793},  {54, 30, 845},  {57, 30, 901},  {60, 30, 961},  {63, 30, 986}, {66, 30, 1054},
    {70, 30, 1096}, {74, 30, 1142}, {77, 30, 1222}, {81, 30, 1276},
}};

// The version must be 1 to 40; it is not checked here.
const LevelH& VersionInfo(int version) { return kVerH[static_cast<size_t>(version - 1)]; }

// The error-correction codewords of one block: the remainder of data(x) * x^E divided by the
// generator whose roots are 2^0 ... 2^(E-1).
std::vector<uint8_t> ReedSolomonRemainder(const uint8_t* data, size_t len, int ecCount) {
  // Generator coefficients, highest degree first with the leading 1 left out.
  std::vector<uint8_t> generator(static_cast<size_t>(ecCount), 0);
  // Starts as the constant 1, and each pass multiplies it by (x + root), since adding and
  // subtracting are both XOR in this field. With ecCount 2 it goes from {0, 1} to {1, 1} to {3,
  // 2}, which stands for x^2 + 3x + 2.
  generator.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < ecCount; ++i) {
    for (size_t j = 0; j < generator.size(); ++j) {
      generator[j] = GfMul(generator[j], root);
      if (j + 1 < generator.size()) generator[j] ^= generator[j + 1];
    }
    root = GfMul(root, 2);
  }
  std::vector<uint8_t> remainder(static_cast<size_t>(ecCount), 0);
  for (size_t i = 0; i < len; ++i) {
    // One step of long division: factor is the leading coefficient, the shift drops it, and XORing
    // in the generator times factor subtracts the rest of that multiple.
    const uint8_t factor = data[i] ^ remainder.front();
    remainder.erase(remainder.begin());
    remainder.push_back(0);
    for (size_t j = 0; j < remainder.size(); ++j) remainder[j] ^= GfMul(generator[j], factor);
  }
  return remainder;
}

// Here x is the column and y the row; true means the mask flips that module.
bool MaskHolds(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (x / 3 + y / 2) % 2 == 0;
    case 5:
      // Neither remainder can be negative, so the sum is 0 only where x * y is a multiple of 6.
      return x * y % 2 + x * y % 3 == 0;
    case 6:
      return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

// Appends the low `count` bits of value, most significant first.
void AppendBits(std::vector<bool>& bits, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
}

bool Bit(uint32_t value, int i) { return ((value >> i) & 1) != 0; }

}  // namespace

QrCode QrCode::EncodeText(const std::string& text) {
  return EncodeBytes(std::vector<uint8_t>(text.begin(), text.end()));
}

QrCode QrCode::EncodeBytes(const std::vector<uint8_t>& data) {
  std::call_once(kGfInit, InitGf);
  const size_t n = data.size();

  int version = 0;
  for (int v = 1; v <= 40; ++v) {
    const size_t needed = 8 * n + 19 + (v >= 10 ? 8 : 0);
    if (needed <= 8 * static_cast<size_t>(VersionInfo(v).dataCodewords)) {
      version = v;
      break;
    }
  }
  // No version was large enough.
  if (version == 0) return QrCode();

  const size_t capacityBits = 8 * static_cast<size_t>(VersionInfo(version).dataCodewords);
  std::vector<bool> bits;
  bits.reserve(capacityBits);
  AppendBits(bits, 0x4, 4);  // byte mode
  // The length field is 8 bits wide up to version 9 and 16 from version 10, which is why the
  // capacity check above adds 8 there.
  AppendBits(bits, static_cast<uint32_t>(n), version >= 10 ? 16 : 8);
  for (uint8_t b : data) AppendBits(bits, b, 8);
  const size_t terminator = std::min<size_t>(4, capacityBits - bits.size());
  AppendBits(bits, 0, static_cast<int>(terminator));
  while (bits.size() % 8 != 0) bits.push_back(false);

  std::vector<uint8_t> codewords(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    // The first bit of each group of eight goes into the codeword's highest bit.
    if (bits[i]) codewords[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  // XOR with 0xEC ^ 0x11 switches between the two pad values, giving 0xEC, 0x11, 0xEC and so on
  // until the data capacity is full.
  for (uint8_t pad = 0xEC; codewords.size() < capacityBits / 8; pad ^= 0xEC ^ 0x11) {
    codewords.push_back(pad);
  }

  QrCode code;
  code.Build(version, codewords);
  return code;
}

// Coordinates outside the symbol read as light.
bool QrCode::GetModule(int x, int y) const {
  if (x < 0 || y < 0 || x >= size || y >= size) return false;
  return modules_[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] != 0;
}

void QrCode::Build(int newVersion, const std::vector<uint8_t>& dataCodewords) {
  version = newVersion;
  size = 4 * version + 17;
  const size_t cells = static_cast<size_t>(size) * static_cast<size_t>(size);
  modules_.assign(cells, 0);
  isFunction_.assign(cells, 0);

  const LevelH& info = VersionInfo(version);
  const size_t blocks = static_cast<size_t>(info.blocks);
  // When the data does not divide evenly, the longer blocks come last. Version 5 has 46 codewords
  // in 4 blocks: 46 / 4 = 11 with 2 left over, so two blocks of 11 are followed by two of 12.
  const size_t shortLen = static_cast<size_t>(info.dataCodewords) / blocks;
  const size_t shortBlocks = blocks - static_cast<size_t>(info.dataCodewords) % blocks;

  std::vector<std::vector<uint8_t>> dataBlocks;
  std::vector<std::vector<uint8_t>> ecBlocks;
  size_t offset = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t len = shortLen + (b < shortBlocks ? 0 : 1);
    dataBlocks.emplace_back(dataCodewords.begin() + static_cast<std::ptrdiff_t>(offset),
                            dataCodewords.begin() + static_cast<std::ptrdiff_t>(offset + len));
    ecBlocks.push_back(ReedSolomonRemainder(dataBlocks.back().data(), len, info.ecPerBlock));
    offset += len;
  }

  std::vector<uint8_t> interleaved;
  interleaved.reserve(dataCodewords.size() + blocks * static_cast<size_t>(info.ecPerBlock));
  // Takes the first codeword of every block, then the second, and so on. The bound is inclusive
  // for the sake of the longer blocks; the size check passes over the short ones in that last
  // round.
  for (size_t i = 0; i <= shortLen; ++i) {
    for (const auto& block : dataBlocks) {
      if (i < block.size()) interleaved.push_back(block[i]);
    }
  }
  for (size_t i = 0; i < static_cast<size_t>(info.ecPerBlock); ++i) {
    for (const auto& block : ecBlocks) interleaved.push_back(block[i]);
  }

  DrawFunctionPatterns();
  PlaceCodewords(interleaved);

  int best = 0;
  // A negative value means that no mask has been scored yet. On equal penalties the lower mask
  // number stays.
  long bestPenalty = -1;
  for (int mask = 0; mask < 8; ++mask) {
    ApplyMask(mask);
    // The format bits depend on the mask and count towards its penalty, so they are redrawn before
    // each scoring.
    DrawFormatBits(mask);
    const long penalty = GetPenaltyScore();
    if (bestPenalty < 0 || penalty < bestPenalty) {
      best = mask;
      bestPenalty = penalty;
    }
    ApplyMask(mask);  // a mask is its own inverse
  }
  ApplyMask(best);
  DrawFormatBits(best);
  DrawVersion();
  // Set and ApplyMask index this vector, so neither may be called from here on.
  isFunction_.clear();
  isFunction_.shrink_to_fit();
}

void QrCode::DrawFunctionPatterns() {
  // The timing lines run the full width and height at first; the finders drawn next overwrite
  // their ends.
  for (int i = 0; i < size; ++i) {
    Set(6, i, i % 2 == 0);
    Set(i, 6, i % 2 == 0);
  }
  DrawFinderPattern(3, 3);
  DrawFinderPattern(size - 4, 3);
  DrawFinderPattern(3, size - 4);

  if (version >= 2) {
    const int count = version / 7 + 2;
    const int step = version == 32 ? 26 : ((version * 4 + count * 2 + 1) / (count * 2 - 2)) * 2;
    std::vector<int> centres(static_cast<size_t>(count));
    centres[0] = 6;
    // Centres are spaced back from the far edge, and the first stays at 6. Version 7 has size 45,
    // count 3 and step 16, which gives 6, 22 and 38.
    for (int i = count - 1, pos = size - 7; i >= 1; --i, pos -= step) {
      centres[static_cast<size_t>(i)] = pos;
    }
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < count; ++j) {
        // These three corners of the grid hold finder patterns, which an alignment pattern would
        // damage.
        const bool onFinder =
            (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
        if (!onFinder) {
          DrawAlignmentPattern(centres[static_cast<size_t>(i)], centres[static_cast<size_t>(j)]);
        }
      }
    }
  }
  ReserveFormatAndVersion();
  Set(8, size - 8, true);
}

// The 7 x 7 finder with its light separator ring, centred on (x, y).
void QrCode::DrawFinderPattern(int x, int y) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int dist = std::max(std::abs(dx), std::abs(dy));
      Set(x + dx, y + dy, dist != 2 && dist != 4);
    }
  }
}

void QrCode::DrawAlignmentPattern(int x, int y) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) Set(x + dx, y + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
  }
}

// The values written here are placeholders. What counts is that Set marks the modules, so that
// codewords and masks leave them alone until the real bits are drawn.
void QrCode::ReserveFormatAndVersion() {
  for (int i = 0; i <= 8; ++i) {
    if (i != 6) {
      Set(8, i, false);
      Set(i, 8, false);
    }
  }
  for (int i = 0; i < 8; ++i) Set(size - 1 - i, 8, false);
  for (int i = 0; i < 7; ++i) Set(8, size - 1 - i, false);
  if (version >= 7) {
    for (int i = 0; i < 18; ++i) {
      Set(size - 11 + i % 3, i / 3, false);
      Set(i / 3, size - 11 + i % 3, false);
    }
  }
}

// Fills pairs of columns from right to left, running up one pair and down the next. Function
// modules use up no bits, and modules left after the last bit stay light until masking.
void QrCode::PlaceCodewords(const std::vector<uint8_t>& codewords) {
  const size_t totalBits = codewords.size() * 8;
  size_t i = 0;
  for (int right = size - 1; right >= 1; right -= 2) {
    // Moving to 5 skips column 6 and makes the remaining pairs 5-4, 3-2 and 1-0.
    if (right == 6) right = 5;  // the vertical timing pattern
    // The size is always 4 * version + 17, so right + 1 starts with its 2 bit clear and the first
    // pair runs upward.
    const bool upward = ((right + 1) & 2) == 0;
    for (int vert = 0; vert < size; ++vert) {
      const int y = upward ? size - 1 - vert : vert;
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        const size_t cell =
            static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x);
        if (isFunction_[cell] || i >= totalBits) continue;
        modules_[cell] = (codewords[i / 8] >> (7 - i % 8)) & 1;
        ++i;
      }
    }
  }
}

void QrCode::ApplyMask(int mask) {
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const size_t cell =
          static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x);
      if (!isFunction_[cell] && MaskHolds(mask, x, y)) modules_[cell] ^= 1;
    }
  }
}

void QrCode::DrawFormatBits(int mask) {
  const uint32_t data = (0x2u << 3) | static_cast<uint32_t>(mask);  // level H is 10
  uint32_t rem = data;
  // Works out the 10 check bits by polynomial division; a set top bit subtracts 0x537 after the
  // shift. For mask 0, data is 16, the remainder 0x29B, and the final value 0x429B ^ 0x5412 =
  // 0x1689.
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const uint32_t bits = ((data << 10) | rem) ^ 0x5412;

  // The first copy goes around the top-left finder, stepping over row 6 and column 6, which belong
  // to the timing lines.
  for (int i = 0; i <= 5; ++i) Set(8, i, Bit(bits, i));
  Set(8, 7, Bit(bits, 6));
  Set(8, 8, Bit(bits, 7));
  Set(7, 8, Bit(bits, 8));
  for (int i = 9; i < 15; ++i) Set(14 - i, 8, Bit(bits, i));

  // The second copy is split between the top-right and bottom-left finders.
  for (int i = 0; i < 8; ++i) Set(size - 1 - i, 8, Bit(bits, i));
  for (int i = 8; i < 15; ++i) Set(8, size - 15 + i, Bit(bits, i));
  Set(8, size - 8, true);
}

long QrCode::GetPenaltyScore() const {
  long penalty = 0;
  // Runs of five or more equal modules in a row or a column: 3, plus 1 per further module.
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 reads rows and pass 1 columns. A run of 7 adds 3 at its fifth module and 1 at each of
    // the next two, 5 in all.
    for (int a = 0; a < size; ++a) {
      int run = 0;
      bool colour = false;
      for (int b = 0; b < size; ++b) {
        const bool dark = pass == 0 ? GetModule(b, a) : GetModule(a, b);
        if (b > 0 && dark == colour) {
          ++run;
        } else {
          colour = dark;
          run = 1;
        }
        if (run == 5) {
          penalty += 3;
        } else if (run > 5) {
          penalty += 1;
        }
      }
    }
  }
  // 2 x 2 blocks of one colour, overlapping ones each counted.
  for (int y = 0; y + 1 < size; ++y) {
    for (int x = 0; x + 1 < size; ++x) {
      const bool c = GetModule(x, y);
      // A 3 x 3 area of one colour contains four such blocks and so adds 12.
      if (c == GetModule(x + 1, y) && c == GetModule(x, y + 1) && c == GetModule(x + 1, y + 1)) {
        penalty += 3;
      }
    }
  }
  return penalty;
}

void QrCode::DrawVersion() {
  if (version < 7) return;
  uint32_t rem = static_cast<uint32_t>(version);
  // The same division with 12 check bits: version 7 gives the 18-bit value 0x07C94.
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  const uint32_t bits = (static_cast<uint32_t>(version) << 12) | rem;
  for (int i = 0; i < 18; ++i) {
    const bool dark = Bit(bits, i);
    const int a = size - 11 + i % 3;
    const int b = i / 3;
    // Written twice, mirrored across the diagonal: once beside the top-right finder and once above
    // the bottom-left one.
    Set(a, b, dark);
    Set(b, a, dark);
  }
}

void QrCode::Set(int x, int y, bool dark) {
  // Clipping lets a finder be drawn with its whole separator ring, which reaches one module
  // outside the symbol: the one centred on (3, 3) starts at -1.
  if (x < 0 || y < 0 || x >= size || y >= size) return;
  const size_t cell = static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x);
  modules_[cell] = dark ? 1 : 0;
  isFunction_[cell] = 1;
}

}  // namespace Glasswing
