/*
 * Feeds hand-made inputs to BuildView and compares the texts, numbers and flags of the view it
 * returns, so the setup window's wording is checked without opening a window. Most tests walk a
 * table: a row starts from fresh inputs, changes a few fields, builds a new view and names itself
 * in a trace, so rows share no state and can be reordered. The rows of the live and network cards
 * go through CheckRows, which finds a row by key, while separate checks fix the order of the keys
 * and the places of the headers. The date, button and forget texts are checked by calling their
 * functions directly.
 */
#include "ui/SetupView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Glasswing::SetupWindow {
namespace {

// Inputs as the window's controller starts them: everything zero or empty, the client settings
// at their "nothing received" values.
Inputs Fresh() { return Inputs{}; }

// Counts down nth only on rows whose key matches, because the && skips the decrement otherwise;
// nth 1 therefore means the second row with that key, wherever it stands. The result points into
// the caller's vector, so the view must outlive it. Null means there are fewer than nth + 1 such
// rows.
const KvItem* FindItem(const std::vector<KvItem>& items, const std::string& key, int nth = 0) {
  for (const KvItem& item : items) {
    if (item.key == key && nth-- == 0) return &item;
  }
  return nullptr;
}

// Transmit is decided first: when it is off, a connected phone with a valid rate still reads
// "Transmit disabled" with tone 2. With transmit on, the phone chooses between tone 0 (streaming)
// and tone 1 (waiting).
TEST(SetupViewTest, StatusAndToneFollowTransmitPhoneAndRate) {
  struct Case {
    bool active, connected, liveValid;
    uint32_t bitrate;
    const char* status;
    int tone;
    const char* liveStatus;
    bool liveStatusDim;
  };
  // The rate joins the status only when the live data is valid and above 50000 bit/s. 50000 adds
  // nothing, while 50001 is 0.050001 Mbps and rounds to "0.1 Mbps", so a rate that would print as
  // 0.0 never appears. The Status row of the live card leaves the rate out in every case, and says
  // "Idle" where the main status says "Ready".
  const Case cases[] = {
      {true, true, false, 0, "Streaming", 0, "Streaming", false},
      {true, true, true, 50000, "Streaming", 0, "Streaming", false},
      {true, true, true, 50001, "Streaming · 0.1 Mbps", 0, "Streaming", false},
      {true, true, true, 12500000, "Streaming · 12.5 Mbps", 0, "Streaming", false},
      {true, true, false, 12500000, "Streaming", 0, "Streaming", false},
      {true, false, true, 12500000, "Ready · waiting for iPhone", 1, "Idle · waiting for iPhone",
       true},
      {false, true, true, 12500000, "Transmit disabled", 2, "Transmit disabled", true},
      {false, false, false, 0, "Transmit disabled", 2, "Transmit disabled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " bitrate " + std::to_string(c.bitrate));
    Inputs in = Fresh();
    in.transmitActive = c.active;
    in.phoneConnected = c.connected;
    in.live.valid = c.liveValid;
    in.live.bitrateBps = c.bitrate;
    const View view = BuildView(in);
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(view.tone, c.tone);
    // An empty list must stop the test here, since the next lines index row 0 directly.
    ASSERT_FALSE(view.liveItems.empty());
    EXPECT_EQ(view.liveItems[0].key, "Status");
    EXPECT_EQ(view.liveItems[0].value, c.liveStatus);
    EXPECT_EQ(view.liveItems[0].dim, c.liveStatusDim);
  }
}

// An empty version hides the card whatever the other two flags say, and leaves its texts empty and
// its action 0. With a version present, launched outranks ready: the installer text appears with
// ready set or not, and offers no action. Otherwise ready chooses between action 2 and action 1.
TEST(SetupViewTest, UpdateCardByCheckerState) {
  struct Case {
    const char* version;
    bool ready, launched;
    bool shown;
    const char* title;
    const char* detail;
    int action;
    const char* logState;
  };
  // The installed version, 0.3.2, is not among the fields this test sets, so the expected details
  // have to change together with the version the view reports.
  const Case cases[] = {
      {"0.4.0", false, false, true, "Tidescope 0.4.0 is available", "You have 0.3.2.", 1,
       "available"},
      {"0.4.0", true, false, true, "Tidescope 0.4.0 is ready to install", "You have 0.3.2.", 2,
       "ready"},
      {"0.4.0", true, true, true, "The Tidescope 0.4.0 installer is open",
       "Follow it to finish the update.", 0, "launched"},
      {"0.4.0", false, true, true, "The Tidescope 0.4.0 installer is open",
       "Follow it to finish the update.", 0, "launched"},
      {"", true, false, false, "", "", 0, ""},
      {"", true, true, false, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.ready ? " ready" : "") +
                 (c.launched ? " launched" : ""));
    Inputs in = Fresh();
    in.update = {c.version, c.ready, c.launched};
    const View view = BuildView(in);
    EXPECT_EQ(view.showUpdate, c.shown);
    EXPECT_EQ(view.updateTitle, c.title);
    EXPECT_EQ(view.updateDetail, c.detail);
    EXPECT_EQ(view.updateAction, c.action);
    EXPECT_EQ(view.updateLogState, c.logState);
  }
}

// One warning is shown at a time, and the order is not numeric: 0x0C holds 8 and 4 and gives 8,
// 0x30 holds 16 and 32 and gives 16, 0x06 gives 4 and 0x03 gives 2. Bits 0x40 and 0x80 have no
// warning, so 0xC0 reads like no flags at all.
TEST(SetupViewTest, NetworkWarningTakesTheFirstBitInPriorityOrder) {
  // Starts with a space because the host's name is put in front of it in the table below.
  const std::string denied =
      " isn't allowed to use the local network, so the iPhone can't receive the picture. Turn it "
      "on in System Settings › Privacy & Security › Local Network.";
  const std::string allInbound =
      "Windows Firewall blocks incoming connections, so the iPhone can't connect. In Windows "
      "Security › Firewall, open the active network and clear \"Blocks all incoming "
      "connections\".";
  const std::string ruleBlocks =
      "A Windows Firewall rule blocks Tidescope's port, so the iPhone can't connect. Disable it "
      "in Windows Defender Firewall › Advanced settings › Inbound Rules, or ask your IT team.";
  const std::string missing =
      "Windows Firewall has no rule letting the iPhone reach Tidescope, so it may not be able to "
      "connect. Click Fix and approve the Windows prompt.";
  const std::string publicProfile =
      "Windows treats this network as Public. If the iPhone can't find this PC, set the network "
      "to Private in Settings › Network & internet.";
  // The flags field is the whole input mask, while flag is the single bit the view must pick from
  // it, or 0 for no warning.
  struct Case {
    uint8_t flags;
    int32_t host;
    bool fixBusy;
    uint8_t flag;
    const char* logName;
    std::string text;
    int action;
    bool busy;
  };
  // Action 1 goes with the texts that tell the user to click Fix, action 2 with the local network
  // text, and 0 with texts that only give instructions. The busy state shows only beside action 1:
  // the 0x0C, 0x30 and 0x01 rows set fixBusy and still expect false. Host 1 is named After
  // Effects; 0, 2 and 3 all fall back to Premiere Pro.
  const Case cases[] = {
      {0x00, 0, true, 0, "none", "", 0, false},
      {0x08, 0, false, 8, "local network denied", "Premiere Pro" + denied, 2, false},
      {0x08, 1, false, 8, "local network denied", "After Effects" + denied, 2, false},
      {0x08, 2, false, 8, "local network denied", "Premiere Pro" + denied, 2, false},
      {0x0C, 3, true, 8, "local network denied", "Premiere Pro" + denied, 2, false},
      {0x10, 0, false, 16, "firewall blocks all inbound", allInbound, 0, false},
      {0x30, 0, true, 16, "firewall blocks all inbound", allInbound, 0, false},
      {0x20, 0, false, 32, "firewall rule blocks the port", ruleBlocks, 0, false},
      {0x04, 1, false, 4, "firewall blocks host",
       "Windows Firewall is blocking After Effects, so the iPhone can't connect. Click Fix and "
       "approve the Windows prompt.",
       1, false},
      {0x06, 0, true, 4, "firewall blocks host",
       "Windows Firewall is blocking Premiere Pro, so the iPhone can't connect. Click Fix and "
       "approve the Windows prompt.",
       1, true},
      {0x02, 0, true, 2, "firewall rules missing", missing, 1, true},
      {0x03, 0, false, 2, "firewall rules missing", missing, 1, false},
      {0x01, 0, true, 1, "public profile", publicProfile, 0, false},
      {0xC0, 0, false, 0, "none", "", 0, false},
  };
  for (const Case& c : cases) {
    // The flags are widened to int by to_string, so the trace prints the mask in decimal: 0x0C
    // appears as "flags 12".
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " host " + std::to_string(c.host));
    Inputs in = Fresh();
    in.networkFlags = c.flags;
    in.host = c.host;
    in.fixBusy = c.fixBusy;
    const View view = BuildView(in);
    EXPECT_EQ(view.warningFlag, c.flag);
    EXPECT_EQ(view.showWarning, c.flag != 0);
    // The log name is a C string, so its characters have to be compared; EXPECT_EQ would compare
    // two addresses.
    EXPECT_STREQ(view.warningLogName, c.logName);
    EXPECT_EQ(view.warning, c.text);
    EXPECT_EQ(view.warnAction, c.action);
    EXPECT_EQ(view.warnBusy, c.busy);
  }
}

