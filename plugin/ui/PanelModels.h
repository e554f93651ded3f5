// The models of the two small floating panels and of the pairing QR code's tile. The pairing panel
// shows the six-digit code while a phone pairs; the update prompt offers a downloaded update. A
// build function turns their inputs into texts and button roles, a compute function turns those
// into rectangles, measuring text only through a Measure (SetupLayout.h).
//
// The preview override is a process-wide hook through which a caller outside the windows feeds the
// three windows canned data: the setup window takes its advanced state, computer name and instance
// id from it and runs its adjust on the gathered inputs; the update prompt runs adjust too; and no
// window comes to the front while one is installed.
//
// Pure functions except SetPreview / GetPreview (an atomic pointer); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/SetupLayout.h"
#include "ui/SetupView.h"

namespace Glasswing::SetupWindow {

struct PairingView {
  std::string title;
  std::string message;
  std::string code;
  std::string hint;
};

struct PairingLayout {
  float width = 380;
  float height = 0;
  Rect title;
  Rect message;
  Rect hint;
  Rect cancel;
  std::vector<Rect> digits;  // one per byte of the code
};

struct UpdatePromptView {
  bool installerOpen = false;
  std::string title;
  std::string detail;
  std::string note;
  Button primary = Button::UpdateNow;
  Button secondary = Button::Later;
};

struct UpdatePromptLayout {
  float width = 380;
  float height = 0;
  Rect icon;
  Rect title;
  Rect detail;
  Rect note;
  Rect primary;
  Rect secondary;
};

struct QrPlacement {
  float module = 0;  // side of one module in points; 0: nothing is drawn
  float offset = 0;  // from the tile's top-left corner to module (0, 0)
};

// Canned data for the windows. Owned by whoever installs it; it must outlive its installation.
struct Preview {
  void (*adjust)(Inputs&) = nullptr;
  bool advanced = false;
  std::string name;
  std::string instanceId;
};

PairingView BuildPairingView(const std::string& code, const std::string& phoneName);
PairingLayout ComputePairing(const PairingView& view, const Measure& measure);

// Reads host, update.version and update.launched; whether anything is ready is the caller's call.
UpdatePromptView BuildUpdatePromptView(const Inputs& inputs);
UpdatePromptLayout ComputeUpdatePrompt(const UpdatePromptView& view, const Measure& measure);

// Fits a code of `modules` per side, with a quiet zone of two modules on every side, into a
// square tile `available` points wide. Module (x, y) goes at tile + offset + (x, y) * module.
QrPlacement QrFit(int modules, float available);

// Installs (null: removes) the preview override.
void SetPreview(const Preview* preview);
const Preview* GetPreview();

}  // namespace Glasswing::SetupWindow
