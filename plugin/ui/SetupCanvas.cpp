// The setup window's drawing: background, status pill, the cards and their texts, the QR code's
// modules. The controls on top draw themselves.
#include <cairo.h>

#include <cmath>

#include "ui/Attrs.h"
#include "ui/PanelModels.h"
#include "ui/SetupWindow.h"

namespace Glasswing {
namespace {

using SetupWindow::Font;
using SetupWindow::Rgb;
using SetupWindow::ToRect;

// Packs red into the lowest byte, green into the next and blue above them: Rgb8(28, 28, 30) is
// 0x1E1C1C. That is the reverse of the usual RRGGBB order, so write new colours through this
// function and not as hex literals.
constexpr Rgb Rgb8(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

constexpr Rgb kBackground = Rgb8(28, 28, 30);
constexpr Rgb kCardFill = Rgb8(44, 44, 46);
constexpr Rgb kCardStroke = Rgb8(58, 58, 60);
constexpr Rgb kPrimary = Rgb8(245, 245, 247);
constexpr Rgb kSecondary = Rgb8(161, 161, 166);
constexpr Rgb kTertiary = Rgb8(110, 110, 115);
// The two tones colour the pill's dot: this one for tone 0, kToneReady for tone 1. Other tones use
// kTertiary.
constexpr Rgb kToneStreaming = Rgb8(48, 209, 88);
constexpr Rgb kToneReady = Rgb8(188, 156, 255);
constexpr Rgb kUpdateFill = Rgb8(43, 36, 66);
constexpr Rgb kUpdateStroke = Rgb8(66, 48, 120);
constexpr Rgb kWarnFill = Rgb8(60, 46, 27);
constexpr Rgb kWarnStroke = Rgb8(107, 74, 23);
constexpr Rgb kWarnIcon = Rgb8(255, 159, 10);
constexpr Rgb kAccent = Rgb8(124, 77, 255);
constexpr Rgb kFieldStroke = Rgb8(72, 72, 74);

// The path runs half a point inside the rectangle because a stroke is centred on its path: for a
// card at x 24 the 1-point border covers 24 to 25, stays within the laid-out area and keeps its
// edges on whole points. A card the layout left empty is skipped here, so callers need no test of
// their own.
void Card(AppKit::DrawContext& c, const SetupWindow::Rect& r, Rgb fill, Rgb stroke) {
  if (!r.Shown()) return;
  const AppKit::Rect inset = ToRect(r).Inset(0.5, 0.5);
  c.FillRoundedRect(inset, 12, SetupWindow::ToColor(fill));
  c.StrokeRoundedRect(inset, 12, SetupWindow::ToColor(stroke), 1);
}

// One line, cut at the end when too long.
void Line(AppKit::DrawContext& c, const std::string& text, const SetupWindow::Rect& r, Font font,
          Rgb color) {
  // Compute leaves the rectangle of an absent element at zero size, so this test is what hides it.
  if (text.empty() || !r.Shown()) return;
  c.DrawText(text, SetupWindow::Attrs(font, color, false, AppKit::TextAlignment::Left), ToRect(r));
}

// Word-wrapped, with four points more height than laid out (so the last line's descenders stay).
void Wrapped(AppKit::DrawContext& c, const std::string& text, const SetupWindow::Rect& r, Font font,
             Rgb color) {
  if (text.empty() || !r.Shown()) return;
  // Works on a copy, so the extra height doesn't reach the layout and nothing below moves down.
  AppKit::Rect rect = ToRect(r);
  rect.h += 4;
  c.DrawText(text, SetupWindow::Attrs(font, color, true, AppKit::TextAlignment::Left), rect);
}

void Fill(AppKit::DrawContext& c, const SetupWindow::Rect& r, Rgb color) {
  if (r.Shown()) c.FillRect(ToRect(r), SetupWindow::ToColor(color));
}

// Draws one advanced card from two parallel lists: items[i] has the text and card.lines[i] its
// place. The header stands above the card, not on it. The loop stops at the end of the shorter
// list, so a view and a layout of different lengths cannot cause a read past either end.
void KvCard(AppKit::DrawContext& c, const std::string& header, const SetupWindow::KvCard& card,
            const std::vector<SetupWindow::KvItem>& items) {
  Line(c, header, card.header, Font::SectionLabel, kSecondary);
  Card(c, card.card, kCardFill, kCardStroke);
  for (size_t i = 0; i < items.size() && i < card.lines.size(); ++i) {
    const SetupWindow::KvItem& item = items[i];
    const SetupWindow::KvLine& line = card.lines[i];
    // A group header has only a key rectangle, as wide as the card's contents; its value rectangle
    // stays empty.
    if (item.header) {
      Line(c, item.key, line.key, Font::SectionLabel, kTertiary);
      continue;
    }
    Line(c, item.key, line.key, Font::Caption, kSecondary);
    Wrapped(c, item.value, line.value, Font::MonoValue, item.dim ? kTertiary : kPrimary);
  }
}

}  // namespace

// Paints from back to front, so each fill must come before what lies on it. view_ and layout_ have
// to belong together: the texts come from one, their places from the other, and the lists are
// matched by index.
void GWSetupWindowController::DrawCanvas(AppKit::DrawContext& c) {
  const SetupWindow::View& v = view_;
  const SetupWindow::Layout& l = layout_;
  cairo_t* cr = c.Cairo();
  // Covers the whole canvas first, so nothing of the previous picture remains where an element has
  // moved or gone.
  c.FillRect(canvas_->Bounds(), SetupWindow::ToColor(kBackground));

  // Title and status pill.
  Line(c, v.title, l.title, Font::Title, kPrimary);
  if (l.pill.Shown()) {
    const AppKit::Rect pill = ToRect(l.pill).Inset(0.5, 0.5);
    // The corner radius follows the pill's height: 26 points give 13.
    c.FillRoundedRect(pill, l.pill.h / 2, SetupWindow::ToColor(kCardFill));
    c.StrokeRoundedRect(pill, l.pill.h / 2, SetupWindow::ToColor(kCardStroke), 1);
  }
  const Rgb dot = v.tone == 0 ? kToneStreaming : v.tone == 1 ? kToneReady : kTertiary;
  if (l.pillDot.Shown()) c.FillOval(ToRect(l.pillDot), SetupWindow::ToColor(dot));
  Line(c, v.status, l.pillText, Font::Caption, v.tone == 2 ? kSecondary : kPrimary);

  if (v.showUpdate) {
    Card(c, l.updateCard, kUpdateFill, kUpdateStroke);
    Line(c, v.updateTitle, l.updateTitle, Font::BodyStrong, kPrimary);
    Line(c, v.updateDetail, l.updateDetail, Font::Caption, kSecondary);
  }

  if (v.showWarning) {
    Card(c, l.warnCard, kWarnFill, kWarnStroke);
    if (l.warnIcon.Shown()) {
      const AppKit::Rect icon = ToRect(l.warnIcon);
      c.FillOval(icon, SetupWindow::ToColor(kWarnIcon));
      const AppKit::TextAttributes mark =
          SetupWindow::Attrs(Font::BodyStrong, kBackground, false, AppKit::TextAlignment::Center);
      // The mark's own height is measured to centre it in the disc: with an 18-point icon and a
      // height of 16 it starts 1 point below the icon's top. It takes the background colour to
      // stand out dark on the orange.
      const double h = AppKit::MeasureText("!", mark, 0).height;
      c.DrawText("!", mark, {icon.x, icon.y + (icon.h - h) / 2, icon.w, h});
    }
    Wrapped(c, v.warning, l.warnText, Font::Body, kPrimary);
  }

  // Pairing card with the QR code and the name.
  Card(c, l.pairCard, kCardFill, kCardStroke);
  if (l.qrTile.Shown()) {
    const AppKit::Rect tile = ToRect(l.qrTile);
    // The tile is white whatever the theme colours are, since the code needs dark modules on a
    // light ground. It is painted even for the empty code, which leaves a plain white square.
    c.FillRoundedRect(tile, 10, AppKit::Color::White());
    const SetupWindow::QrPlacement fit = SetupWindow::QrFit(qr_.size, l.qrTile.w);
    if (fit.module > 0) {
      AppKit::DrawContext::SetColor(cr, AppKit::Color::Black());
      for (int y = 0; y < qr_.size; ++y) {
        for (int x = 0; x < qr_.size; ++x) {
          if (!qr_.GetModule(x, y)) continue;
          // Dark modules are only collected into one path here, offset by the quiet zone that
          // QrFit worked out. The single cairo_fill after the loops paints them together and
          // clears the path, so nothing is left over for later cairo calls.
          cairo_rectangle(cr, tile.x + fit.offset + x * fit.module,
                          tile.y + fit.offset + y * fit.module, fit.module, fit.module);
        }
      }
      cairo_fill(cr);
    }
  }
  Line(c, v.pairTitle, l.pairTitle, Font::Heading, kPrimary);
  Wrapped(c, v.pairBody, l.pairBody, Font::Body, kSecondary);
  Line(c, v.nameLabel, l.nameLabel, Font::Caption, kSecondary);
  // Only the field's frame is painted here; the text control lies on top. The border depends on
  // nameFocused_, so a change of focus shows up only after the canvas is drawn again.
  if (l.nameField.Shown()) {
    const AppKit::Rect field = ToRect(l.nameField).Inset(0.5, 0.5);
    c.FillRoundedRect(field, 7, SetupWindow::ToColor(kBackground));
    c.StrokeRoundedRect(field, 7, SetupWindow::ToColor(nameFocused_ ? kAccent : kFieldStroke), 1);
  }

  // Settings.
  Line(c, v.settingsHeader, l.settingsHeader, Font::SectionLabel, kSecondary);
  Card(c, l.settingsCard, kCardFill, kCardStroke);
  Line(c, v.discoverableLabel, l.discoverLabel, Font::Body, kPrimary);

  // Trusted phones.
  Line(c, v.trustedHeader, l.trustedHeader, Font::SectionLabel, kSecondary);
  Card(c, l.trustedCard, kCardFill, kCardStroke);
  // The rules come after the card, whose fill would otherwise cover them.
  for (const SetupWindow::Rect& rule : l.trustedRules) Fill(c, rule, kCardStroke);
  if (v.peers.empty()) Line(c, v.trustedEmpty, l.trustedEmpty, Font::Body, kSecondary);
  for (size_t i = 0; i < v.peers.size() && i < l.peers.size(); ++i) {
    const SetupWindow::Layout::PeerLayout& p = l.peers[i];
    if (p.icon.Shown()) {
      const AppKit::Rect icon = ToRect(p.icon);
      // The inset is half of the 1.5-point stroke, so the outline's outer edge meets the icon's
      // rectangle.
      c.StrokeRoundedRect(icon.Inset(0.75, 0.75), 3, SetupWindow::ToColor(kSecondary), 1.5);
      AppKit::DrawContext::SetColor(cr, SetupWindow::ToColor(kSecondary));
      cairo_set_line_width(cr, 1.5);
      // A 4-point dash centred near the top of the phone outline: for an icon at x 40, 14 wide, it
      // runs from 45 to 49. It goes straight to cairo, so colour and line width are set just
      // before it.
      cairo_move_to(cr, icon.x + icon.w / 2 - 2, icon.y + 3.5);
      cairo_line_to(cr, icon.x + icon.w / 2 + 2, icon.y + 3.5);
      cairo_stroke(cr);
    }
    Line(c, v.peers[i].name, p.name, Font::BodyStrong, kPrimary);
    Line(c, v.peers[i].detail, p.detail, Font::Caption, kSecondary);
  }

  // Advanced.
  if (l.advanced) {
    KvCard(c, v.liveHeader, l.live, v.liveItems);
    KvCard(c, v.netHeader, l.net, v.netItems);
    Wrapped(c, v.restartNote, l.restartNote, Font::Caption, kTertiary);
  }

  // Footer.
  Fill(c, l.footerRule, kCardStroke);
  Wrapped(c, v.footerHint, l.footerHint, Font::Caption, kTertiary);
}

}  // namespace Glasswing
