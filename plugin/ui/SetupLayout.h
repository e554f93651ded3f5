// The setup window's geometry: Compute turns a View (SetupView.h) into the window's content size
// and one rectangle per text, card and control. It never measures text itself; the caller passes a
// Measure with the platform's two text-measuring callbacks. The font roles (Font, Spec) and the
// button widths (ButtonWidth) here are shared by every window of the plug-in.
//
// The window is one column 600 points wide; the advanced section adds a second column on the
// right and widens it to 964. Points, origin at the top left of the content, y growing downward.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/SetupView.h"

namespace Glasswing::SetupWindow {

enum class Font : int32_t {
  Title = 0,         // window heading
  Heading = 1,       // card and panel titles
  Body = 2,          // body, warning and empty-list text
  BodyStrong = 3,    // update title, phone names
  ButtonLabel = 4,   // button titles
  SectionLabel = 5,  // section and card headers
  Caption = 6,       // status pill, secondary text, keys
  MonoValue = 7,     // key/value values
  CodeDigit = 8,     // pairing code digits
};

struct FontSpec {
  float size = 13;   // points
  int weight = 400;  // 100-900
  bool monospaced = false;
};

FontSpec Spec(Font font);

// A rectangle whose w or h is not above zero means that its element is not shown.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  bool Shown() const { return w > 0 && h > 0; }
  bool operator==(const Rect&) const = default;
};

// The platform's text measures, both rounded up to whole points. Both must be set.
struct Measure {
  // The height of the text in the font, word-wrapped at maxWidth; kSingleLine: one unwrapped line.
  std::function<float(const std::string& text, Font font, float maxWidth)> height;
  // The width of the text on one line.
  std::function<float(const std::string& text, Font font)> width;

  static constexpr float kSingleLine = 10000;

  // The height of one line in the font.
  float LineHeight(Font font) const { return height("Ag", font, kSingleLine); }
};

struct KvLine {
  Rect key;
  Rect value;
};

struct KvCard {
  Rect header;
  Rect card;
  std::vector<KvLine> lines;  // one per KvItem, in item order
};

struct Layout {
  struct PeerLayout {
    Rect row;
    Rect icon;
    Rect name;
    Rect detail;
    Rect forget;
  };

  float width = 600;
  float height = 0;
  Rect title;
  Rect pill;
  Rect pillDot;
  Rect pillText;
  Rect updateCard;
  Rect updateTitle;
  Rect updateDetail;
  Rect updateButton;
  Rect warnCard;
  Rect warnIcon;
  Rect warnText;
  Rect warnButton;
  Rect pairCard;
  Rect qrTile;
  Rect pairTitle;
  Rect pairBody;
  Rect nameLabel;
  Rect nameField;
  Rect saveButton;
  Rect settingsHeader;
  Rect settingsCard;
  Rect discoverLabel;
  Rect discoverSwitch;
  Rect trustedHeader;
  Rect trustedCard;
  Rect trustedEmpty;
  std::vector<PeerLayout> peers;
  std::vector<Rect> trustedRules;
  Rect advancedToggle;
  bool advanced = false;
  KvCard live;
  KvCard net;
  Rect restartButton;
  Rect restartNote;
  Rect footerRule;
  Rect footerHint;
  Rect instance;
  Rect closeButton;
};

Layout Compute(const View& view, bool advancedOpen, const Measure& measure);

// The button's width in points; 80 for a value outside the vocabulary.
float ButtonWidth(Button button);

// x rounded to the nearest whole number, halves away from zero.
float Nearest(float x);

}  // namespace Glasswing::SetupWindow
