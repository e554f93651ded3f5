// The setup window as the user meets it: rendered offscreen in each state the system can be in and
// read back by its pixels and its texts at the layout's rectangles, its QR code read back by a real
// decoder, and every action driven by synthetic clicks and keys.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appkit/WindowServer.h"
#include "appkit/Workspace.h"
#include "foundation/BuildVersion.h"
#include "ui/PairingLink.h"
#include "ui/tests/LinkParse.h"
#include "ui/tests/PixelProbe.h"
#include "ui/tests/QrReaders.h"
#include "ui/tests/WindowFixture.h"

namespace Glasswing {
namespace {

using AppKit::ContentWindow;
using Testing::Near;
using Testing::Rgb8;

// The layout and the toolkit have separate rectangle types. The fields are carried over without
// rounding, so the exact frame comparisons below stay meaningful.
AppKit::Rect R(const SetupWindow::Rect& r) { return {r.x, r.y, r.w, r.h}; }

// The rectangle lies within the layout's (to half a point).
bool Within(const AppKit::Rect& inner, const SetupWindow::Rect& outer) {
  // The bottom edge has more slack than the other three: with a layout rectangle ending at y =
  // 100, a run ending at 104 passes and one ending at 105 does not.
  return inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 &&
         inner.MaxX() <= outer.x + outer.w + 0.5 && inner.MaxY() <= outer.y + outer.h + 4.5;
}

// The run drawn with exactly this text, if any.
std::optional<AppKit::TextRun> RunOf(const ContentWindow& window, const std::string& text) {
  // The whole text has to match, and the first match wins, so this suits texts whose place does
  // not matter. DrawnIn checks the place.
  for (const AppKit::TextRun& run : window.TextRuns()) {
    if (run.text == text) return run;
  }
  return std::nullopt;
}

// The text was drawn inside the rectangle (texts such as "—" are drawn in several places).
::testing::AssertionResult DrawnIn(const ContentWindow& window, const std::string& text,
                                   const SetupWindow::Rect& rect) {
  // Collects where the text was found outside the rectangle. If it is still empty after the loop,
  // the text was not drawn at all, which gets its own failure message.
  std::string seen;
  for (const AppKit::TextRun& run : window.TextRuns()) {
    if (run.text != text) continue;
    // One run in the right place is enough; the same text drawn elsewhere as well is no failure.
    if (Within(run.rect, rect)) return ::testing::AssertionSuccess();
    seen += " {" + std::to_string(run.rect.x) + ", " + std::to_string(run.rect.y) + "}";
  }
  if (seen.empty()) return ::testing::AssertionFailure() << "\"" << text << "\" not drawn";
  return ::testing::AssertionFailure()
         << "\"" << text << "\" drawn at" << seen << ", not in {" << rect.x << ", " << rect.y
         << ", " << rect.w << ", " << rect.h << "}";
}

// The shown accessible element of that role and label.
std::optional<AppKit::AccessibleElement> ElementOf(const ContentWindow& window,
                                                   const std::string& role,
                                                   const std::string& label) {
  for (const AppKit::AccessibleElement& e : window.AccessibleElements()) {
    if (e.role == role && e.label == label) return e;
  }
  return std::nullopt;
}

// A button with this title shown exactly at the rectangle.
::testing::AssertionResult ButtonAt(const ContentWindow& window, const std::string& title,
                                    const SetupWindow::Rect& rect) {
  const auto e = ElementOf(window, AppKit::Role::kButton, title);
  if (!e) return ::testing::AssertionFailure() << "no button \"" << title << "\" shown";
  // Exact equality, unlike Within: a real button has to sit on the layout's rectangle with no
  // tolerance.
  if (!(e->frame == R(rect))) {
    return ::testing::AssertionFailure()
           << "button \"" << title << "\" at {" << e->frame.x << ", " << e->frame.y << ", "
           << e->frame.w << ", " << e->frame.h << "}";
  }
  return ::testing::AssertionSuccess();
}

// A point inside a card, clear of its border and of what it holds.
AppKit::Rgba8 CardFill(const AppKit::Image& image, const SetupWindow::Rect& card) {
  // Layout points serve directly as pixel positions, so the image must be rendered at one pixel
  // per point. A card at x = 20, y = 100 with height 60 is sampled at (24, 130).
  return image.Pixel(static_cast<int>(card.x + 4), static_cast<int>(card.y + card.h / 2));
}

// The state functions in the table below reach members such as instance_ and updates_ through a
// reference from outside the class, so the fixture has to keep those public.
class SetupWindowTest : public Testing::WindowFixture {};

// --- Rendering ---

struct StateCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of characters
  // GoogleTest accepts there, with no spaces or dashes.
  const char* name;
  // Runs before the window opens, so the state is already in place when the window is first filled
  // and no refresh is needed.
  std::function<void(SetupWindowTest&)> setUp;
  // Index into kToneDot, so it has to stay within 0 to 2.
  int tone;
  // 0 shows the card without a button, 1 offers "Download" and 2 offers "Update now".
  int updateAction;  // -1: no update card
  bool warning;
  size_t phones;
  bool advanced;
};

// Indexed by StateCase::tone, so the order matters: the table uses 0 for streaming, 1 for ready
// and 2 for disabled.
const AppKit::Rgba8 kToneDot[] = {Rgb8(48, 209, 88), Rgb8(188, 156, 255), Rgb8(110, 110, 115)};

class SetupWindowStates : public SetupWindowTest,
                          public ::testing::WithParamInterface<StateCase> {};

// Each state is checked in two ways: the view's values against the table, then the drawn texts,
// pixels and control frames against the layout's rectangles. A wrong value and a misplaced drawing
// therefore fail on different lines.
TEST_P(SetupWindowStates, DrawsTheStateAtTheLayoutsRectangles) {
  const StateCase& c = GetParam();
  c.setUp(*this);
  GWSetupWindowController& w = Open();
  // The click has to come before the view, the layout and the picture are taken, since it changes
  // the window's width and adds a section.
  if (c.advanced) Click(w.AdvancedButton());
  ContentWindow& window = w.Window();
  const SetupWindow::View& v = w.CurrentView();
  const SetupWindow::Layout& l = w.CurrentLayout();
  // All pixel checks below read this one picture. The width check that follows also confirms the
  // scale of one pixel per point that they depend on.
  const AppKit::Image image = window.Render();

  EXPECT_TRUE(window.IsVisible());
  EXPECT_EQ(window.Identifier(), "com.glasswing.SetupDialog");
  EXPECT_EQ(window.ContentSize(), (AppKit::Size{l.width, l.height}));
  EXPECT_EQ(image.Width(), static_cast<int>(l.width));
  EXPECT_EQ(l.width, c.advanced ? 964 : 600);

  // Title and status pill.
  EXPECT_EQ(v.tone, c.tone);
  EXPECT_TRUE(DrawnIn(window, "Tidescope", l.title));
  EXPECT_TRUE(DrawnIn(window, v.status, l.pillText));
  // The dot's centre is sampled because its rounded edge blends with the pill behind it.
  const AppKit::Point dot = R(l.pillDot).Center();
  EXPECT_PRED3(Near, image.Pixel(static_cast<int>(dot.x), static_cast<int>(dot.y)),
               kToneDot[c.tone], 2);

  // Update card.
  EXPECT_EQ(v.showUpdate, c.updateAction >= 0);
  if (c.updateAction >= 0) {
    EXPECT_EQ(v.updateAction, c.updateAction);
    EXPECT_PRED3(Near, CardFill(image, l.updateCard), Rgb8(43, 36, 66), 2);
    EXPECT_TRUE(DrawnIn(window, v.updateTitle, l.updateTitle));
    EXPECT_TRUE(DrawnIn(window, v.updateDetail, l.updateDetail));
    // With the installer launched the card stays to tell about it, but there is nothing left to
    // press.
    if (c.updateAction == 0) {
      EXPECT_TRUE(w.UpdateButton().Hidden());
    } else {
      EXPECT_TRUE(
          ButtonAt(window, c.updateAction == 2 ? "Update now" : "Download", l.updateButton));
    }
  } else {
    // The card is painted while the button is a control of its own, so the absence of each has to
    // be checked separately.
    EXPECT_FALSE(l.updateCard.Shown());
    EXPECT_TRUE(w.UpdateButton().Hidden());
  }

  // Warning card.
  EXPECT_EQ(v.showWarning, c.warning);
  if (c.warning) {
    EXPECT_PRED3(Near, CardFill(image, l.warnCard), Rgb8(60, 46, 27), 2);
    // Sampled a quarter of the way across because the "!" is drawn in the icon: for an icon 24
    // points wide that is 6 points from its left edge.
    EXPECT_PRED3(Near,
                 image.Pixel(static_cast<int>(l.warnIcon.x + l.warnIcon.w * 0.25f),
                             static_cast<int>(l.warnIcon.y + l.warnIcon.h / 2)),
                 Rgb8(255, 159, 10), 2);
    EXPECT_TRUE(DrawnIn(window, "!", l.warnIcon));
    EXPECT_TRUE(DrawnIn(window, v.warning, l.warnText));
    EXPECT_TRUE(ButtonAt(window, "Open Settings", l.warnButton));
  } else {
    EXPECT_FALSE(l.warnCard.Shown());
    EXPECT_TRUE(w.WarnButton().Hidden());
  }

  // Pairing card: the QR tile is white around its modules, the name field shows the name.
  EXPECT_PRED3(Near, CardFill(image, l.pairCard), Rgb8(44, 44, 46), 2);
  // Three points in from the corner lies in the blank margin around the code's modules. The
  // tolerance of 0 demands pure white.
  EXPECT_PRED3(Near,
               image.Pixel(static_cast<int>(l.qrTile.x + 3), static_cast<int>(l.qrTile.y + 3)),
               Rgb8(255, 255, 255), 0);
  EXPECT_TRUE(DrawnIn(window, v.pairTitle, l.pairTitle));
  // The field is found by its accessible label, and what is typed in it is the element's value.
  // The assertion stops the test before an empty optional is read.
  const auto name = ElementOf(window, AppKit::Role::kTextField, "Letters and numbers only");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->value, w.Identity().name);
  EXPECT_TRUE(Within(name->frame, l.nameField));
  EXPECT_TRUE(ButtonAt(window, "Save", l.saveButton));

