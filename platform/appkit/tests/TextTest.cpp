/*
 * Tests text measuring and drawing against relations that hold for whatever font is installed,
 * such as twice the size giving twice the width, instead of fixed pixel values. The first tests
 * call MeasureText, where a width of 0 means no limit. The last one draws through real views in a
 * window, then looks for light pixels in the rendered image and compares them with the text runs
 * the window recorded.
 */
#include "appkit/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "appkit/ContentWindow.h"

namespace AppKit {
namespace {

// The defaults are a 13-point regular proportional face with word wrap; a test names only what it
// varies.
TextAttributes Attrs(double size = 13, FontWeight weight = FontWeight::Regular, bool mono = false,
                     LineBreak lineBreak = LineBreak::WordWrap) {
  TextAttributes a;
  a.font = {size, weight, mono};
  a.lineBreak = lineBreak;
  return a;
}

TEST(TextTest, OneLineHeightIsTheFontsAndWidthGrowsWithTheText) {
  const Size ag = MeasureText("Ag", Attrs(), 0);
  EXPECT_GT(ag.height, 13);  // ascender + descender of a 13-point face
  EXPECT_LT(ag.height, 2 * 13);
  const Size one = MeasureText("Pair", Attrs(), 0);
  const Size two = MeasureText("PairPair", Attrs(), 0);
  EXPECT_EQ(one.height, ag.height);
  // Doubling the text doubles the width, as long as the join between the two halves adds no
  // kerning.
  EXPECT_NEAR(two.width, 2 * one.width, 0.01);
  // An empty text is one line tall and has no width.
  const Size empty = MeasureText("", Attrs(), 0);
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, ag.height);
}

TEST(TextTest, SizesScaleLinearlyBecauseMetricsAreNotHinted) {
  const Size small = MeasureText("Tidescope 0.3.2", Attrs(13), 0);
  const Size large = MeasureText("Tidescope 0.3.2", Attrs(26), 0);
  // Hinted advances would be rounded to whole pixels at each size, and the rounding would break
  // the exact factor of two.
  EXPECT_NEAR(large.width, 2 * small.width, 0.05);
  EXPECT_NEAR(large.height, 2 * small.height, 0.05);
}

TEST(TextTest, FacesAndWeights) {
  // The monospaced face gives every character one advance; the proportional one does not.
  const auto w = [](const std::string& s, bool mono) {
    return MeasureText(s, Attrs(12, FontWeight::Regular, mono), 0).width;
  };
  EXPECT_NEAR(w("iiii", true), w("WWWW", true), 0.01);
  // The margin of 5 points makes the difference a clear one, not a matter of rounding.
  EXPECT_LT(w("iiii", false), w("WWWW", false) - 5);
  // A semibold line is wider than a regular one.
  EXPECT_GT(MeasureText("Connect your iPhone", Attrs(15, FontWeight::Semibold), 0).width,
            MeasureText("Connect your iPhone", Attrs(15, FontWeight::Regular), 0).width);
}

TEST(TextTest, WrappingAtAWidthAndTruncatingOnOneLine) {
  const std::string text =
      "Scan this code with the iPhone Camera or the Tidescope app. On the same Wi-Fi, this "
      "computer also shows up in the app by itself.";
  const double line = MeasureText("Ag", Attrs(), 0).height;
  const Size wide = MeasureText(text, Attrs(), 0);
  EXPECT_EQ(wide.height, line);
  const Size wrapped = MeasureText(text, Attrs(), 200);
  EXPECT_LE(wrapped.width, 200);
  const double lines = wrapped.height / line;
  // The wrapped height must be a whole number of single lines.
  EXPECT_NEAR(lines, std::round(lines), 0.01);
  // Breaking at words can only waste room, so the unwrapped width gives the least number of lines:
  // a text 650 wide needs at least 4 lines of 200.
  EXPECT_GE(std::round(lines), std::ceil(wide.width / 200));
  // A word longer than the line breaks between characters.
  const Size longWord = MeasureText(std::string(80, 'x'), Attrs(), 100);
  EXPECT_LE(longWord.width, 100);
  EXPECT_GT(longWord.height, 3 * line);
  // Truncation keeps one line whatever the width.
  EXPECT_EQ(
      MeasureText(text, Attrs(13, FontWeight::Regular, false, LineBreak::TruncateTail), 200).height,
      line);
  // Line breaks always start a new line.
  EXPECT_EQ(MeasureText("one\ntwo", Attrs(), 0).height, 2 * line);
}

TEST(TextTest, InvalidUtf8LaysOutAsEmpty) {
  // The whole text is dropped, the valid "ab" included, but it still takes up the height of one
  // line.
  const Size bad = MeasureText(std::string("ab\xff\xfe", 4), Attrs(), 0);
  EXPECT_EQ(bad.width, 0);
  EXPECT_EQ(bad.height, MeasureText("", Attrs(), 0).height);
}

TEST(TextTest, FontMetricsAddUpToALine) {
  const FontMetrics m = MetricsOf({13, FontWeight::Regular, false});
  EXPECT_GT(m.ascender, 0);
  EXPECT_LT(m.descender, 0);
  EXPECT_GE(m.leading, 0);
  // The descender is negative, so subtracting it adds its depth: 12 - (-3) + 0 makes 15. One point
  // of tolerance leaves room for rounding.
  EXPECT_NEAR(m.ascender - m.descender + m.leading, MeasureText("Ag", Attrs(), 0).height, 1.0);
}

// A view that draws one text in white on black.
class TextView : public View {
 public:
  TextView(Rect frame, std::string text, LineBreak lineBreak, TextAlignment alignment)
      : View(frame), text_(std::move(text)), lineBreak_(lineBreak), alignment_(alignment) {}
  void Draw(DrawContext& context) override {
    // The black ground is what lets InkColumns take a light pixel for text.
    context.FillRect(Bounds(), Color::Black());
    TextAttributes attrs;
    attrs.font = {20, FontWeight::Regular, false};
    attrs.color = Color::White();
    attrs.lineBreak = lineBreak_;
    attrs.alignment = alignment_;
    context.DrawText(text_, attrs, Bounds());
  }