// The platform changes the footer only for After Effects, which says "Settings" off Windows and
// "Preferences" on it. The Premiere footer is the same for host 0 off Windows and host 2 on
// Windows. The other labels are checked again in each case, so one that began to depend on host or
// platform would fail here.
TEST(SetupViewTest, FixedTextsAndFooterByHostAndPlatform) {
  struct Case {
    int32_t host;
    bool windows;
    const char* footer;
  };
  const Case cases[] = {
      {0, false,
       "Streaming starts automatically when you play back in Premiere.\nEnable or disable this "
       "device from Preferences → Playback → Video Device."},
      {2, true,
       "Streaming starts automatically when you play back in Premiere.\nEnable or disable this "
       "device from Preferences → Playback → Video Device."},
      {1, false,
       "Streaming starts automatically when you play back in After Effects.\nEnable or disable "
       "this device from Settings → Video Preview."},
      {1, true,
       "Streaming starts automatically when you play back in After Effects.\nEnable or disable "
       "this device from Preferences → Video Preview."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host " + std::to_string(c.host) + (c.windows ? " windows" : ""));
    Inputs in = Fresh();
    in.host = c.host;
    in.windowsPlatform = c.windows;
    in.instanceId = "A1B2";
    const View view = BuildView(in);
    EXPECT_EQ(view.footerHint, c.footer);
    EXPECT_EQ(view.instanceLine, "Instance ID: A1B2");
    EXPECT_EQ(view.title, "Tidescope");
    EXPECT_EQ(view.pairTitle, "Connect your iPhone");
    EXPECT_EQ(view.pairBody,
              "Scan this code with the iPhone Camera or the Tidescope app. On the same Wi-Fi, "
              "this computer also shows up in the app by itself.");
    EXPECT_EQ(view.nameLabel, "Computer name");
    EXPECT_EQ(view.settingsHeader, "Settings");
    EXPECT_EQ(view.discoverableLabel, "Discoverable on network");
    EXPECT_EQ(view.trustedHeader, "Trusted iPhones");
    EXPECT_EQ(view.trustedEmpty, "No iPhones paired yet.");
    EXPECT_EQ(view.advancedLabel, "Advanced info");
    EXPECT_EQ(view.liveHeader, "Live stream");
    EXPECT_EQ(view.netHeader, "Network");
    EXPECT_EQ(view.restartNote, "Drops the iPhone and announces this computer again.");
  }
}

// The view keeps the order of the input peers and passes their ids through unchanged. An empty
// name gets a placeholder, and an empty date gives an empty detail rather than a bare "Paired". A
// date that cannot be formatted is still shown after "Paired", as it was stored.
TEST(SetupViewTest, PeersInOrderWithNamesAndPairedDates) {
  Inputs in = Fresh();
  EXPECT_TRUE(BuildView(in).peers.empty());

  in.peers = {
      {"id-1", "Ana's iPhone", "2026-03-05T10:20:30Z"},
      {"id-2", "", ""},
      {"id-3", "Ben", "2026-13-01T00:00:00Z"},
      {"id-4", "Cy", "2026-3-5"},
  };
  const View view = BuildView(in);
  // The loop below indexes four rows, so a shorter list has to end the test before it.
  ASSERT_EQ(view.peers.size(), 4u);
  const View::PeerRow expected[] = {
      {"id-1", "Ana's iPhone", "Paired 5 Mar 2026"},
      {"id-2", "(unnamed iPhone)", ""},
      {"id-3", "Ben", "Paired 2026-13-01T00:00:00Z"},
      {"id-4", "Cy", "Paired 2026-3-5"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(view.peers[i].id, expected[i].id);
    EXPECT_EQ(view.peers[i].name, expected[i].name);
    EXPECT_EQ(view.peers[i].detail, expected[i].detail);
  }
}

// Only the leading year-month-day part counts; a time after it is dropped. Numbers lose their
// leading zeros, so "0042-06-15" becomes "15 Jun 42". Input that does not fit comes back
// unchanged: month 0 or 13, day 0 or 32, single digits without padding, or wrong separators.
// "yesterday!" and "2026/03/05" are both ten characters long, so a length check alone would let
// them through.
TEST(SetupViewTest, FormatPairedDate) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-05", "5 Mar 2026"},
      {"2026-03-05T10:20:30Z", "5 Mar 2026"},
      {"1999-12-31T23:59:59Z", "31 Dec 1999"},
      {"2026-01-01", "1 Jan 2026"},
      {"0042-06-15", "15 Jun 42"},
      {"2026-13-01", "2026-13-01"},
      {"2026-00-10", "2026-00-10"},
      {"2026-02-00", "2026-02-00"},
      {"2026-02-32", "2026-02-32"},
      {"2026-3-5", "2026-3-5"},
      {"yesterday!", "yesterday!"},
      {"2026/03/05", "2026/03/05"},
      {"", ""},
  };
  for (const auto& [iso, shown] : cases) EXPECT_EQ(FormatPairedDate(iso), shown) << iso;
}