  // Settings and the switch.
  EXPECT_TRUE(DrawnIn(window, v.discoverableLabel, l.discoverLabel));
  const auto sw = ElementOf(window, AppKit::Role::kCheckBox, "");
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->frame, R(l.discoverSwitch));
  // None of the states in the table touches the discoverable setting, so the switch is on in each
  // of them.
  EXPECT_EQ(sw->value, "1");

  // Trusted phones: one row each, with its Forget button.
  ASSERT_EQ(v.peers.size(), c.phones);
  ASSERT_EQ(w.ForgetButtons().size(), c.phones);
  if (c.phones == 0) {
    EXPECT_TRUE(DrawnIn(window, v.trustedEmpty, l.trustedEmpty));
  }
  for (size_t i = 0; i < c.phones; ++i) {
    EXPECT_TRUE(DrawnIn(window, v.peers[i].name, l.peers[i].name)) << i;
    EXPECT_TRUE(DrawnIn(window, v.peers[i].detail, l.peers[i].detail)) << i;
    EXPECT_EQ(w.ForgetButtons()[i]->Frame(), R(l.peers[i].forget)) << i;
    EXPECT_FALSE(w.ForgetButtons()[i]->Hidden()) << i;
    // The button's grey fill is passed as the background, so that the colour found is that of the
    // title drawn on it.
    EXPECT_EQ(AppKit::Rgba8(Testing::InkColor(image, R(l.peers[i].forget), Rgb8(58, 58, 60))).r,
              255)
        << "the destructive title is red";
  }

  // Advanced section.
  EXPECT_EQ(l.advanced, c.advanced);
  // The button exists whether or not the section is open; only its hidden flag changes.
  EXPECT_EQ(w.RestartButton().Hidden(), !c.advanced);
  if (c.advanced) {
    EXPECT_TRUE(ButtonAt(window, "Restart network", l.restartButton));
    EXPECT_TRUE(DrawnIn(window, v.liveHeader, l.live.header));
    EXPECT_TRUE(DrawnIn(window, v.netHeader, l.net.header));
    EXPECT_PRED3(Near, CardFill(image, l.live.card), Rgb8(44, 44, 46), 2);
    for (size_t i = 0; i < v.netItems.size(); ++i) {
      const SetupWindow::KvItem& item = v.netItems[i];
      // Header lines and lines without a value have no value text to look for. They still take up
      // an index, because items and layout lines are matched by position.
      if (item.header || item.value.empty()) continue;
      EXPECT_TRUE(DrawnIn(window, item.value, l.net.lines[i].value)) << item.key;
    }
    EXPECT_TRUE(DrawnIn(window, v.restartNote, l.restartNote));
  } else {
    // Searched for in the whole window, since a closed section must not be drawn anywhere.
    EXPECT_FALSE(RunOf(window, v.liveHeader));
  }

  // Footer.
  EXPECT_TRUE(DrawnIn(window, v.footerHint, l.footerHint));
  // The instance line is a field and not text painted on the canvas, so its text and frame are
  // read from the control.
  EXPECT_EQ(w.InstanceField().Text(), v.instanceLine);
  // The field reaches 2 points past the layout's rectangle on each side: x = 20 and width 200 give
  // a frame at 18 with width 204.
  EXPECT_EQ(w.InstanceField().Frame(),
            (AppKit::Rect{l.instance.x - 2.0, l.instance.y, l.instance.w + 4.0, l.instance.h}));
  EXPECT_TRUE(ButtonAt(window, "Close", l.closeButton));
}

