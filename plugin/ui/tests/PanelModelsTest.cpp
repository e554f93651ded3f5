/*
 * Checks the texts and the geometry of the pairing panel and the update prompt as plain values,
 * with no window opened. Views carry the words, and the layout functions turn a view and a text
 * measure into rectangles. FixedMeasure supplies the text sizes, so the expected coordinates can
 * be worked out by hand and compared exactly. The QR fit is pure arithmetic. The preview is the
 * one piece of state that outlives a call, so its test has to put back null.
 */
#include "ui/PanelModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tests/FixedMeasure.h"
#include "ui/tests/LayoutTesting.h"

namespace Glasswing::SetupWindow {
namespace {

using Testing::FixedMeasure;

TEST(PanelModelsTest, PairingViewTexts) {
  const PairingView named = BuildPairingView("123456", "Ana's iPhone");
  EXPECT_EQ(named.title, "Pair this iPhone");
  EXPECT_EQ(named.message, "“Ana's iPhone” wants to connect to this computer.");
  EXPECT_EQ(named.code, "123456");
  EXPECT_EQ(named.hint,
            "Type this code on the iPhone. This window closes by itself once they're paired.");
  // An empty name switches to a sentence of its own, so the panel never shows an empty pair of
  // quotes.
  EXPECT_EQ(BuildPairingView("123456", "").message, "An iPhone wants to connect to this computer.");
}

// Each text fits on one line, so the heights stay fixed and only the code varies between the
// layouts built from it.
PairingView ShortPairing(const std::string& code) {
  PairingView view;
  view.title = "Pair";
  view.message = "Hello";
  view.code = code;
  view.hint = "Type the code";
  return view;
}

TEST(PanelModelsTest, PairingLayoutByHand) {
  const PairingLayout L = ComputePairing(ShortPairing("123456"), FixedMeasure());
  EXPECT_EQ(L.width, 380);
  EXPECT_EQ(L.title, (Rect{24, 24, 332, 19}));
  EXPECT_EQ(L.message, (Rect{24, 49, 332, 17}));
  // Boxes from 43 + 6 + 17 + 20 = 86.
  ASSERT_EQ(L.digits.size(), 6u);
  for (const Rect& box : L.digits) {
    EXPECT_EQ(box.y, 86);
    EXPECT_EQ(box.w, 44);
    EXPECT_EQ(box.h, 60);
  }
  // The boxes end at 146 and 20 more gives the hint's 166. The hint ends at 182, the button starts
  // at 202 and ends at 230, and a last 20 makes the height 250.
  EXPECT_EQ(L.hint, (Rect{24, 166, 332, 16}));
  EXPECT_EQ(L.cancel, (Rect{142, 202, 96, 28}));
  EXPECT_EQ(L.height, 250);
}

TEST(PanelModelsTest, DigitBoxesGroupEvenCodesInHalves) {
  struct Case {
    std::string code;
    std::vector<float> xs;
  };
  // Boxes are 44 wide and 8 apart, but an even count has 16 in the middle. Six take 6 * 44 + 4 * 8
  // + 16 = 312, so the row starts at (380 - 312) / 2 = 34 and the fourth box at 138 + 44 + 16 =
  // 198.
  const Case cases[] = {
      {"123456", {34, 86, 138, 198, 250, 302}},  // the wider gap after the third box
      {"12345", {64, 116, 168, 220, 272}},       // 252 wide, all 8 apart
      {"12", {138, 198}},
      {"1", {168}},
      {"1234", {86, 138, 198, 250}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const PairingLayout L = ComputePairing(ShortPairing(c.code), FixedMeasure());
    ASSERT_EQ(L.digits.size(), c.xs.size());
    // Holds for the empty code too: the row keeps its 60 points of height with no boxes in it.
    for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_EQ(L.digits[i].x, c.xs[i]) << i;
    // The boxes do not move the hint or the button.
    EXPECT_EQ(L.hint.y, 166);
  }
}

TEST(PanelModelsTest, PairingLayoutGrowsWithTheTexts) {
  PairingView view = ShortPairing("123456");
  view.message = Testing::Words(25);  // 332 wide: 51 characters, 10 words a line: 3 lines
  view.hint = Testing::Words(12);     // 55 characters, 11 words a line: 2 lines
  const PairingLayout L = ComputePairing(view, FixedMeasure());
  EXPECT_EQ(L.message, (Rect{24, 49, 332, 51}));
  // Two more message lines of 17 push everything below down by 34, and the hint's second line adds
  // 16 to the button's position and the height: 250 + 34 + 16 = 300.
  EXPECT_EQ(L.digits.front().y, 43 + 6 + 51 + 20);
  EXPECT_EQ(L.hint, (Rect{24, 120 + 80, 332, 32}));
  EXPECT_EQ(L.cancel.y, 200 + 32 + 20);
  EXPECT_EQ(L.height, 252 + 48);
}

TEST(PanelModelsTest, UpdatePromptViewByInstallerState) {
  struct Case {
    int32_t host;
    bool launched;
    bool installerOpen;
    const char* title;
    const char* detail;
    const char* note;
    Button primary, secondary;
  };
  // Hosts 0 and 2 both read as Premiere Pro, and 1 as After Effects. The launched flag alone
  // decides between the offer to update and the pointer to the open installer.
  const Case cases[] = {
      {0, false, false, "Tidescope 0.4.0 is ready", "You have 0.3.2.",
       "Premiere Pro will close, update and reopen\nin about half a minute.", Button::UpdateNow,
       Button::Later},
      {1, false, false, "Tidescope 0.4.0 is ready", "You have 0.3.2.",
       "After Effects will close, update and reopen\nin about half a minute.", Button::UpdateNow,
       Button::Later},
      {2, true, true, "The Tidescope 0.4.0 installer is open", "Follow it to finish the update.",
       "If you can't see it, it may be behind Premiere Pro.", Button::ShowInstaller, Button::Close},
      {1, true, true, "The Tidescope 0.4.0 installer is open", "Follow it to finish the update.",
       "If you can't see it, it may be behind After Effects.", Button::ShowInstaller,
       Button::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.host) + (c.launched ? " launched" : ""));
    Inputs in;
    in.host = c.host;
    in.update = {"0.4.0", false, c.launched};  // ready is the caller's test, not this one's
    const UpdatePromptView view = BuildUpdatePromptView(in);
    EXPECT_EQ(view.installerOpen, c.installerOpen);
    EXPECT_EQ(view.title, c.title);
    EXPECT_EQ(view.detail, c.detail);
    EXPECT_EQ(view.note, c.note);
    EXPECT_EQ(view.primary, c.primary);
    EXPECT_EQ(view.secondary, c.secondary);
  }
}

TEST(PanelModelsTest, UpdatePromptLayoutCentresTheButtonPair) {
  struct Case {
    Button primary, secondary;
    float x0, wS, wP;
  };
  // The pair is centred with 12 between the buttons: 96 + 12 + 108 = 216, and (380 - 216) / 2 =
  // 82. Values outside the known buttons still get a usable width of 80.
  const Case cases[] = {
      {Button::UpdateNow, Button::Later, 82, 96, 108},
      {Button::ShowInstaller, Button::Close, 78, 84, 128},
      {static_cast<Button>(40), static_cast<Button>(-1), 104, 80, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.primary));
    UpdatePromptView view;
    view.title = "T";
    view.detail = "D";
    view.note = "a\nb";
    view.primary = c.primary;
    view.secondary = c.secondary;
    const UpdatePromptLayout L = ComputeUpdatePrompt(view, FixedMeasure());
    EXPECT_EQ(L.width, 380);
    EXPECT_EQ(L.icon, (Rect{168, 24, 44, 44}));
    EXPECT_EQ(L.title, (Rect{24, 82, 332, 19}));
    EXPECT_EQ(L.detail, (Rect{24, 105, 332, 17}));
    EXPECT_EQ(L.note, (Rect{24, 134, 332, 32}));
    EXPECT_EQ(L.secondary, (Rect{c.x0, 186, c.wS, 28}));
    EXPECT_EQ(L.primary, (Rect{c.x0 + c.wS + 12, 186, c.wP, 28}));
    EXPECT_EQ(L.height, 234);
  }
}

TEST(PanelModelsTest, QrFitLeavesTwoModulesOfQuietZone) {
  struct Case {
    int modules;
    float available;
    float module, offset;
  };
  // A module is the whole part of available / (modules + 4), two quiet modules on each side: 160 /
  // 37 gives 4, and the offset is (160 - 132) / 2 = 14. Offsets round down too, 17.5 to 17. A code
  // that can't get one whole point per module, or a size of zero or less, gives 0 and 0.
  const Case cases[] = {
      {33, 160, 4, 14}, {21, 160, 6, 17}, {25, 160, 5, 17}, {177, 181, 1, 2}, {177, 180, 0, 0},
      {0, 160, 0, 0},   {-5, 160, 0, 0},  {200, 160, 0, 0}, {21, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const QrPlacement p = QrFit(c.modules, c.available);
    EXPECT_EQ(p.module, c.module) << c.modules << " in " << c.available;
    EXPECT_EQ(p.offset, c.offset) << c.modules << " in " << c.available;
    if (p.module > 0) {
      // The code with its quiet zone stays inside the tile.
      EXPECT_GE(p.offset, 2 * p.module);
      EXPECT_LE(p.offset + (c.modules + 2) * p.module, c.available);
    }
  }
}

void MakeItSpin(Inputs& in) { in.transmitActive = true; }

TEST(PanelModelsTest, PreviewIsInstalledAndRemoved) {
  EXPECT_EQ(GetPreview(), nullptr);
  Preview preview;
  preview.adjust = &MakeItSpin;
  preview.advanced = true;
  preview.name = "Demo";
  SetPreview(&preview);
  // The same address comes back, so the caller's object is used in place and must outlive its
  // installation.
  EXPECT_EQ(GetPreview(), &preview);
  Inputs in;
  GetPreview()->adjust(in);
  EXPECT_TRUE(in.transmitActive);
  // Must run before the local preview goes out of scope, or later callers would get a dangling
  // pointer.
  SetPreview(nullptr);
  EXPECT_EQ(GetPreview(), nullptr);
}

}  // namespace
}  // namespace Glasswing::SetupWindow
