#include "ui/SetupLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/tests/FixedMeasure.h"
#include "ui/tests/LayoutTesting.h"

namespace Glasswing::SetupWindow {
namespace {

using Testing::FixedMeasure;
using Testing::FixedMetrics;
using Testing::Words;

// The measurer's defaults, which the worked numbers below use: Caption 6 points per character and
// 16 per line, Title 24 per line, Heading 19, Body and BodyStrong 6.5 / 17, SectionLabel 16,
// MonoValue 7.2 / 16.

View Minimal() {
  View view;
  view.status = "Ready";
  view.pairBody = "Scan me";
  view.footerHint = "Hint";
  return view;
}

TEST(SetupLayoutTest, MinimalWindowColumnByHand) {
  const Layout L = Compute(Minimal(), false, FixedMeasure());
  // "Ready": 5 x 6 = 30, sw 32, pill 72 wide ending at 576.
  EXPECT_EQ(L.pill, (Rect{504, 25, 72, 26}));
  EXPECT_EQ(L.pillDot, (Rect{516, 34, 8, 8}));
  EXPECT_EQ(L.pillText, (Rect{532, 30, 32, 16}));
  EXPECT_EQ(L.title, (Rect{24, 26, 464, 24}));
  EXPECT_FALSE(L.updateCard.Shown());
  EXPECT_FALSE(L.updateButton.Shown());
  EXPECT_FALSE(L.warnCard.Shown());
  EXPECT_FALSE(L.warnButton.Shown());
  // Pairing card at 68; its inner height is the QR tile's 160.
  EXPECT_EQ(L.pairCard, (Rect{24, 68, 552, 200}));
  EXPECT_EQ(L.qrTile, (Rect{44, 88, 160, 160}));
  EXPECT_EQ(L.pairTitle, (Rect{228, 88, 328, 19}));
  EXPECT_EQ(L.pairBody, (Rect{228, 113, 328, 17}));
  EXPECT_EQ(L.nameField, (Rect{228, 220, 256, 28}));
  EXPECT_EQ(L.saveButton, (Rect{492, 220, 64, 28}));
  EXPECT_EQ(L.nameLabel, (Rect{228, 198, 328, 16}));
  // Settings from 284.
  EXPECT_EQ(L.settingsHeader, (Rect{24, 284, 552, 16}));
  EXPECT_EQ(L.settingsCard, (Rect{24, 308, 552, 44}));
  EXPECT_EQ(L.discoverLabel, (Rect{40, 322, 470, 17}));
  EXPECT_EQ(L.discoverSwitch, (Rect{522, 319, 38, 22}));
  // An empty trusted list from 368.
  EXPECT_EQ(L.trustedHeader, (Rect{24, 368, 552, 16}));
  EXPECT_EQ(L.trustedCard, (Rect{24, 392, 552, 44}));
  EXPECT_EQ(L.trustedEmpty, (Rect{40, 406, 520, 17}));
  EXPECT_TRUE(L.peers.empty());
  EXPECT_TRUE(L.trustedRules.empty());
  EXPECT_EQ(L.advancedToggle, (Rect{24, 448, 140, 24}));
  // Closed: no second column.
  EXPECT_FALSE(L.advanced);
  EXPECT_FALSE(L.live.card.Shown());
  EXPECT_FALSE(L.net.card.Shown());
  EXPECT_TRUE(L.live.lines.empty());
  EXPECT_FALSE(L.restartButton.Shown());
  EXPECT_FALSE(L.restartNote.Shown());
  // Footer.
  EXPECT_EQ(L.footerRule, (Rect{24, 488, 552, 1}));
  EXPECT_EQ(L.footerHint, (Rect{24, 505, 452, 16}));
  EXPECT_EQ(L.instance, (Rect{24, 525, 452, 16}));
  EXPECT_EQ(L.closeButton, (Rect{492, 509, 84, 28}));
  EXPECT_EQ(L.width, 600);
  EXPECT_EQ(L.height, 561);
}

TEST(SetupLayoutTest, EmptyStatusGivesTheNarrowestPill) {
  View view = Minimal();
  view.status.clear();
  const Layout L = Compute(view, false, FixedMeasure());
  EXPECT_EQ(L.pill, (Rect{534, 25, 42, 26}));
  EXPECT_EQ(L.pillText.w, 2);
  EXPECT_EQ(L.title.w, 534 - 40);
}

TEST(SetupLayoutTest, CentringRoundsHalvesAwayFromZero) {
  FixedMetrics metrics;
  metrics.Line(Font::Caption) = 17;  // pill text: (26 - 17) / 2 = 4.5 -> 5
  metrics.Line(Font::Title) = 33;    // title: (28 - 33) / 2 = -2.5 -> -3
  metrics.Line(Font::Body) = 19;     // switch label: (44 - 19) / 2 = 12.5 -> 13
  const Layout L = Compute(Minimal(), false, FixedMeasure(metrics));
  EXPECT_EQ(L.pillText.y, 30);
  EXPECT_EQ(L.title.y, 21);
  EXPECT_EQ(L.discoverLabel.y - L.settingsCard.y, 13);
  EXPECT_EQ(L.trustedEmpty.y - L.trustedCard.y, 13);

  const std::pair<float, float> cases[] = {{0.5f, 1},   {1.5f, 2},  {2.5f, 3},    {-0.5f, -1},
                                           {-2.5f, -3}, {2.49f, 2}, {-2.51f, -3}, {0, 0}};
  for (const auto& [x, rounded] : cases) EXPECT_EQ(Nearest(x), rounded) << x;
}

// Every card and both columns: an update ready to install, a local-network warning whose text
// wraps to three lines, a pairing text of six lines, three phones (the middle one without a date)
// and the advanced section with a wrapped value and header rows.
View Full() {
  View view;
  view.status = "Streaming · 12.5 Mbps";  // 21 characters: 126 points
  view.showUpdate = true;
  view.updateAction = 2;
  view.showWarning = true;
  view.warnAction = 2;
  view.warning = Words(30);   // 362 wide: 55 characters, 11 words a line: 3 lines
  view.pairBody = Words(60);  // 328 wide: 50 characters, 10 words a line: 6 lines
  view.peers = {
      {"a", "Ana", "Paired 5 Mar 2026"}, {"b", "Ben", ""}, {"c", "Cy", "Paired 1 Jan 2026"}};
  view.liveItems = {{"Status", "Streaming", false, false},
                    {"Requested by iPhone", "", false, true},
                    {"Engine", std::string(70, 'x'), false, false}};  // 27 a line: 3 lines
  view.netItems = {{"Adaptation", "", false, true}, {"IP", "1.2.3.4", false, false}};
  view.restartNote = Words(20);  // 308 wide: 51 characters, 10 words a line: 2 lines
  view.footerHint = "one\ntwo";
  return view;
}

TEST(SetupLayoutTest, FullWindowBothColumnsByHand) {
  const Layout L = Compute(Full(), true, FixedMeasure());
  EXPECT_EQ(L.pill, (Rect{408, 25, 168, 26}));
  EXPECT_EQ(L.pillText, (Rect{436, 30, 128, 16}));
  EXPECT_EQ(L.title, (Rect{24, 26, 368, 24}));

  // Update card: block 17 + 2 + 16 = 35 over the 28-point minimum.
  EXPECT_EQ(L.updateCard, (Rect{24, 68, 552, 59}));
  EXPECT_EQ(L.updateTitle, (Rect{40, 80, 400, 17}));
  EXPECT_EQ(L.updateDetail, (Rect{40, 99, 400, 16}));
  EXPECT_EQ(L.updateButton, (Rect{452, 83.5f, 108, 28}));  // not rounded

  // Warning card at 139: text 560 - 128 - 70 = 362 wide, 51 tall; the icon centred on the first
  // line, (17 - 18) / 2 = -0.5 -> -1.
  EXPECT_EQ(L.warnCard, (Rect{24, 139, 552, 75}));
  EXPECT_EQ(L.warnText, (Rect{70, 151, 362, 51}));
  EXPECT_EQ(L.warnIcon, (Rect{40, 150, 18, 18}));
  EXPECT_EQ(L.warnButton, (Rect{444, 162.5f, 116, 28}));

  // The pairing card 16 below the warning card; the text makes it taller than the tile.
  EXPECT_EQ(L.pairCard.y, L.warnCard.y + L.warnCard.h + 16);
  EXPECT_EQ(L.pairCard, (Rect{24, 230, 552, 233}));
  EXPECT_EQ(L.qrTile, (Rect{44, 250, 160, 160}));
  EXPECT_EQ(L.pairBody, (Rect{228, 275, 328, 102}));
  EXPECT_EQ(L.nameField, (Rect{228, 415, 256, 28}));
  EXPECT_EQ(L.nameLabel, (Rect{228, 393, 328, 16}));

  EXPECT_EQ(L.settingsHeader, (Rect{24, 479, 552, 16}));
  EXPECT_EQ(L.discoverSwitch, (Rect{522, 514, 38, 22}));

  // Three rows of 56 with rules above the second and third; the name alone is centred.
  EXPECT_EQ(L.trustedHeader, (Rect{24, 563, 552, 16}));
  EXPECT_EQ(L.trustedCard, (Rect{24, 587, 552, 168}));
  EXPECT_FALSE(L.trustedEmpty.Shown());
  ASSERT_EQ(L.peers.size(), 3u);
  ASSERT_EQ(L.trustedRules.size(), 2u);
  EXPECT_EQ(L.trustedRules[0], (Rect{40, 643, 536, 1}));
  EXPECT_EQ(L.trustedRules[1], (Rect{40, 699, 536, 1}));
  EXPECT_EQ(L.peers[0].row, (Rect{24, 587, 552, 56}));
  EXPECT_EQ(L.peers[0].icon, (Rect{40, 604, 14, 22}));
  EXPECT_EQ(L.peers[0].name, (Rect{68, 598, 408, 17}));
  EXPECT_EQ(L.peers[0].detail, (Rect{68, 617, 408, 16}));
  EXPECT_EQ(L.peers[0].forget, (Rect{488, 601, 72, 28}));
  EXPECT_EQ(L.peers[1].name, (Rect{68, 663, 408, 17}));
  EXPECT_EQ(L.peers[1].detail, Rect{});
  EXPECT_EQ(L.peers[1].forget, (Rect{488, 657, 72, 28}));
  EXPECT_EQ(L.peers[2].name, (Rect{68, 710, 408, 17}));
  EXPECT_EQ(L.peers[2].detail, (Rect{68, 729, 408, 16}));
  EXPECT_EQ(L.advancedToggle, (Rect{24, 767, 140, 24}));

  // The live card from the top of the window.
  EXPECT_TRUE(L.advanced);
  EXPECT_EQ(L.live.header, (Rect{600, 24, 340, 16}));
  EXPECT_EQ(L.live.card, (Rect{600, 48, 340, 132}));
  ASSERT_EQ(L.live.lines.size(), 3u);
  EXPECT_EQ(L.live.lines[0].key, (Rect{616, 64, 96, 16}));
  EXPECT_EQ(L.live.lines[0].value, (Rect{724, 64, 200, 16}));
  EXPECT_EQ(L.live.lines[1].key, (Rect{616, 94, 308, 16}));  // a later header: 8 more above
  EXPECT_EQ(L.live.lines[1].value, Rect{});
  EXPECT_EQ(L.live.lines[2].key, (Rect{616, 116, 96, 16}));
  EXPECT_EQ(L.live.lines[2].value, (Rect{724, 116, 200, 48}));
  // The network card 16 below, starting with a header row, grown around the button and note.
  EXPECT_EQ(L.net.header, (Rect{600, 196, 340, 16}));
  ASSERT_EQ(L.net.lines.size(), 2u);
  EXPECT_EQ(L.net.lines[0].key, (Rect{616, 236, 308, 16}));
  EXPECT_EQ(L.net.lines[1].value, (Rect{724, 258, 200, 16}));
  EXPECT_EQ(L.restartButton, (Rect{616, 286, 132, 28}));
  EXPECT_EQ(L.restartNote, (Rect{616, 320, 308, 32}));
  EXPECT_EQ(L.net.card, (Rect{600, 220, 340, 148}));

  // The footer below the taller left column, across both columns.
  EXPECT_EQ(L.footerRule, (Rect{24, 807, 916, 1}));
  EXPECT_EQ(L.footerHint, (Rect{24, 824, 452, 32}));
  EXPECT_EQ(L.instance, (Rect{24, 860, 452, 16}));
  EXPECT_EQ(L.closeButton, (Rect{856, 836, 84, 28}));
  EXPECT_EQ(L.width, 964);
  EXPECT_EQ(L.height, 896);
}

TEST(SetupLayoutTest, ClosingTheAdvancedSectionKeepsTheLeftColumn) {
  const Layout open = Compute(Full(), true, FixedMeasure());
  const Layout closed = Compute(Full(), false, FixedMeasure());
  EXPECT_EQ(closed.width, 600);
  EXPECT_EQ(closed.pairCard, open.pairCard);
  EXPECT_EQ(closed.advancedToggle, open.advancedToggle);
  EXPECT_EQ(closed.footerRule, (Rect{24, 807, 552, 1}));
  EXPECT_EQ(closed.closeButton, (Rect{492, 836, 84, 28}));
  EXPECT_EQ(closed.height, open.height);
  EXPECT_TRUE(closed.live.lines.empty());
  EXPECT_FALSE(closed.restartButton.Shown());
}

TEST(SetupLayoutTest, AdvancedColumnTallerThanTheLeftSetsTheFooter) {
  View view = Minimal();
  for (int i = 0; i < 40; ++i) view.liveItems.push_back({"k", "v", false, false});
  view.restartNote = "Note";
  const Layout L = Compute(view, true, FixedMeasure());
  // 40 rows of 16 + 6 from 64: the live card ends at 64 + 880 + 10 = 954.
  EXPECT_EQ(L.live.card, (Rect{600, 48, 340, 906}));
  EXPECT_EQ(L.net.header.y, 970);
  // Network card: 26 below its header (to 1020), then the button 4 above that and the note.
  EXPECT_EQ(L.restartButton.y, 1016);
  const float bottom = 1016 + 34 + 16 + 16;
  EXPECT_EQ(L.net.card.y + L.net.card.h, bottom);
  EXPECT_EQ(L.footerRule.y, bottom + 16);
  EXPECT_EQ(L.height, bottom + 16 + 17 + 36 + 20);
}

TEST(SetupLayoutTest, AdvancedWithEmptyListsGivesBareCards) {
  View view = Minimal();
  view.restartNote = "Note";
  const Layout L = Compute(view, true, FixedMeasure());
  EXPECT_EQ(L.live.header, (Rect{600, 24, 340, 16}));
  EXPECT_EQ(L.live.card, (Rect{600, 48, 340, 26}));
  EXPECT_EQ(L.net.header, (Rect{600, 90, 340, 16}));
  EXPECT_EQ(L.restartButton, (Rect{616, 136, 132, 28}));
  EXPECT_EQ(L.restartNote, (Rect{616, 170, 308, 16}));
  // 26 below the header, grown to 16 below the note.
  EXPECT_EQ(L.net.card, (Rect{600, 114, 340, 88}));
  EXPECT_EQ(L.width, 964);
}

TEST(SetupLayoutTest, UpdateCardWithoutButtonWhileTheInstallerRuns) {
  View view = Minimal();
  view.showUpdate = true;
  view.updateAction = 0;
  const Layout L = Compute(view, false, FixedMeasure());
  EXPECT_EQ(L.updateTitle.w, 520);
  EXPECT_EQ(L.updateDetail.w, 520);
  EXPECT_FALSE(L.updateButton.Shown());
  // Without a warning the pairing card starts 12 + 4 below the update card.
  EXPECT_EQ(L.pairCard.y, L.updateCard.y + L.updateCard.h + 16);

  view.updateAction = 1;  // Download: 96 wide
  const Layout download = Compute(view, false, FixedMeasure());
  EXPECT_EQ(download.updateButton, (Rect{464, 83.5f, 96, 28}));
  EXPECT_EQ(download.updateTitle.w, 520 - 108);
}

TEST(SetupLayoutTest, WarningCardWidthsByAction) {
  struct Case {
    int action;
    float textW;
    Rect button;
  };
  // A one-line warning: inner 28, the text centred in it, (28 - 17) / 2 = 5.5 -> 6.
  const Case cases[] = {
      {0, 490, Rect{}},
      {1, 560 - 92 - 70, Rect{480, 80, 80, 28}},
      {2, 362, Rect{444, 80, 116, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    View view = Minimal();
    view.showWarning = true;
    view.warnAction = c.action;
    view.warning = "Short";
    const Layout L = Compute(view, false, FixedMeasure());
    EXPECT_EQ(L.warnCard, (Rect{24, 68, 552, 52}));
    EXPECT_EQ(L.warnText, (Rect{70, 86, c.textW, 17}));
    EXPECT_EQ(L.warnButton, c.button);
    EXPECT_EQ(L.pairCard.y, 68 + 52 + 16);
  }
}

TEST(SetupLayoutTest, HeightIsAWholeNumberAndWidthOneOfTwo) {
  FixedMetrics metrics;
  metrics.Line(Font::Caption) = 15;
  metrics.Line(Font::Body) = 18;
  for (bool open : {false, true}) {
    for (const View& view : {Minimal(), Full()}) {
      const Layout L = Compute(view, open, FixedMeasure(metrics));
      EXPECT_EQ(L.height, std::ceil(L.height));
      EXPECT_EQ(L.width, open ? 964 : 600);
      EXPECT_GT(L.height, L.footerHint.y);
    }
  }
}

TEST(SetupLayoutTest, FontSpecsAndButtonWidths) {
  struct FontCase {
    int font;
    float size;
    int weight;
    bool mono;
  };
  const FontCase fonts[] = {{0, 20, 600, false}, {1, 15, 600, false}, {2, 13, 400, false},
                            {3, 13, 600, false}, {4, 13, 500, false}, {5, 12, 600, false},
                            {6, 12, 400, false}, {7, 12, 400, true},  {8, 30, 600, true},
                            {9, 13, 400, false}, {-1, 13, 400, false}};
  for (const FontCase& c : fonts) {
    const FontSpec spec = Spec(static_cast<Font>(c.font));
    EXPECT_EQ(spec.size, c.size) << c.font;
    EXPECT_EQ(spec.weight, c.weight) << c.font;
    EXPECT_EQ(spec.monospaced, c.mono) << c.font;
  }
  const float widths[] = {96, 108, 80, 116, 64, 72, 84, 140, 132, 96, 96, 128};
  for (int b = 0; b < 12; ++b) EXPECT_EQ(ButtonWidth(static_cast<Button>(b)), widths[b]) << b;
  EXPECT_EQ(ButtonWidth(static_cast<Button>(12)), 80);
  EXPECT_EQ(ButtonWidth(static_cast<Button>(-3)), 80);
}

TEST(SetupLayoutTest, RealViewLaysOutWithTheRealTexts) {
  // The model's own texts through the layout: the long fixed texts wrap, nothing overlaps down the
  // left column.
  Inputs in;
  in.transmitActive = true;
  in.networkFlags = 0x08;
  in.update = {"0.4.0", true, false};
  in.peers = {{"id-1", "Ana", "2026-03-05T10:00:00Z"}};
  const View view = BuildView(in);
  const Layout L = Compute(view, true, FixedMeasure());
  EXPECT_GT(L.warnText.h, 17);  // the local-network text needs several lines at 362
  EXPECT_EQ(L.warnCard.h, L.warnText.h + 24);
  const Rect column[] = {L.updateCard,   L.warnCard,    L.pairCard,      L.settingsHeader,
                         L.settingsCard, L.trustedCard, L.advancedToggle};
  for (size_t i = 1; i < std::size(column); ++i) {
    EXPECT_GE(column[i].y, column[i - 1].y + column[i - 1].h) << i;
  }
  ASSERT_EQ(L.live.lines.size(), view.liveItems.size());
  ASSERT_EQ(L.net.lines.size(), view.netItems.size());
  EXPECT_GE(L.footerRule.y, L.net.card.y + L.net.card.h);
  EXPECT_GE(L.footerRule.y, L.advancedToggle.y + L.advancedToggle.h);
}

}  // namespace
}  // namespace Glasswing::SetupWindow