// Going through the numbers rather than the enumerators also fixes the value of each button, so
// reordering the enum fails here. The values just outside the range, -1 and 12, must give an empty
// title and not a null pointer.
TEST(SetupViewTest, ButtonTitlesAndForgetTexts) {
  const std::pair<int, const char*> cases[] = {
      {0, "Download"},
      {1, "Update now"},
      {2, "Fix"},
      {3, "Open Settings"},
      {4, "Save"},
      {5, "Forget"},
      {6, "Close"},
      {7, "Advanced info"},
      {8, "Restart network"},
      {9, "Cancel"},
      {10, "Later"},
      {11, "Show installer"},
      {12, ""},
      {-1, ""},
  };
  for (const auto& [value, title] : cases) {
    EXPECT_STREQ(ButtonTitle(static_cast<Button>(value), false), title) << value;
    // The busy argument changes the title of button 2 alone, which is checked after the loop; for
    // the rest both calls must agree.
    if (value != 2) {
      EXPECT_STREQ(ButtonTitle(static_cast<Button>(value), true), title) << value;
    }
  }
  EXPECT_STREQ(ButtonTitle(Button::Fix, true), "Fixing…");
  EXPECT_STREQ(ForgetConfirmTitle(), "Forget this iPhone?");
  EXPECT_STREQ(ForgetConfirmBody(), "It will need to pair again the next time it connects.");
}

