/*
 * Checks how a pairing code is read from the text of the computer's panel, first from strings and
 * then through a source that looks in a file. The code is six lines of one digit each, and a panel
 * with any other number of such lines gives none.
 */
#include "phone/PanelCode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace Glasswing::Phone {
namespace {

TEST(PanelCode, SixOneDigitLinesInReadingOrder) {
  const std::string panel =
      "window: Tidescope\n"
      "Pair this iPhone\n"
      "“Ana” wants to connect to this computer.\n"
      "4\n8\n2\n9\n1\n3\n"
      "Type this code on the iPhone. This window closes by itself once they're paired.\n"
      "button: Cancel\n";
  EXPECT_EQ(CodeFromPanelText(panel), "482913");
  struct Case {
    const char* text;
    std::optional<std::string> code;
  };
  // The code stays text, so leading zeros survive, as in 007129.
  const Case cases[] = {
      {"0\n0\n7\n1\n2\n9", "007129"},           // no final line break
      {"1\n2\n3\n4\n5\n", std::nullopt},        // five boxes
      {"1\n2\n3\n4\n5\n6\n7\n", std::nullopt},  // seven
      {"12\n34\n56\n", std::nullopt},           // not one digit a line
      {"a\nb\nc\nd\ne\nf\n", std::nullopt},
      {"window: Tidescope\nbutton: Cancel\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeFromPanelText(c.text), c.code) << c.text;
}

TEST(PanelCode, FileSourceReadsThePanelsSnapshot) {
  char pattern[] = "/tmp/gw-phone-panel-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::filesystem::path file = dir / "Tidescope.txt";
  // No panel (yet): nothing, once the wait is over.
  EXPECT_EQ(CodeFromPanelFile(file, std::chrono::milliseconds(0))(), std::nullopt);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next read.
  std::ofstream(file) << "window: Tidescope\n5\n5\n0\n1\n2\n3\nbutton: Cancel\n";
  EXPECT_EQ(CodeFromPanelFile(file, std::chrono::milliseconds(0))(), "550123");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Glasswing::Phone