// After the state function, each row gives the tone, the update action, whether the warning shows,
// the number of phones and whether the advanced section is open.
INSTANTIATE_TEST_SUITE_P(
    States, SetupWindowStates,
    ::testing::Values(
        StateCase{"Streaming", [](SetupWindowTest& f) { f.Stream(); }, 0, -1, false, 0, false},
        StateCase{"Ready", [](SetupWindowTest& f) { f.instance_.active.store(true); }, 1, -1, false,
                  0, false},
        StateCase{"Disabled", [](SetupWindowTest&) {}, 2, -1, false, 0, false},
        StateCase{"UpdateAvailable", [](SetupWindowTest& f) { f.MakeAvailable(); }, 2, 1, false, 0,
                  false},
        StateCase{"UpdateReady", [](SetupWindowTest& f) { f.MakeReady(); }, 2, 2, false, 0, false},
        StateCase{"UpdateLaunched",
                  [](SetupWindowTest& f) {
                    f.MakeReady();
                    // A failure here returns only from this function, not from the test, which
                    // then goes on and reports its differences as well.
                    ASSERT_TRUE(f.updates_->UpdateNow());
                  },
                  2, 0, false, 0, false},
        StateCase{"NetworkWarning", [](SetupWindowTest& f) { f.SetNetworkFlags(0x08); }, 2, -1,
                  true, 0, false},
        StateCase{"SeveralPhones",
                  [](SetupWindowTest& f) {
                    f.Trust("PHONE-1", "Ana's iPhone");
                    f.Trust("PHONE-2", "Gil's iPhone", "2025-11-30T08:00:00Z");
                    f.Trust("PHONE-3", "Studio iPhone 15 Pro");
                  },
                  2, -1, false, 3, false},
        StateCase{"AdvancedOpen",
                  [](SetupWindowTest& f) {
                    // Puts the update card, the warning, a phone row and the advanced section in
                    // one window, so that their rectangles are checked while all of them take up
                    // room.
                    f.Stream();
                    f.MakeReady();
                    f.SetNetworkFlags(0x08);
                    f.Trust("PHONE-1", "Ana's iPhone");
                  },
                  0, 2, true, 1, true}),
    [](const ::testing::TestParamInfo<StateCase>& p) { return std::string(p.param.name); });