 private:
  std::string text_;
  LineBreak lineBreak_;
  TextAlignment alignment_;
};

// The columns of the image that hold any light pixel inside rect.
std::pair<int, int> InkColumns(const Image& image, Rect rect) {
  int first = -1;
  int last = -1;
  for (int x = static_cast<int>(rect.x); x < static_cast<int>(rect.MaxX()); ++x) {
    for (int y = static_cast<int>(rect.y); y < static_cast<int>(rect.MaxY()); ++y) {
      if (image.Pixel(x, y).r > 128) {
        if (first < 0) first = x;
        last = x;
        // One light pixel settles the column.
        break;
      }
    }
  }
  return {first, last};
}

TEST(TextTest, DrawnTextIsAlignedClippedAndRecorded) {
  auto window = ContentWindow::Create({300, 100}, kTitled);
  window->SetBackgroundColor(Color::Black());
  auto left = std::make_shared<TextView>(Rect{0, 0, 300, 30}, "Pair", LineBreak::TruncateTail,
                                         TextAlignment::Left);
  auto centre = std::make_shared<TextView>(Rect{0, 30, 300, 30}, "Pair", LineBreak::TruncateTail,
                                           TextAlignment::Center);
  // Forty W's at 20 points are far wider than 100, so this text has to be cut.
  auto cut = std::make_shared<TextView>(Rect{0, 60, 100, 30}, std::string(40, 'W'),
                                        LineBreak::TruncateTail, TextAlignment::Left);
  window->ContentView()->AddSubview(left);
  window->ContentView()->AddSubview(centre);
  window->ContentView()->AddSubview(cut);
  const Image image = window->Render();

  const auto [l0, l1] = InkColumns(image, {0, 0, 300, 30});
  const auto [c0, c1] = InkColumns(image, {0, 30, 300, 30});
  // Also proves that something was drawn, since a blank strip gives -1.
  EXPECT_GE(l0, 0);
  EXPECT_LT(l0, 5);
  // Half of the first and last column is the middle of the ink, which must lie near 150, the
  // middle of the 300-point view. Its width must match that of the left-aligned copy.
  EXPECT_NEAR((c0 + c1) / 2.0, 150, 3);
  EXPECT_NEAR(c1 - c0, l1 - l0, 1);
  // The truncated text stays inside its 100-point view.
  const auto [t0, t1] = InkColumns(image, {0, 60, 300, 30});
  EXPECT_LT(t1, 100);
  // The cut text must still fill most of the view; dropping it or cutting far too early would fail
  // here.
  EXPECT_GT(t1, 80);

  // Each run is recorded with its rectangle in window coordinates.
  ASSERT_EQ(window->TextRuns().size(), 3u);
  EXPECT_EQ(window->TextRuns()[0].text, "Pair");
  EXPECT_NEAR(window->TextRuns()[1].rect.Center().x, 150, 1);
  // The view's own coordinates would allow a value near 0; at least 30 shows that the view's
  // origin was added.
  EXPECT_GE(window->TextRuns()[1].rect.y, 30);
  EXPECT_LE(window->TextRuns()[2].rect.MaxX(), 100);
}

}  // namespace
}  // namespace AppKit
