/*
 * Gets a six-digit code out of a text dump, either from a string once or by rereading a file until
 * a code appears or time runs out.
 */
#include "phone/PanelCode.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace Glasswing::Phone {

std::optional<std::string> CodeFromPanelText(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string code;
  while (std::getline(lines, line)) {
    if (line.size() == 1 && line[0] >= '0' && line[0] <= '9') code += line;
  }
  if (code.size() != 6) return std::nullopt;
  return code;
}

CodeSource CodeFromPanelFile(std::filesystem::path file, std::chrono::milliseconds timeout) {
  return [file = std::move(file), timeout]() -> std::optional<std::string> {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The file is opened afresh on each pass, so one that doesn't exist yet or is still
      // incomplete is simply tried again.
      std::ifstream in(file);
      if (in) {
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (auto code = CodeFromPanelText(text)) return code;
      }
      // Tested after the read, so even a zero timeout gets one look.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
}

}  // namespace Glasswing::Phone