// --- The QR code ---

// The QR tile of a rendering at 2 device pixels per point, as grey for a decoder.
Testing::GrayImage QrTile(GWSetupWindowController& w) {
  // Two pixels per point give the decoder more pixels for each module of the code.
  const double scale = 2;
  const AppKit::Image image = w.Window().Render(scale);
  // A negative inset grows the rectangle, so some of the card around the tile is included. A tile
  // of 100 points becomes 116, and 232 pixels at this scale.
  const AppKit::Rect tile = R(w.CurrentLayout().qrTile).Inset(-8, -8);
  Testing::GrayImage gray;
  gray.width = static_cast<int>(tile.w * scale);
  gray.height = static_cast<int>(tile.h * scale);
  for (int y = 0; y < gray.height; ++y) {
    for (int x = 0; x < gray.width; ++x) {
      const AppKit::Rgba8 p =
          image.Pixel(static_cast<int>(tile.x * scale) + x, static_cast<int>(tile.y * scale) + y);
      // Integer luma with weights that add up to 1000, so white stays at 255 and the result always
      // fits a byte. The card's grey (44, 44, 46) gives 44228 / 1000 = 44.
      gray.pixels.push_back(static_cast<uint8_t>((p.r * 299 + p.g * 587 + p.b * 114) / 1000));
    }
  }
  return gray;
}

// Takes each name and set of VPN addresses all the way round: stored identity, window, rendered
// pixels, decoder and link parser.
TEST_F(SetupWindowTest, QrTileReadsBackAsThePairingLink) {
  struct Case {
    const char* what;
    std::string name;
    // The addresses are written as readable hex and turned into network byte order with htonl. The
    // awkward name below holds characters that mean something in a link, such as & = # and +, and
    // some outside ASCII.
    std::vector<VpnAddress> vpn;
  } cases[] = {
      {"plain", "StudioMac", {}},
      {"with VPN fields",
       "StudioMac",
       {{htonl(0x64650203), VpnKind::Tailscale}, {htonl(0x0A080002), VpnKind::Other}}},
      {"awkward name",
       "Ana & Bob's Mac=1 #2 + Ünï 東京",
       {{htonl(0x64400001), VpnKind::Tailscale}}},
  };
  for (const Case& c : cases) {
    // The VPN list and the name have to be set before Open, which builds the link from them.
    // Loading the identity first makes sure there is one to rename.
    vpn_ = c.vpn;
    LoadOrCreateInstallIdentity();
    UpdateInstallName(c.name);
    GWSetupWindowController& w = Open();
    const InstallIdentity identity = LoadOrCreateInstallIdentity();
    // The expected link comes from the same builder the window can use, so comparing with it tests
    // the drawing and the decoding. The format itself is tested by the separate parser further
    // down.
    const std::string expected =
        SetupWindow::PairingLink(identity.id, c.name, AdvertisedVpnFields(c.vpn));
    EXPECT_EQ(w.QrPayload(), expected) << c.what;
    const Testing::Payloads read = Testing::ReadWithZbar(QrTile(w));
    ASSERT_EQ(read.size(), 1u) << c.what;
    const std::string link(read[0].begin(), read[0].end());
    EXPECT_EQ(link, expected) << c.what;
    // The phone reads the link with a standard parser and gets this computer's values back.
    const Testing::ParsedLink parsed = Testing::ParseLink(link);
    ASSERT_TRUE(parsed.ok) << link;
    EXPECT_EQ(parsed.items.at("name"), c.name) << c.what;
    EXPECT_EQ(parsed.items.at("id"), identity.id) << c.what;
    EXPECT_EQ(parsed.items.at("pv"), kBuildVersion);
    const AdvertisedVpn fields = AdvertisedVpnFields(c.vpn);
    // The ts and vpn items may be left out of the link. A missing one counts as empty here,
    // because at() would throw.
    EXPECT_EQ(parsed.items.count("ts") ? parsed.items.at("ts") : "", fields.ts) << c.what;
    EXPECT_EQ(parsed.items.count("vpn") ? parsed.items.at("vpn") : "", fields.vpn) << c.what;
    if (c.vpn.empty()) {
      EXPECT_TRUE(link.ends_with(std::string("&pv=") + kBuildVersion));
    }
    // The close finishes only when the main queue runs. Without both steps the next round's Open
    // could meet the old window with the previous name.
    w.Window().Close();
    RunMain();
  }
}