// One row of a card after a change to the inputs.
struct RowCase {
  // Appears in the trace of a failing row, which is the only way to tell apart rows that share a
  // key and a value.
  const char* name;
  std::function<void(Inputs&)> change;
  const char* key;
  int nth;  // which row of that key (the live card has two "Codec" and two "GOP" rows)
  const char* value;
  bool dim;
};

// The network argument picks the card to search: false for the live card, true for the network
// card. Each case builds its own view, and the item found points into it, so it may be used only
// within that turn of the loop. A missing row ends this function and skips the remaining cases,
// but the calling test carries on after it. Header rows are refused, since a header has no value
// to compare.
void CheckRows(const std::vector<RowCase>& cases, bool network) {
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in = Fresh();
    c.change(in);
    const View view = BuildView(in);
    const KvItem* item = FindItem(network ? view.netItems : view.liveItems, c.key, c.nth);
    ASSERT_NE(item, nullptr) << c.key;
    EXPECT_EQ(item->value, c.value);
    EXPECT_EQ(item->dim, c.dim);
    EXPECT_FALSE(item->header);
  }
}

// Most rows come in pairs, one with the data usable and one where a condition is missing, in which
// case a dimmed dash is expected. Fields under live and manual count only once their own valid
// flag is set. Client settings have no such flag and rely on their unset values instead: codec 0
// already means HEVC, so an untouched codec has to be something other than 0 to give a dash.
TEST(SetupViewTest, LiveCardRows) {
  const auto liveValid = [](Inputs& in) { in.live.valid = true; };
  CheckRows(
      {
          {"no phone", [](Inputs&) {}, "iPhone", 0, "—", true},
          {"phone without address", [](Inputs& in) { in.phoneConnected = true; }, "iPhone", 0, "—",
           true},
          {"address without phone", [](Inputs& in) { in.peerIp = "192.168.1.7"; }, "iPhone", 0, "—",
           true},
          {"phone",
           [](Inputs& in) {
             // Both fields are needed. The two cases above set one each and still get the dash, so
             // an address left over from a phone that has gone is not shown.
             in.phoneConnected = true;
             in.peerIp = "192.168.1.7";
           },
           "iPhone", 0, "192.168.1.7", false},
          {"codec none", [](Inputs&) {}, "Codec", 0, "—", true},
          {"codec h264", [](Inputs& in) { in.client.codec = 1; }, "Codec", 0, "H.264", false},
          {"codec hevc", [](Inputs& in) { in.client.codec = 0; }, "Codec", 0, "HEVC (H.265)",
           false},
          {"codec odd", [](Inputs& in) { in.client.codec = 2; }, "Codec", 0, "—", true},
          {"bitrate invalid", [](Inputs& in) { in.live.bitrateBps = 8000000; }, "Bitrate", 0, "—",
           true},
          {"bitrate zero", liveValid, "Bitrate", 0, "—", true},
          {"bitrate",
           [](Inputs& in) {
             // 8340000 bit/s is 8.34 Mbps, shown with one decimal as 8.3.
             in.live.valid = true;
             in.live.bitrateBps = 8340000;
           },
           "Bitrate", 0, "8.3 Mbps", false},
          {"resolution live",
           [](Inputs& in) {
             // Valid live data wins over the phone's cap: 1080 is shown and the 720 is ignored.
             in.live.valid = true;
             in.live.shortSide = 1080;
             in.live.level = 5;
             in.client.maxShortSide = 720;
           },
           "Resolution", 0, "1080p short · L5", false},
          {"resolution cap",
           [](Inputs& in) {
             // The same sizes without the valid flag: the live 1080 is now ignored and the row
             // falls back to the cap of 720, dimmed. With no cap either, cached client settings
             // read as "Auto (native)", and without those a dash is left.
             in.live.shortSide = 1080;
             in.client.maxShortSide = 720;
           },
           "Resolution", 0, "720p (short-side cap)", true},
          {"resolution native", [](Inputs& in) { in.client.cached = true; }, "Resolution", 0,
           "Auto (native)", true},
          {"resolution none", [](Inputs&) {}, "Resolution", 0, "—", true},
          {"gop from client zero", [](Inputs& in) { in.client.gopSize = 0; }, "GOP", 0, "—", true},
          {"gop from client", [](Inputs& in) { in.client.gopSize = 30; }, "GOP", 0,
           "Short-GOP (30)", false},
          {"gop live beats client",
           [](Inputs& in) {
             // The live size of 12 hides the requested 30. The client's size is used only when
             // there is no live one, as in the two cases before this.
             in.live.valid = true;
             in.live.gopSize = 12;
             in.client.gopSize = 30;
           },
           "GOP", 0, "Short-GOP (12)", false},
          {"gop live auto",
           [](Inputs& in) {
             in.live.valid = true;
             in.live.gopSize = 12;
             in.live.gopAuto = true;
           },
           "GOP", 0, "Short-GOP (12) · Auto", false},
          {"gop all intra", [](Inputs& in) { in.client.gopSize = 1; }, "GOP", 0,
           "All-Intra (every frame IDR)", false},
          {"gop all intra auto",
           [](Inputs& in) {
             // A size of 1 means every frame is intra, so no number is printed, and the "Auto"
             // form uses a shorter text than the plain one.
             in.live.valid = true;
             in.live.gopSize = 1;
             in.live.gopAuto = true;
           },
           "GOP", 0, "All-Intra · Auto", false},
          {"gop negative", [](Inputs& in) { in.client.gopSize = -4; }, "GOP", 0, "—", true},
          {"fec none", liveValid, "FEC parity", 0, "—", true},
          {"fec",
           [](Inputs& in) {
             // The value is in thousandths, so 100 becomes 10.0 %.
             in.live.valid = true;
             in.live.fecParityPermille = 100;
           },
           "FEC parity", 0, "10.0 %", false},
          {"fec invalid", [](Inputs& in) { in.live.fecParityPermille = 100; }, "FEC parity", 0, "—",
           true},
          {"ceiling", [](Inputs& in) { in.client.maxShortSide = 720; }, "Bitrate ceiling", 0, "—",
           true},
          {"max resolution", [](Inputs& in) { in.client.maxShortSide = 720; }, "Max resolution", 0,
           "720p (short side)", false},
          {"max resolution native", [](Inputs& in) { in.client.cached = true; }, "Max resolution",
           0, "Auto (native)", false},
          {"max resolution none", [](Inputs&) {}, "Max resolution", 0, "—", true},
          {"engine invalid", [](Inputs& in) { in.manual.encoderInfo = "x264"; }, "Engine", 0, "—",
           true},
          {"engine empty", [](Inputs& in) { in.manual.valid = true; }, "Engine", 0, "—", true},
          {"engine",
           [](Inputs& in) {
             in.manual.valid = true;
             in.manual.encoderInfo = "VT H.264 (HW)";
           },
           "Engine", 0, "VT H.264 (HW)", false},
          {"manual codec none", [](Inputs&) {}, "Codec", 1, "—", true},
          {"manual codec h264",
           [](Inputs& in) {
             // The manual codec is row 1 of its key, after the codec the phone asked for. Its HEVC
             // wording differs too: "H.265 (HEVC)" here, "HEVC (H.265)" in the first row.
             in.manual.valid = true;
             in.manual.isH264 = 1;
           },
           "Codec", 1, "H.264", false},
          {"manual codec hevc",
           [](Inputs& in) {
             in.manual.valid = true;
             in.manual.isH264 = 0;
           },
           "Codec", 1, "H.265 (HEVC)", false},
          {"manual gop none", [](Inputs&) {}, "GOP", 1, "—", true},
          {"manual gop intra",
           [](Inputs& in) {
             // Class 0 is a real value, All-Intra, so only the valid flag tells it from missing
             // data.
             in.manual.valid = true;
             in.manual.gopClass = 0;
           },
           "GOP", 1, "All-Intra", false},
          {"manual gop long",
           [](Inputs& in) {
             in.manual.valid = true;
             in.manual.gopClass = 3;
           },
           "GOP", 1, "Long-GOP", false},
          {"manual gop short",
           [](Inputs& in) {
             in.manual.valid = true;
             in.manual.gopClass = 1;
           },
           "GOP", 1, "Short-GOP", false},
      },
      false);
}

