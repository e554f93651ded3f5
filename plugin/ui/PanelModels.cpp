/*
 * Turns inputs into texts and texts into rectangles, stacking each panel from top to bottom. Each
 * row starts a fixed gap below the one before, so text that wraps to more lines pushes down what
 * follows and raises the final height. The build step comes first, because the compute step
 * measures the strings it produced. Apart from the preview pointer, nothing is kept between calls.
 */
#include "ui/PanelModels.h"

#include <atomic>
#include <cmath>

#include "foundation/BuildVersion.h"

namespace Glasswing::SetupWindow {
namespace {

std::atomic<const Preview*> sPreview{nullptr};

constexpr float kPanelWidth = 380;
constexpr float kPanelTextX = 24;
// The panel's 380 less a margin of 24 on each side.
constexpr float kPanelTextW = 332;
constexpr float kDigitW = 44;
constexpr float kDigitH = 60;
constexpr float kDigitGap = 8;
// Between the two halves of an even-length code, so that it reads as two groups.
constexpr float kDigitGroupGap = 16;

const char* HostName(int32_t host) { return host == 1 ? "After Effects" : "Premiere Pro"; }

}  // namespace

PairingView BuildPairingView(const std::string& code, const std::string& phoneName) {
  PairingView view;
  view.title = "Pair this iPhone";
  view.message = phoneName.empty() ? "An iPhone wants to connect to this computer."
                                   : "“" + phoneName + "” wants to connect to this computer.";
  view.code = code;
  view.hint = "Type this code on the iPhone. This window closes by itself once they're paired.";
  return view;
}

PairingLayout ComputePairing(const PairingView& view, const Measure& m) {
  PairingLayout L;
  // The title is fixed text and gets one line's height; the message holds the phone's name and may
  // wrap, so it is measured.
  const float hT = m.LineHeight(Font::Heading);
  L.title = {kPanelTextX, 24, kPanelTextW, hT};
  float y = 24 + hT;
  const float hM = m.height(view.message, Font::Body, kPanelTextW);
  L.message = {kPanelTextX, y + 6, kPanelTextW, hM};
  y = y + 6 + hM + 20;  // the top of the digit boxes

  const size_t n = view.code.size();
  // Guards the unsigned n - 1 below, which would wrap around for an empty code.
  if (n > 0) {
    const bool grouped = n % 2 == 0;
    // The group gap replaces one ordinary gap, so only the difference is added. Six digits take 6
    // * 44 + 5 * 8 + 8 = 312 points, which puts the first box at 24 + (332 - 312) / 2 = 34.
    const float total = kDigitW * static_cast<float>(n) + kDigitGap * static_cast<float>(n - 1) +
                        (grouped ? kDigitGroupGap - kDigitGap : 0);
    float x = kPanelTextX + Nearest((kPanelTextW - total) / 2);
    for (size_t i = 0; i < n; ++i) {
      L.digits.push_back({x, y, kDigitW, kDigitH});
      // The wider gap follows the first half: after box n/2 counted from one.
      const bool groupBreak = grouped && i + 1 == n / 2;
      // With six digits the boxes start at 34, 86, 138, 198, 250 and 302, and the row ends at 346,
      // 10 points short of the text's right edge.
      x += kDigitW + (groupBreak ? kDigitGroupGap : kDigitGap);
    }
  }

  const float hH = m.height(view.hint, Font::Caption, kPanelTextW);
  // The 80 is the box height of 60 plus a gap of 20; it is kept even when there are no boxes.
  L.hint = {kPanelTextX, y + 80, kPanelTextW, hH};
  const float cy = y + 80 + hH + 20;
  const float cancelW = ButtonWidth(Button::Cancel);
  L.cancel = {(kPanelWidth - cancelW) / 2, cy, cancelW, 28};
  L.height = std::ceil(cy + 28 + 20);
  return L;
}

UpdatePromptView BuildUpdatePromptView(const Inputs& in) {
  UpdatePromptView view;
  const std::string host = HostName(in.host);
  const std::string& v = in.update.version;
  if (in.update.launched) {
    view.installerOpen = true;
    view.title = "The Tidescope " + v + " installer is open";
    view.detail = "Follow it to finish the update.";
    view.note = "If you can't see it, it may be behind " + host + ".";
    view.primary = Button::ShowInstaller;
    view.secondary = Button::Close;
  } else {
    view.installerOpen = false;
    view.title = "Tidescope " + v + " is ready";
    view.detail = std::string("You have ") + kBuildVersion + ".";
    view.note = host + " will close, update and reopen\nin about half a minute.";
    view.primary = Button::UpdateNow;
    view.secondary = Button::Later;
  }
  return view;
}

UpdatePromptLayout ComputeUpdatePrompt(const UpdatePromptView& view, const Measure& m) {
  UpdatePromptLayout L;
  // Centred, as (380 - 44) / 2 = 168. The icon ends at 68, which leaves 14 points above the title
  // at 82.
  L.icon = {168, 24, 44, 44};
  const float hT = m.height(view.title, Font::Heading, kPanelTextW);
  L.title = {kPanelTextX, 82, kPanelTextW, hT};
  const float hD = m.height(view.detail, Font::Body, kPanelTextW);
  L.detail = {kPanelTextX, 82 + hT + 4, kPanelTextW, hD};
  const float hN = m.height(view.note, Font::Caption, kPanelTextW);
  const float ny = L.detail.y + hD + 12;
  L.note = {kPanelTextX, ny, kPanelTextW, hN};
  const float wS = ButtonWidth(view.secondary);
  const float wP = ButtonWidth(view.primary);
  // The two buttons and the 12 points between them are centred as one group.
  const float x0 = kPanelTextX + Nearest((kPanelTextW - wS - 12 - wP) / 2);
  const float by = ny + hN + 20;
  L.secondary = {x0, by, wS, 28};
  L.primary = {x0 + wS + 12, by, wP, 28};
  L.height = std::ceil(by + 28 + 20);
  return L;
}

QrPlacement QrFit(int modules, float available) {
  if (modules <= 0) return {};
  const float withQuiet = static_cast<float>(modules + 4);
  // Modules are whole points wide. For 33 modules in 200 points, 37 units get 5 points each and 15
  // points are left over; the offset is 2 * 5 for the quiet zone plus floor(7.5) = 7, so 17.
  const float module = std::floor(available / withQuiet);
  if (module < 1) return {};
  return {module, 2 * module + std::floor((available - withQuiet * module) / 2)};
}

// Only the pointer is atomic; the Preview behind it has no lock, so it should not be changed while
// installed.
void SetPreview(const Preview* preview) { sPreview.exchange(preview, std::memory_order_seq_cst); }

const Preview* GetPreview() { return sPreview.load(); }

}  // namespace Glasswing::SetupWindow