TEST_F(SetupWindowTest, LinkTooLongForACodeLeavesTheTileBlankAndSaysSoOnce) {
  LoadOrCreateInstallIdentity();
  UpdateInstallName(std::string(1400, 'x'));
  GWSetupWindowController& w = Open();
  // Refreshes the window twice more, which is what makes the count of exactly one log line below a
  // real check.
  Tick(2);
  EXPECT_EQ(w.Qr().size, 0);
  EXPECT_EQ(
      log_.Count("QR: failed to encode payload (len=" + std::to_string(w.QrPayload().size()) + ")"),
      1);
  const AppKit::Image image = w.Window().Render();
  // Looks for near-black pixels inside the tile, 4 points clear of its edge. Even one would mean
  // that some of a code was drawn.
  EXPECT_EQ(Testing::CountNear(image, R(w.CurrentLayout().qrTile).Inset(4, 4), Rgb8(0, 0, 0), 40),
            0);
}

// --- Actions ---

TEST_F(SetupWindowTest, RenameByTypingFiltersCommitsAndRestores) {
  GWSetupWindowController& w = Open();
  ContentWindow& window = w.Window();
  const std::string stored = LoadOrCreateInstallIdentity().name;
  const SetupWindow::Rect frame = w.CurrentLayout().nameField;
  // Renders anew on each call, so it sees the focus at that moment, and samples the middle of the
  // field's top edge.
  const auto border = [&] {
    const AppKit::Image image = window.Render();
    return image.Pixel(static_cast<int>(frame.x + frame.w / 2), static_cast<int>(frame.y));
  };
  EXPECT_PRED3(Near, border(), Rgb8(72, 72, 74), 8);

  Click(w.NameField());
  EXPECT_TRUE(w.NameFocused());
  EXPECT_PRED3(Near, border(), Rgb8(124, 77, 255), 8);
  // One delete key press for each byte of the stored name, which is at least one for each
  // character. The caret is at the end after the click.
  for (size_t i = 0; i < stored.size(); ++i) window.SendKey(AppKit::KeyPress("\x7f"));
  // The filter works while typing: the space, the dash and the exclamation mark are dropped,
  // leaving "MyMac2".
  Type(window, "My Mac-2!");
  EXPECT_EQ(w.NameField().Text(), "MyMac2");
  Type(window, "\r");
  EXPECT_EQ(LoadOrCreateInstallIdentity().name, "MyMac2");
  EXPECT_EQ(w.Identity().name, "MyMac2");
  EXPECT_TRUE(log_.Contains("display name updated to MyMac2", "setup_dialog"));
  // The ampersands on both sides pin down the whole value, so a longer name that starts with
  // "MyMac2" would not match.
  EXPECT_NE(w.QrPayload().find("&name=MyMac2&"), std::string::npos);
  EXPECT_EQ(net_.identityRefreshes.load(), 1);  // the advertisement follows
  EXPECT_EQ(window.FirstResponder(), nullptr);
  EXPECT_FALSE(w.NameFocused());

  // Escape puts the stored name back.
  Click(w.NameField());
  Type(window, "Zed");
  EXPECT_EQ(w.NameField().Text(), "MyMac2Zed");
  Type(window, "\x1b");
  EXPECT_EQ(w.NameField().Text(), "MyMac2");
  EXPECT_EQ(window.FirstResponder(), nullptr);

  // An emptied field commits nothing and shows the stored name again; so does the Save button
  // with only dropped characters.
  Click(w.NameField());
  // Six presses, one for each character of "MyMac2".
  for (int i = 0; i < 6; ++i) window.SendKey(AppKit::KeyPress("\x7f"));
  EXPECT_EQ(w.NameField().Text(), "");
  Click(w.SaveButton());
  EXPECT_EQ(w.NameField().Text(), "MyMac2");
  Click(w.NameField());
  // The dash is dropped, so the field still holds the stored name, and Save then has no change to
  // commit.
  Type(window, "-");
  EXPECT_EQ(w.NameField().Text(), "MyMac2");
  Click(w.SaveButton());
  EXPECT_EQ(LoadOrCreateInstallIdentity().name, "MyMac2");
  // Still one log line and one refresh from the first rename: neither Escape nor the two saves
  // without a new name announced anything.
  EXPECT_EQ(log_.Count("display name updated to"), 1);
  EXPECT_EQ(net_.identityRefreshes.load(), 1);
}

