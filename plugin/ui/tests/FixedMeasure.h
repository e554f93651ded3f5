// A text measurer for layout tests whose answers a reader can work out by hand: every character
// (UTF-8 code point) of a font is `advance` points wide, every line `line` points tall. Text wraps
// greedily at spaces, a word wider than the line is cut between characters, and '\n' always
// breaks. An empty text is one line tall, as a laid-out paragraph is.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ui/SetupLayout.h"

namespace Glasswing::Testing {

struct FixedMetrics {
  // Indexed by SetupWindow::Font: Title, Heading, Body, BodyStrong, ButtonLabel, SectionLabel,
  // Caption, MonoValue, CodeDigit.
  std::array<float, 9> advance{10, 7.5f, 6.5f, 6.5f, 6.5f, 6, 6, 7.2f, 18};
  std::array<float, 9> line{24, 19, 17, 17, 17, 16, 16, 16, 36};

  float& Advance(SetupWindow::Font f) { return advance[static_cast<size_t>(f)]; }
  float& Line(SetupWindow::Font f) { return line[static_cast<size_t>(f)]; }
};

// Code points of UTF-8 text.
inline size_t CodePoints(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The lines `text` wraps into at `maxChars` characters per line.
inline std::vector<std::string> WrapLines(const std::string& text, size_t maxChars) {
  maxChars = std::max<size_t>(maxChars, 1);
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    const std::string paragraph = text.substr(start, end == std::string::npos ? end : end - start);
    std::string current;
    size_t pos = 0;
    while (pos <= paragraph.size()) {
      size_t space = paragraph.find(' ', pos);
      if (space == std::string::npos) space = paragraph.size();
      std::string word = paragraph.substr(pos, space - pos);
      pos = space + 1;
      const size_t joined = CodePoints(current) + (current.empty() ? 0 : 1) + CodePoints(word);
      if (joined <= maxChars) {
        current += (current.empty() ? "" : " ") + word;
        continue;
      }
      if (!current.empty()) lines.push_back(current);
      current.clear();
      while (CodePoints(word) > maxChars) {  // cut between characters (ASCII words in tests)
        lines.push_back(word.substr(0, maxChars));
        word = word.substr(maxChars);
      }
      current = word;
    }
    lines.push_back(current);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

inline SetupWindow::Measure FixedMeasure(FixedMetrics metrics = {}) {
  SetupWindow::Measure m;
  m.height = [metrics](const std::string& text, SetupWindow::Font font, float maxWidth) mutable {
    const float advance = metrics.Advance(font);
    const auto maxChars = static_cast<size_t>(std::floor(maxWidth / advance));
    const size_t lines = WrapLines(text, maxChars).size();
    return std::ceil(static_cast<float>(lines) * metrics.Line(font));
  };
  m.width = [metrics](const std::string& text, SetupWindow::Font font) mutable {
    size_t widest = 0;
    for (const std::string& line : WrapLines(text, static_cast<size_t>(-1))) {
      widest = std::max(widest, CodePoints(line));
    }
    return std::ceil(static_cast<float>(widest) * metrics.Advance(font));
  };
  return m;
}

}  // namespace Glasswing::Testing
