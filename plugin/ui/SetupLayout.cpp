/*
 * Stacks the window's sections from top to bottom with a running y: each block measures its texts,
 * places its rectangles and moves y past itself and the gap below. Heights come before boxes,
 * because a card can only be sized once its wrapped text is known. What the view doesn't show
 * keeps its zero rectangle, which is how the drawing code knows to skip it. The advanced column is
 * placed on its own from the top by PlaceKv, and the two columns meet again at the footer, which
 * goes below the longer one.
 */
#include "ui/SetupLayout.h"

#include <algorithm>
#include <cmath>

namespace Glasswing::SetupWindow {
namespace {

// The advanced column: cards at x 600, 340 wide, their contents 16 in.
constexpr float kKvCardX = 600;
constexpr float kKvCardW = 340;
constexpr float kKvInnerX = 616;
constexpr float kKvInnerW = 308;
constexpr float kKvKeyW = 96;
// The key column ends at 616 + 96 = 712, 12 points before the values. These end at 724 + 200 =
// 924, the same right edge as 616 + 308, so the numbers must change together.
constexpr float kKvValueX = 724;
constexpr float kKvValueW = 200;

// Places one key/value card with its header at top; returns the card's bottom.
float PlaceKv(const Measure& m, const std::vector<KvItem>& items, KvCard& out, float top) {
  // Rows are appended to out.lines, so out must come in empty for the lines to match the items by
  // index.
  const float hS = m.LineHeight(Font::SectionLabel);
  out.header = {kKvCardX, top, kKvCardW, hS};
  const float hM = m.LineHeight(Font::MonoValue);
  const float cardY = top + hS + 8;
  float y = cardY + 16;
  for (size_t i = 0; i < items.size(); ++i) {
    const KvItem& item = items[i];
    KvLine line;
    if (item.header) {
      // A group header gets 8 extra points above it, except as the first row, where the card's
      // padding already separates it.
      const float ly = i == 0 ? y : y + 8;
      line.key = {kKvInnerX, ly, kKvInnerW, m.LineHeight(Font::SectionLabel)};
      y = ly + line.key.h + 6;
    } else {
      // At least one line high, so a short or empty value still takes a full row; a wrapped value
      // pushes the next rows down.
      const float hV = std::max(m.height(item.value, Font::MonoValue, kKvValueW), hM);
      line.key = {kKvInnerX, y, kKvKeyW, m.LineHeight(Font::Caption)};
      line.value = {kKvValueX, y, kKvValueW, hV};
      y = y + hV + 6;
    }
    out.lines.push_back(line);
  }
  // The last row already left 6 points below it; 10 more make 16, the same padding as at the top.
  y = y + 10;
  out.card = {kKvCardX, cardY, kKvCardW, y - cardY};
  return y;
}

}  // namespace

float Nearest(float x) { return std::round(x); }

FontSpec Spec(Font font) {
  switch (font) {
    case Font::Title:
      return {20, 600, false};
    case Font::Heading:
      return {15, 600, false};
    case Font::Body:
      return {13, 400, false};
    case Font::BodyStrong:
      return {13, 600, false};
    case Font::ButtonLabel:
      return {13, 500, false};
    case Font::SectionLabel:
      return {12, 600, false};
    case Font::Caption:
      return {12, 400, false};
    case Font::MonoValue:
      return {12, 400, true};
    case Font::CodeDigit:
      return {30, 600, true};
  }
  // Reached only by a value outside the enum, which then gets the Body font. The switch has no
  // default label, so a compiler with switch warnings can point out a role that was added without
  // a case.
  return {13, 400, false};
}

// Widths are fixed and not measured from the titles, so a longer title in ButtonTitle needs a new
// number here. Compute repeats the widths of Save (64), Forget (72), Close (84) and the Advanced
// info toggle (140) as plain numbers, which must be changed along with these.
float ButtonWidth(Button button) {
  switch (button) {
    case Button::Download:
      return 96;
    case Button::UpdateNow:
      return 108;
    case Button::Fix:
      return 80;
    case Button::OpenSettings:
      return 116;
    case Button::Save:
      return 64;
    case Button::Forget:
      return 72;
    case Button::Close:
      return 84;
    case Button::AdvancedInfo:
      return 140;
    case Button::RestartNetwork:
      return 132;
    case Button::Cancel:
      return 96;
    case Button::Later:
      return 96;
    case Button::ShowInstaller:
      return 128;
  }
  return 80;
}

Layout Compute(const View& view, bool advancedOpen, const Measure& m) {
  Layout L;
  L.advanced = advancedOpen;

  // Status pill, its right edge at 576.
  const float sw = std::ceil(m.width(view.status, Font::Caption)) + 2;
  // 28 points on the left for the dot and 12 on the right. A status 60 wide gives sw 62 and pw
  // 102: the pill starts at 474, the text runs from 502 to 564.
  const float pw = sw + 40;
  L.pill = {576 - pw, 25, pw, 26};
  L.pillDot = {L.pill.x + 12, 34, 8, 8};
  const float hCap = m.LineHeight(Font::Caption);
  // Rounding the centring offset keeps text on whole points: a 15-point line in the 26-point pill
  // gives 5.5, so 6, and starts at 31.
  L.pillText = {L.pill.x + 28, 25 + Nearest((26 - hCap) / 2), sw, hCap};

  const float hTitle = m.LineHeight(Font::Title);
  // The title ends 16 points before the pill, so a longer status leaves it less room.
  L.title = {24, 24 + Nearest((28 - hTitle) / 2), L.pill.x - 40, hTitle};

  float y = 68;

  if (view.showUpdate) {
    const float hT = m.LineHeight(Font::BodyStrong);
    const float hD = m.LineHeight(Font::Caption);
    const float bw = ButtonWidth(view.updateAction == 2 ? Button::UpdateNow : Button::Download);
    const float block = hT + 2 + hD;
    // The content is at least as high as the 28-point button; the 24 added to the card is 12
    // points of padding above and below.
    const float inner = std::max(28.0f, block);
    L.updateCard = {24, 68, 552, inner + 24};
    // Without a button the text reaches 560. With Download (96) it is 412 wide and ends at 452, 12
    // points before the button at 464.
    const float textW = view.updateAction == 0 ? 520 : 520 - (bw + 12);
    const float ty = 80 + Nearest((inner - block) / 2);
    L.updateTitle = {40, ty, textW, hT};
    L.updateDetail = {40, ty + hT + 2, textW, hD};
    if (view.updateAction != 0) L.updateButton = {560 - bw, 80 + (inner - 28) / 2, bw, 28};
    y = 68 + inner + 24 + 12;
  }

  if (view.showWarning) {
    const float bw = ButtonWidth(view.warnAction == 1 ? Button::Fix : Button::OpenSettings);
    const float textW = view.warnAction == 0 ? 490 : 560 - (bw + 12) - 70;
    // The width has to be settled first, since the button narrows the text and so decides how many
    // lines it wraps to.
    const float hW = m.height(view.warning, Font::Body, textW);
    const float inner = std::max(28.0f, hW);
    L.warnCard = {24, y, 552, inner + 24};
    const float top = y + 12;
    const float ty = top + Nearest((inner - hW) / 2);
    L.warnText = {70, ty, textW, hW};
    // The icon is aligned with the first line of text, not with the whole card. The offset may be
    // negative: a 16-point line puts the 18-point icon 1 point higher than the text.
    L.warnIcon = {40, ty + Nearest((m.LineHeight(Font::Body) - 18) / 2), 18, 18};
    if (view.warnAction != 0) L.warnButton = {560 - bw, top + (inner - 28) / 2, bw, 28};
    y = L.warnCard.y + L.warnCard.h + 12;
  }

  // Each notice card left 12 points below it; 4 more give the 16 used between the other sections.
  // With neither card y stays at 68.
  if (view.showUpdate || view.showWarning) y += 4;

  // Pairing card: the QR tile on the left, title, text, name label, field and Save on the right.
  {
    L.qrTile = {44, y + 20, 160, 160};
    const float top = y + 20;
    const float hT = m.LineHeight(Font::Heading);
    const float hB = m.height(view.pairBody, Font::Body, 328);
    const float hL = m.LineHeight(Font::Caption);
    // The tile's 160 points are the minimum; a long body makes the card grow instead. The 16 in
    // the sum is the smallest gap between the body and the name label.
    const float inner = std::max(160.0f, hT + 6 + hB + 16 + hL + 6 + 28);
    L.pairTitle = {228, top, 328, hT};
    L.pairBody = {228, top + hT + 6, 328, hB};
    // Field and label are placed upward from the bottom, so spare height falls between the body
    // and the label. Heights of 19, 48 and 15 add up to 138, so inner is 160 and that gap grows
    // from 16 to 38.
    const float fy = top + inner - 28;
    L.nameField = {228, fy, 256, 28};
    L.saveButton = {492, fy, 64, 28};
    L.nameLabel = {228, fy - 6 - hL, 328, hL};
    L.pairCard = {24, y, 552, inner + 40};
    y = y + inner + 40 + 16;
  }

  // Settings.
  {
    const float hS = m.LineHeight(Font::SectionLabel);
    L.settingsHeader = {24, y, 552, hS};
    y = y + hS + 8;
    const float hR = m.LineHeight(Font::Body);
    L.discoverLabel = {40, y + Nearest((44 - hR) / 2), 470, hR};
    L.discoverSwitch = {522, y + 11, 38, 22};
    L.settingsCard = {24, y, 552, 44};
    y = y + 44;
  }

  // Trusted phones.
  {
    y = y + 16;
    L.trustedHeader = {24, y, 552, m.LineHeight(Font::SectionLabel)};
    const float cardTop = y + L.trustedHeader.h + 8;
    y = cardTop;
    if (view.peers.empty()) {
      const float hB = m.LineHeight(Font::Body);
      L.trustedEmpty = {40, cardTop + Nearest((44 - hB) / 2), 520, hB};
      y = cardTop + 44;
    } else {
      const float hN = m.LineHeight(Font::BodyStrong);
      const float hDt = m.LineHeight(Font::Caption);
      for (size_t i = 0; i < view.peers.size(); ++i) {
        // A rule on top of each row but the first: three phones get two rules.
        if (i > 0) L.trustedRules.push_back({40, y, 536, 1});
        const bool hasDetail = !view.peers[i].detail.empty();
        const float block = hN + (hasDetail ? 2 + hDt : 0);
        // A row without a detail centres the name alone: a 16-point name starts 20 below the row's
        // top, but 12 below it when a 15-point detail follows.
        const float ny = y + Nearest((56 - block) / 2);
        Layout::PeerLayout row;
        row.row = {24, y, 552, 56};
        row.icon = {40, y + 17, 14, 22};
        row.name = {68, ny, 408, hN};
        if (hasDetail) row.detail = {68, ny + hN + 2, 408, hDt};
        row.forget = {488, y + 14, 72, 28};
        L.peers.push_back(row);
        y = y + 56;
      }
    }
    // Set after the rows, because its height is what they added up to: 44 for the empty text,
    // otherwise 56 per phone.
    L.trustedCard = {24, cardTop, 552, y - cardTop};
  }

  y = y + 12;
  L.advancedToggle = {24, y, 140, 24};
  y = y + 24;

  float ruleW = L.width - 48;
  if (advancedOpen) {
    const float b1 = PlaceKv(m, view.liveItems, L.live, 24);
    const float b2 = PlaceKv(m, view.netItems, L.net, b1 + 16);
    // PlaceKv left 16 points of padding under the last row, so the button starts 12 points below
    // that row.
    const float ry = b2 - 4;  // the button sits inside the network card
    L.restartButton = {616, ry, ButtonWidth(Button::RestartNetwork), 28};
    const float hN = m.height(view.restartNote, Font::Caption, 308);
    L.restartNote = {616, ry + 34, 308, hN};
    const float bottom = ry + 34 + hN + 16;
    L.net.card.h = bottom - L.net.card.y;  // the network card encloses the button and the note
    L.width = 964;
    // The footer must clear both columns, whichever is longer.
    y = std::max(y, bottom);
    ruleW = 916;
  }

  // Footer: a rule, the hint and instance lines on the left, Close on the right.
  y = y + 16;
  L.footerRule = {24, y, ruleW, 1};
  const float hH = m.height(view.footerHint, Font::Caption, 452);
  const float hI = m.LineHeight(Font::Caption);
  const float hy = y + 17;
  L.footerHint = {24, hy, 452, hH};
  L.instance = {24, hy + hH + 4, 452, hI};
  const float block = hH + 4 + hI;
  // The right edge is the end of the footer rule: 576 with one column, 940 with two.
  L.closeButton = {ruleW + 24 - 84, hy + Nearest((block - 28) / 2), 84, 28};
  L.height = std::ceil(hy + block + 20);
  return L;
}

}  // namespace Glasswing::SetupWindow