TEST_F(SetupWindowTest, DiscoverableSwitchSavesAndTellsTheServer) {
  GWSetupWindowController& w = Open();
  ASSERT_TRUE(w.DiscoverSwitch().On());
  // One click has to reach three places: the control, the saved setting and the running server. It
  // also leaves the focus on the switch, which the Space key below depends on.
  Click(w.DiscoverSwitch());
  EXPECT_FALSE(w.DiscoverSwitch().On());
  EXPECT_FALSE(LoadDiscoverable());
  EXPECT_FALSE(net_.discoverable.load());
  EXPECT_TRUE(log_.Contains("discoverable toggled -> 0", "setup_dialog"));
  // Space on the focused switch turns it back on.
  w.Window().SendKey(AppKit::KeyPress(" "));
  EXPECT_TRUE(LoadDiscoverable());
  EXPECT_TRUE(net_.discoverable.load());
  EXPECT_TRUE(log_.Contains("discoverable toggled -> 1", "setup_dialog"));
  // A new window starts from the saved setting.
  Click(w.DiscoverSwitch());
  w.Window().Close();
  // Lets the close finish, so that the next Open builds a new window and does not return this one.
  RunMain();
  EXPECT_FALSE(Open().DiscoverSwitch().On());
}

TEST_F(SetupWindowTest, ForgetAsksFirstAndRemovesExactlyThatPhone) {
  Trust("PHONE-1", "Ana's iPhone");
  Trust("PHONE-2", "Gil's iPhone");
  Trust("PHONE-3", "Lea's iPhone");
  GWSetupWindowController& w = Open();
  ASSERT_EQ(w.ForgetButtons().size(), 3u);

  // Reads the stored list again on every call, so the checks see what was saved and not just the
  // rows the window shows. The comparisons also hold the order fixed.
  const auto ids = [] {
    std::vector<std::string> out;
    for (const TrustedPeer& p : LoadTrustedPeers(HostInfo::Premiere)) out.push_back(p.id);
    return out;
  };
  // Cancel (Escape) keeps every phone.
  Click(*w.ForgetButtons()[1]);
  ASSERT_NE(w.Confirmation(), nullptr);
  ContentWindow& alert = w.Confirmation()->Window();
  EXPECT_TRUE(alert.IsKey());
  const std::string text = alert.ScreenReaderText();
  EXPECT_NE(text.find("Forget this iPhone?"), std::string::npos) << text;
  EXPECT_NE(text.find("It will need to pair again the next time it connects."), std::string::npos);
  EXPECT_NE(text.find("button: Forget"), std::string::npos);
  EXPECT_NE(text.find("button: Cancel"), std::string::npos);
  // Another Forget while it asks asks nothing more.
  Click(*w.ForgetButtons()[0]);
  // The same address means the first question is still the one showing, and was not replaced by
  // one about the other phone.
  EXPECT_EQ(&w.Confirmation()->Window(), &alert);
  alert.SendKey(AppKit::KeyPress("\x1b"));
  EXPECT_EQ(w.Confirmation(), nullptr);
  EXPECT_EQ(ids(), (std::vector<std::string>{"PHONE-1", "PHONE-2", "PHONE-3"}));

  // Forget (Return) removes that one phone, and its row goes at once.
  Click(*w.ForgetButtons()[1]);
  ASSERT_NE(w.Confirmation(), nullptr);
  w.Confirmation()->Window().SendKey(AppKit::KeyPress("\r"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"PHONE-1", "PHONE-3"}));
  EXPECT_TRUE(log_.Contains("unpaired peer PHONE-2", "setup_dialog"));
  // No refresh is run between the key press and this check, so the confirmation itself has to
  // rebuild the rows.
  ASSERT_EQ(w.ForgetButtons().size(), 2u);
  // PHONE-3 moves up from index 2 to 1, and the button at that index has to move with it.
  EXPECT_EQ(w.CurrentView().peers[1].id, "PHONE-3");
  EXPECT_EQ(w.ForgetButtons()[1]->Frame(), R(w.CurrentLayout().peers[1].forget));
}

