// Helpers for the layout tests: rectangles that print themselves in failures, and a text of n
// four-letter words whose wrapping is easy to count by hand.
#pragma once

#include <ostream>
#include <string>

#include "ui/SetupLayout.h"

namespace Glasswing::SetupWindow {

inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

}  // namespace Glasswing::SetupWindow

namespace Glasswing::Testing {

// n words "abcd" joined by single spaces: k words take 5k - 1 characters.
inline std::string Words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += i == 0 ? "abcd" : " abcd";
  return text;
}

}  // namespace Glasswing::Testing