// "Codec" stands at 2 and 12 and "GOP" at 5 and 13, which is why the row checks need an index
// besides the key. Moving a group changes which of the two they find.
TEST(SetupViewTest, LiveCardOrderWithHeaders) {
  const View view = BuildView(Fresh());
  const char* keys[] = {"Status",          "iPhone",
                        "Codec",           "Bitrate",
                        "Resolution",      "GOP",
                        "FEC parity",      "Requested by iPhone",
                        "Bitrate ceiling", "Max resolution",
                        "Manual state",    "Engine",
                        "Codec",           "GOP"};
  ASSERT_EQ(view.liveItems.size(), std::size(keys));
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(view.liveItems[i].key, keys[i]) << i;
    // The headers "Requested by iPhone" and "Manual state"; they carry no value and are not
    // dimmed, unlike ordinary rows without data.
    const bool header = i == 7 || i == 10;
    EXPECT_EQ(view.liveItems[i].header, header) << i;
    if (header) {
      EXPECT_TRUE(view.liveItems[i].value.empty());
      EXPECT_FALSE(view.liveItems[i].dim);
    }
  }
}

TEST(SetupViewTest, NetworkCardRows) {
  // The phase, loss, backlog and delay trend rows need both of these: valid live data and
  // controller kind 2. Cases that set only one of them expect a dash or, for the phase of kind 1,
  // "n/a (v1)".
  const auto v2 = [](Inputs& in) {
    in.live.valid = true;
    in.live.controllerKind = 2;
  };
  // Controller kinds 1, 2 and 9 are shown even without the valid flag, but kind 0 is also the
  // unset value, so it reads "Legacy (AIMD)" only when the flag is set.
  CheckRows(
      {
          {"no ip", [](Inputs&) {}, "IP", 0, "(no network)", true},
          {"ip", [](Inputs& in) { in.localIp = "192.168.1.20"; }, "IP", 0, "192.168.1.20", false},
          {"no interfaces", [](Inputs&) {}, "Interfaces", 0, "(none)", true},
          {"interfaces", [](Inputs& in) { in.interfaces = "en0: 192.168.1.20   en1: 10.0.0.4"; },
           "Interfaces", 0, "en0: 192.168.1.20   en1: 10.0.0.4", false},
          {"ports for any host", [](Inputs& in) { in.host = 1; }, "Ports", 0,
           "47100 control · 47101 video · 47102 audio", false},
          {"legacy invalid", [](Inputs&) {}, "Controller", 0, "—", true},
          {"legacy", [](Inputs& in) { in.live.valid = true; }, "Controller", 0, "Legacy (AIMD)",
           false},
          {"v1", [](Inputs& in) { in.live.controllerKind = 1; }, "Controller", 0, "Unified v1",
           false},
          {"v2", [](Inputs& in) { in.live.controllerKind = 2; }, "Controller", 0,
           "Unified v2 (experimental)", false},
          {"unknown kind", [](Inputs& in) { in.live.controllerKind = 9; }, "Controller", 0, "—",
           false},
          {"reason invalid", [](Inputs& in) { in.live.lastReason = 3; }, "Last reason", 0, "—",
           true},
          {"reason zero", [](Inputs& in) { in.live.valid = true; }, "Last reason", 0, "—", true},
          {"reason loss",
           [](Inputs& in) {
             in.live.valid = true;
             in.live.lastReason = 3;
           },
           "Last reason", 0, "Loss", false},
          {"reason probe fail",
           [](Inputs& in) {
             in.live.valid = true;
             in.live.lastReason = 10;
           },
           "Last reason", 0, "Probe fail", false},
          {"reason unknown",
           [](Inputs& in) {
             // A reason beyond the last known one, 10, gives a dash that is not dimmed, because a
             // reason did arrive and only its name is unknown. Controller kind 9 behaves the same
             // way; a reason of 0 counts as none and is dimmed.
             in.live.valid = true;
             in.live.lastReason = 11;
           },
           "Last reason", 0, "—", false},
          {"phase v1",
           [](Inputs& in) {
             in.live.valid = true;
             in.live.controllerKind = 1;
           },
           "Phase", 0, "n/a (v1)", true},
          {"phase v2 invalid", [](Inputs& in) { in.live.controllerKind = 2; }, "Phase", 0, "—",
           true},
          {"phase settling",
           [v2](Inputs& in) {
             v2(in);
             in.live.phase = 1;
           },
           "Phase", 0, "Settling", false},
          {"phase probing",
           [v2](Inputs& in) {
             v2(in);
             in.live.phase = 2;
           },
           "Phase", 0, "Probing", false},
          {"phase normal",
           [v2](Inputs& in) {
             // A phase other than 1 or 2, here 7, reads "Normal" and not a dash.
             v2(in);
             in.live.phase = 7;
           },
           "Phase", 0, "Normal", false},
          {"loss",
           [v2](Inputs& in) {
             // Already a percentage, so 0.5 is printed as 0.50 %. The backlog below is a fraction
             // and is multiplied by 100, so 0.25 becomes 25 %.
             v2(in);
             in.live.lossPercent = 0.5;
           },
           "Loss", 0, "0.50 %", false},
          {"loss v1",
           [](Inputs& in) {
             // The controller kind stays 0 here, so valid live data with a loss figure still gives
             // a dash.
             in.live.valid = true;
             in.live.lossPercent = 0.5;
           },
           "Loss", 0, "—", true},
          {"backlog",
           [v2](Inputs& in) {
             v2(in);
             in.live.backlogFraction = 0.25;
           },
           "Backlog", 0, "25 %", false},
          {"owd rising",
           [v2](Inputs& in) {
             // The sign is always printed, so a rising trend has a plus and a flat one reads "+0".
             v2(in);
             in.live.owdTrendUs = 120;
           },
           "OWD trend", 0, "+120 µs", false},
          {"owd flat", v2, "OWD trend", 0, "+0 µs", false},
          {"owd falling",
           [v2](Inputs& in) {
             v2(in);
             in.live.owdTrendUs = -80;
           },
           "OWD trend", 0, "-80 µs", false},
          {"owd invalid",
           [](Inputs& in) {
             in.live.controllerKind = 2;
             in.live.owdTrendUs = 5;
           },
           "OWD trend", 0, "—", true},
          {"rate none", [](Inputs&) {}, "Rate mode", 0, "—", true},
          {"rate cbr", [](Inputs& in) { in.client.rateMode = 0; }, "Rate mode", 0, "Bitrate (CBR)",
           false},
          {"rate quality unset", [](Inputs& in) { in.client.rateMode = 1; }, "Rate mode", 0,
           "Quality", false},
          {"rate quality",
           [](Inputs& in) {
             // The percentage is added only when a value was received; the case above leaves it
             // unset and gets "Quality" alone.
             in.client.rateMode = 1;
             in.client.rateValue = 70;
           },
           "Rate mode", 0, "Quality 70 %", false},
          {"rate vbr mac", [](Inputs& in) { in.client.rateMode = 2; }, "Rate mode", 0,
           "VBR (peak-constrained), Windows only, aliased to Bitrate", false},
          {"rate vbr windows",
           [](Inputs& in) {
             // The same mode off Windows, in the case above, adds that it is treated as Bitrate.
             in.client.rateMode = 2;
             in.windowsPlatform = true;
           },
           "Rate mode", 0, "VBR (peak-constrained)", false},
          {"rate auto", [](Inputs& in) { in.client.rateMode = 3; }, "Rate mode", 0,
           "Auto (follows the network)", false},
          {"rate odd", [](Inputs& in) { in.client.rateMode = 4; }, "Rate mode", 0, "—", true},
      },
      true);

  // The rows above are found by key, so their order and the single header, "Adaptation" at index
  // 3, are fixed only here.
  const View view = BuildView(Fresh());
  const char* keys[] = {"IP",    "Interfaces", "Ports",   "Adaptation", "Controller", "Last reason",
                        "Phase", "Loss",       "Backlog", "OWD trend",  "Rate mode"};
  ASSERT_EQ(view.netItems.size(), std::size(keys));
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(view.netItems[i].key, keys[i]) << i;
    EXPECT_EQ(view.netItems[i].header, i == 3) << i;
  }
}

}  // namespace
}  // namespace Glasswing::SetupWindow