TEST_F(SetupWindowTest, RestartNetworkRestartsTheControlServerOnly) {
  GWSetupWindowController& w = Open();
  Click(w.AdvancedButton());
  ASSERT_FALSE(w.RestartButton().Hidden());
  // The server is already in use by now, so the restart is measured against these counts: exactly
  // one more stop and one more listen, on the same port.
  const size_t listens = net_.ListenPorts().size();
  const int stops = net_.StopCount();
  Click(w.RestartButton());
  EXPECT_EQ(net_.StopCount(), stops + 1);
  ASSERT_EQ(net_.ListenPorts().size(), listens + 1);
  EXPECT_EQ(net_.ListenPorts().back(), 47100);
  EXPECT_TRUE(log_.Contains("restart networking requested", "setup_dialog"));
  EXPECT_TRUE(log_.Contains("RestartNetworking: transport back up", "shared"));
  // The hub has to stay started throughout; only its networking goes down and comes back.
  EXPECT_TRUE(hub_->Started());
}

TEST_F(SetupWindowTest, UpdateButtonDownloadsOrInstalls) {
  MakeAvailable();
  GWSetupWindowController& w = Open();
  ASSERT_EQ(w.UpdateButton().Title(), "Download");
  Click(w.UpdateButton());
  // Asserted because calling back() on an empty list is undefined.
  ASSERT_FALSE(AppKit::Workspace::Shared().OpenedURLs().empty());
  EXPECT_EQ(AppKit::Workspace::Shared().OpenedURLs().back(), "https://glasswing.example/download");
  EXPECT_TRUE(log_.Contains("update notice: 0.4.0/available", "setup_dialog"));

  // Once the update is downloaded, the same button starts its installer.
  MakeReady();
  // The open window learns of the finished download only at its next refresh, which changes the
  // button's title and action.
  Tick();
  ASSERT_EQ(w.UpdateButton().Title(), "Update now");
  EXPECT_TRUE(log_.Contains("update notice: 0.4.0/ready", "setup_dialog"));
  Click(w.UpdateButton());
  // The installer is started as a program of its own, so the test waits for its sign of life,
  // which also shows the argument it was given.
  EXPECT_EQ(WaitInstallerStarted(), "--update\n");
  EXPECT_TRUE(log_.Contains("update notice: 0.4.0/launched", "setup_dialog"));
  // Checked without a further refresh: the click itself has to take the button away, so that the
  // installer is not started a second time.
  EXPECT_EQ(w.CurrentView().updateAction, 0);
  EXPECT_TRUE(w.UpdateButton().Hidden());
}

TEST_F(SetupWindowTest, WarningFollowsTheHealthAndOpensTheSettings) {
  GWSetupWindowController& w = Open();
  EXPECT_FALSE(w.CurrentView().showWarning);
  SetNetworkFlags(0x08);
  // Changing the flags does not touch the open window by itself; the warning appears, and later
  // goes, with a refresh.
  Tick();
  ASSERT_TRUE(w.CurrentView().showWarning);
  EXPECT_TRUE(log_.Contains("network warning: local network denied", "setup_dialog"));
  Click(w.WarnButton());
  EXPECT_EQ(AppKit::Workspace::Shared().OpenedURLs().back(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork");
  SetNetworkFlags(0);
  Tick();
  EXPECT_FALSE(w.CurrentView().showWarning);
  EXPECT_TRUE(w.WarnButton().Hidden());
  EXPECT_TRUE(log_.Contains("network warning: none", "setup_dialog"));
}

// Counts what the window layer is told about a window.
class ChangeCounter : public AppKit::WindowObserver {
 public:
  // The observer list and this object know each other by plain pointers, so the destructor has to
  // take the counter off the list. The counter must also not outlive the window it watches.
  explicit ChangeCounter(const ContentWindow& w) : window(&w) {
    AppKit::WindowServer::Shared().AddObserver(this);
  }
  ~ChangeCounter() override { AppKit::WindowServer::Shared().RemoveObserver(this); }
  // Changes to other windows are reported here too, so they are told apart by address.
  void WindowChanged(ContentWindow& w) override { changes += &w == window ? 1 : 0; }
  const ContentWindow* window;
  int changes = 0;
};

TEST_F(SetupWindowTest, RefreshMovesNothingUntilTheLayoutChanges) {
  GWSetupWindowController& w = Open();
  ContentWindow& window = w.Window();
  const AppKit::Point origin = window.Origin();
  const AppKit::Rect close = w.CloseButton().Frame();
  // Created after Open, so the changes made by the opening itself are not counted.
  ChangeCounter counter(window);
  // Three refreshes with the same state must not report a single change of the window, although
  // each one asks for the canvas to be redrawn.
  Tick(3);
  EXPECT_EQ(counter.changes, 0);
  EXPECT_EQ(w.CloseButton().Frame(), close);
  EXPECT_TRUE(window.NeedsDisplay());  // the canvas is drawn again all the same

  // A phone paired meanwhile: its row and Forget button come with the next refresh, and the window
  // grows downward with its top-left corner where it was.
  Trust("PHONE-1", "Ana's iPhone");
  Tick();
  ASSERT_EQ(w.ForgetButtons().size(), 1u);
  EXPECT_EQ(w.ForgetButtons()[0]->Frame(), R(w.CurrentLayout().peers[0].forget));
  EXPECT_FALSE(w.ForgetButtons()[0]->Hidden());
  EXPECT_GT(counter.changes, 0);
  EXPECT_EQ(window.Origin(), origin);
  // Here y grows downward, so a larger value means the Close button moved down to make room for
  // the new row.
  EXPECT_GT(w.CloseButton().Frame().y, close.y);

  // The advanced section widens the window at once, and closing it narrows it again.
  Click(w.AdvancedButton());
  EXPECT_TRUE(w.AdvancedButton().DisclosureOpen());
  // No refresh is run between the clicks and the size checks, so the button has to apply the new
  // layout itself.
  EXPECT_EQ(window.ContentSize().width, 964);
  Click(w.AdvancedButton());
  EXPECT_EQ(window.ContentSize().width, 600);
  EXPECT_EQ(window.Origin(), origin);
}

TEST_F(SetupWindowTest, OneWindowAtATimeAndAFreshOneAfterClose) {
  // Taken before the first opening. The two calls to Open below then account for the two further
  // passes waited for.
  const int passes = net_.HealthPasses();
  GWSetupWindowController& first = Open();
  EXPECT_EQ(first.Window().FirstResponder(), nullptr);  // the name field is not focused
  EXPECT_TRUE(first.Window().IsKey());
  EXPECT_TRUE(AppKit::Application::Shared().IsActive());
  // Leaves a mark on the first window: the second one later has to start with the section closed,
  // which shows that it is new.
  Click(first.AdvancedButton());
  EXPECT_EQ(&Open(), &first);
  size_t windows = 0;
  for (const auto& win : AppKit::Application::Shared().Windows()) {
    windows += win->Identifier() == "com.glasswing.SetupDialog" ? 1 : 0;
  }
  EXPECT_EQ(windows, 1u);
  // Each opening asks the hub for fresh network health.
  EXPECT_TRUE(net_.WaitForHealthPasses(passes + 2));

  Click(first.CloseButton());
  // The controller is given up at once, but the window stays with the application until the main
  // queue runs. The reference to the first window must not be used after this.
  EXPECT_EQ(GWSetupWindowController::Current(), nullptr);
  RunMain();
  GWSetupWindowController& second = Open();
  EXPECT_FALSE(second.Advanced());
  EXPECT_EQ(second.CurrentLayout().width, 600);
  // The close box does the same as the Close button.
  second.Window().PerformClose();
  EXPECT_EQ(GWSetupWindowController::Current(), nullptr);
  RunMain();
  for (const auto& win : AppKit::Application::Shared().Windows()) {
    EXPECT_NE(win->Identifier(), "com.glasswing.SetupDialog");  // gone once the close completed
  }
}

TEST_F(SetupWindowTest, OpeningFromAnotherThreadNeverWaitsForTheMainThread) {
  // The test runs on the main thread, which is held in join() here. If the call waited for that
  // thread, neither would ever go on.
  std::thread([] { OpenSetupDialog(nullptr); }).join();  // returns while the main thread is away
  // So far the opening is only queued; the window is made when RunMain works through the queue.
  EXPECT_EQ(GWSetupWindowController::Current(), nullptr);
  RunMain();
  ASSERT_NE(GWSetupWindowController::Current(), nullptr);
  EXPECT_TRUE(GWSetupWindowController::Current()->Window().IsVisible());
}

TEST_F(SetupWindowTest, PreviewFeedsTheWindowAndKeepsItBehind) {
  // Static because SetPreview is given its address and this test does not take it back, so the
  // object has to live on after the test body returns.
  static SetupWindow::Preview preview;
  preview.advanced = true;
  preview.name = "PreviewMac";
  preview.instanceId = "preview-instance";
  // Changes the inputs before the view is made from them: transmitting with a phone connected
  // gives tone 0, the streaming state, without a real stream.
  preview.adjust = [](SetupWindow::Inputs& in) {
    in.transmitActive = true;
    in.phoneConnected = true;
  };
  // Has to come before the dialog is opened, so that the window is built from the preview's name
  // and instance.
  SetupWindow::SetPreview(&preview);
  OpenSetupDialog(nullptr);
  RunMain();
  GWSetupWindowController* w = GWSetupWindowController::Current();
  ASSERT_NE(w, nullptr);
  // The window is fully built and can be read, but it is not shown to the user.
  EXPECT_FALSE(w->Window().IsVisible());
  EXPECT_TRUE(w->Advanced());
  EXPECT_EQ(w->CurrentView().tone, 0);
  EXPECT_EQ(w->NameField().Text(), "PreviewMac");
  EXPECT_NE(w->QrPayload().find("&name=PreviewMac&"), std::string::npos);
  EXPECT_NE(w->CurrentView().instanceLine.find("preview-instance"), std::string::npos);
  EXPECT_EQ(w->CurrentLayout().width, 964);
}

}  // namespace
}  // namespace Glasswing
