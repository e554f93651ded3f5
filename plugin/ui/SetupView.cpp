/*
 * Turns a snapshot of the plug-in's state into the texts, flags and rows that the layout measures
 * and the canvas draws. BuildView starts from a fresh View and hands it to the Fill functions,
 * each of which writes its own fields and leaves the rest at their initial values. Within a filler
 * the order of the tests decides which state wins. The two advanced lists push a row in every
 * branch, with a dimmed dash for an unknown value, so their rows and order stay the same whatever
 * the input.
 */
#include "ui/SetupView.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/BuildVersion.h"

namespace Glasswing::SetupWindow {
namespace {

constexpr const char* kSep = " · ";
constexpr const char* kDash = "—";

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Results are cut at 127 bytes, so this is for short values; longer texts are joined as strings
  // instead.
  char buffer[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer: for
  // 200 the minimum limits the copy to the 127 bytes written. A negative return means a formatting
  // error and gives an empty string.
  return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(n, sizeof(buffer) - 1));
}

// Decimal megabits with one digit: 12345678 gives "12.3 Mbps".
std::string Mbps(uint32_t bitsPerSecond) {
  return Format("%.1f Mbps", static_cast<double>(bitsPerSecond) / 1000000.0);
}

KvItem Row(std::string key, std::string value, bool dim) {
  return KvItem{std::move(key), std::move(value), dim, false};
}
// The last flag marks a group header. The layout gives such a row the card's full inner width and
// no value rectangle.
KvItem Header(std::string key) { return KvItem{std::move(key), std::string(), false, true}; }
// The row for a value that isn't known. Using it instead of leaving the row out keeps the list's
// length steady.
KvItem Placeholder(std::string key) { return Row(std::move(key), kDash, true); }

// Any value other than 1 counts as Premiere Pro; BuildView splits the footer hint the same way.
const char* HostName(int32_t host) { return host == 1 ? "After Effects" : "Premiere Pro"; }

// The name of an adaptive-bitrate last-reason code.
const char* ReasonName(uint8_t reason) {
  // The code is the index, so the order of the names is fixed and new ones go at the end: 3 gives
  // "Loss". Codes from 11 up are past the table and give the dash.
  static constexpr const char* kNames[] = {
      "—",   "Ramp up",      "Bandwidth", "Loss",        "Backlog",    "Size over budget",
      "CPU", "User ceiling", "Delay",     "Probe start", "Probe fail",
  };
  return reason < sizeof(kNames) / sizeof(kNames[0]) ? kNames[reason] : kDash;
}

// flag is a single bit of Inputs::networkFlags. action chooses the card's button in the layout: 0
// none, 1 Fix, 2 Open Settings.
struct WarningRow {
  uint8_t flag;
  const char* logName;
  int32_t action;
};

// In the order that decides which one bit the card is about.
constexpr WarningRow kWarnings[] = {
    {0x08, "local network denied", 2},          {0x10, "firewall blocks all inbound", 0},
    {0x20, "firewall rule blocks the port", 0}, {0x04, "firewall blocks host", 1},
    {0x02, "firewall rules missing", 1},        {0x01, "public profile", 0},
};

// Each flag in kWarnings needs its own case here, except 0x01, which the default serves. A new row
// without a case would show the text about the Public network.
std::string WarningText(uint8_t flag, const std::string& host) {
  switch (flag) {
    case 0x08:
      return host +
             " isn't allowed to use the local network, so the iPhone can't receive the picture. "
             "Turn it on in System Settings › Privacy & Security › Local Network.";
    case 0x10:
      return "Windows Firewall blocks incoming connections, so the iPhone can't connect. In "
             "Windows Security › Firewall, open the active network and clear \"Blocks all "
             "incoming connections\".";
    case 0x20:
      return "A Windows Firewall rule blocks Tidescope's port, so the iPhone can't connect. "
             "Disable it in Windows Defender Firewall › Advanced settings › Inbound Rules, or ask "
             "your IT team.";
    case 0x04:
      return "Windows Firewall is blocking " + host +
             ", so the iPhone can't connect. Click Fix and approve the Windows prompt.";
    case 0x02:
      return "Windows Firewall has no rule letting the iPhone reach Tidescope, so it may not be "
             "able to connect. Click Fix and approve the Windows prompt.";
    default:
      return "Windows treats this network as Public. If the iPhone can't find this PC, set the "
             "network to Private in Settings › Network & internet.";
  }
}

void FillStatus(const Inputs& in, View& view) {
  // Streaming needs both an active transmit and a connected phone. A phone that is connected while
  // transmit is off falls through to the last branch.
  if (in.transmitActive && in.phoneConnected) {
    view.tone = 0;
    view.status = "Streaming";
    // Small rates are left out of the pill. Just above the limit the text reads "0.1 Mbps", so it
    // doesn't show a rate of zero while streaming.
    if (in.live.valid && in.live.bitrateBps > 50000) {
      view.status += kSep + Mbps(in.live.bitrateBps);
    }
  } else if (in.transmitActive) {
    view.tone = 1;
    // The std::string is needed: the literal and kSep are both plain pointers, which cannot be
    // added.
    view.status = std::string("Ready") + kSep + "waiting for iPhone";
  } else {
    // The tone is not set here, so it keeps the View's initial value.
    view.status = "Transmit disabled";
  }
}

void FillUpdate(const Inputs& in, View& view) {
  // An empty version means that there is no update to offer; the card's fields stay untouched and
  // the layout reserves no space.
  if (in.update.version.empty()) return;
  const std::string& v = in.update.version;
  const std::string youHave = std::string("You have ") + kBuildVersion + ".";
  view.showUpdate = true;
  // Tested before ready, so once the installer has been opened the card says so even if ready is
  // still set. Action 0 removes the button, as there is nothing left to start from here.
  if (in.update.launched) {
    view.updateLogState = "launched";
    view.updateTitle = "The Tidescope " + v + " installer is open";
    view.updateDetail = "Follow it to finish the update.";
    view.updateAction = 0;
  } else if (in.update.ready) {
    view.updateLogState = "ready";
    view.updateTitle = "Tidescope " + v + " is ready to install";
    view.updateDetail = youHave;
    // The action picks the button in the layout: 2 is Update now and 1, in the next branch, is
    // Download.
    view.updateAction = 2;
  } else {
    view.updateLogState = "available";
    view.updateTitle = "Tidescope " + v + " is available";
    view.updateDetail = youHave;
    view.updateAction = 1;
  }
}

void FillWarning(const Inputs& in, View& view) {
  for (const WarningRow& row : kWarnings) {
    // The first row whose bit is set wins and the others are not shown. The table's order counts,
    // not the size of the bits: flags 0x06 match the 0x04 row before the 0x02 one, so the card is
    // about the blocked host.
    if ((in.networkFlags & row.flag) == 0) continue;
    view.warningFlag = row.flag;
    view.warningLogName = row.logName;
    view.warning = WarningText(row.flag, HostName(in.host));
    view.warnAction = row.action;
    // Only a card with the Fix button can be busy; a fix still running doesn't affect a warning of
    // another kind.
    view.warnBusy = row.action == 1 && in.fixBusy;
    break;
  }
  // Tests the chosen row's flag and not networkFlags, so a bit that no row has doesn't open a card
  // without text.
  view.showWarning = view.warningFlag != 0;
}

// What is really being streamed comes before what the phone asked for. dim tells the caller which
// one it got: false only for the live value, true for a requested cap or the dash.
std::string ResolutionValue(const Inputs& in, bool& dim) {
  dim = true;
  if (in.live.valid && in.live.shortSide != 0) {
    dim = false;
    // A short side of 1080 at level 2 gives "1080p short · L2".
    return Format("%up short%sL%d", static_cast<unsigned>(in.live.shortSide), kSep,
                  static_cast<int>(in.live.level));
  }
  if (in.client.maxShortSide > 0) return Format("%dp (short-side cap)", in.client.maxShortSide);
  // Zero means no cap only when the client settings are cached; otherwise it says nothing about
  // the phone and the dash is shown.
  if (in.client.maxShortSide == 0 && in.client.cached) return "Auto (native)";
  return kDash;
}

KvItem GopRow(const Inputs& in) {
  // The live size is used while the live status is valid, otherwise the one from the client's
  // settings. Zero or less from the chosen source gives the dash.
  const int32_t n = in.live.valid ? in.live.gopSize : in.client.gopSize;
  if (n <= 0) return Placeholder("GOP");
  std::string value;
  if (n == 1) {
    value =
        in.live.gopAuto ? std::string("All-Intra") + kSep + "Auto" : "All-Intra (every frame IDR)";
  } else {
    // A size of 30 gives "Short-GOP (30)", with " · Auto" after it when the size is chosen
    // automatically.
    value = Format("Short-GOP (%d)", n);
    if (in.live.gopAuto) value += std::string(kSep) + "Auto";
  }
  return Row("GOP", value, false);
}

// The live-stream card's rows.
void FillLive(const Inputs& in, View& view) {
  auto& items = view.liveItems;
  const SharedTransport::LiveStatusSnapshot& live = in.live;
  const SharedTransport::ClientSettingsSnapshot& client = in.client;

  // The same tests in the same order as FillStatus, so this row and the pill agree. The bitrate
  // has its own row further down.
  if (in.transmitActive && in.phoneConnected) {
    items.push_back(Row("Status", "Streaming", false));
  } else if (in.transmitActive) {
    items.push_back(Row("Status", std::string("Idle") + kSep + "waiting for iPhone", true));
  } else {
    items.push_back(Row("Status", "Transmit disabled", true));
  }
  // The address is shown only while the phone is connected, so one kept from an earlier connection
  // doesn't appear as current.
  if (in.phoneConnected && !in.peerIp.empty()) {
    items.push_back(Row("iPhone", in.peerIp, false));
  } else {
    items.push_back(Placeholder("iPhone"));
  }
  // Both known codecs are tested by value, so any other number gives the dash and not a wrong
  // name.
  if (client.codec == 1) {
    items.push_back(Row("Codec", "H.264", false));
  } else if (client.codec == 0) {
    items.push_back(Row("Codec", "HEVC (H.265)", false));
  } else {
    items.push_back(Placeholder("Codec"));
  }
  if (live.valid && live.bitrateBps != 0) {
    items.push_back(Row("Bitrate", Mbps(live.bitrateBps), false));
  } else {
    items.push_back(Placeholder("Bitrate"));
  }
  bool dim = true;
  // Called in a statement of its own because it also sets dim. Inside the call to Row the order in
  // which the arguments are evaluated is not fixed, and dim could be read too early.
  std::string resolution = ResolutionValue(in, dim);
  items.push_back(Row("Resolution", std::move(resolution), dim));
  items.push_back(GopRow(in));
  // The value is in thousandths: 125 gives "12.5 %". The doubled percent sign in the format prints
  // one.
  if (live.valid && live.fecParityPermille != 0) {
    items.push_back(Row("FEC parity",
                        Format("%.1f %%", static_cast<double>(live.fecParityPermille) / 10.0),
                        false));
  } else {
    items.push_back(Placeholder("FEC parity"));
  }

  items.push_back(Header("Requested by iPhone"));
  items.push_back(Placeholder("Bitrate ceiling"));
  // The same cap as in ResolutionValue, but not dimmed: in this group the request itself is the
  // subject, not a stand-by for a live value.
  if (client.maxShortSide > 0) {
    items.push_back(Row("Max resolution", Format("%dp (short side)", client.maxShortSide), false));
  } else if (client.maxShortSide == 0 && client.cached) {
    items.push_back(Row("Max resolution", "Auto (native)", false));
  } else {
    items.push_back(Placeholder("Max resolution"));
  }

  const SharedTransport::Phase6State& manual = in.manual;
  items.push_back(Header("Manual state"));
  // The encoder's text can be empty although the state is valid, so the row needs both tests.
  if (manual.valid && !manual.encoderInfo.empty()) {
    items.push_back(Row("Engine", manual.encoderInfo, false));
  } else {
    items.push_back(Placeholder("Engine"));
  }
  // Both branches push a Codec and a GOP row, which keeps the group's length the same.
  if (manual.valid) {
    items.push_back(Row("Codec", manual.isH264 == 1 ? "H.264" : "H.265 (HEVC)", false));
    // Only classes 0 and 3 have names of their own; every other value is shown as Short-GOP.
    const char* gop = manual.gopClass == 0   ? "All-Intra"
                      : manual.gopClass == 3 ? "Long-GOP"
                                             : "Short-GOP";
    items.push_back(Row("GOP", gop, false));
  } else {
    items.push_back(Placeholder("Codec"));
    items.push_back(Placeholder("GOP"));
  }
}

KvItem RateModeRow(const Inputs& in) {
  switch (in.client.rateMode) {
    case 0:
      return Row("Rate mode", "Bitrate (CBR)", false);
    case 1:
      // A negative value means that no percentage is known, so the word stands alone; 80 gives
      // "Quality 80 %".
      return Row("Rate mode",
                 in.client.rateValue < 0 ? "Quality" : Format("Quality %d %%", in.client.rateValue),
                 false);
    case 2:
      return Row("Rate mode",
                 in.windowsPlatform ? "VBR (peak-constrained)"
                                    : "VBR (peak-constrained), Windows only, aliased to Bitrate",
                 false);
    case 3:
      return Row("Rate mode", "Auto (follows the network)", false);
    default:
      return Placeholder("Rate mode");
  }
}

// The network card's rows.
void FillNetwork(const Inputs& in, View& view) {
  auto& items = view.netItems;
  const SharedTransport::LiveStatusSnapshot& live = in.live;
  items.push_back(in.localIp.empty() ? Row("IP", "(no network)", true)
                                     : Row("IP", in.localIp, false));
  items.push_back(in.interfaces.empty() ? Row("Interfaces", "(none)", true)
                                        : Row("Interfaces", in.interfaces, false));
  // The three ports as the phone knows them, whatever control port this host listens on.
  items.push_back(Row(
      "Ports", std::string("47100 control") + kSep + "47101 video" + kSep + "47102 audio", false));
  items.push_back(Header("Adaptation"));

  // Kind 0 is named only while the live status is valid; kinds 1 and 2 are named by their number
  // alone.
  switch (live.controllerKind) {
    case 0:
      items.push_back(live.valid ? Row("Controller", "Legacy (AIMD)", false)
                                 : Placeholder("Controller"));
      break;
    case 1:
      items.push_back(Row("Controller", "Unified v1", false));
      break;
    case 2:
      items.push_back(Row("Controller", "Unified v2 (experimental)", false));
      break;
    default:
      items.push_back(Row("Controller", kDash, false));
      break;
  }
  // Reason 0 is named with a dash in ReasonName, so it is dimmed like a placeholder.
  items.push_back(live.valid ? Row("Last reason", ReasonName(live.lastReason), live.lastReason == 0)
                             : Placeholder("Last reason"));

  const bool v2 = live.controllerKind == 2;
  // These four rows have values only for controller kind 2 with a valid live status. The other
  // branch must push four rows as well, so that Rate mode keeps its place.
  if (v2 && live.valid) {
    const char* phase = live.phase == 1 ? "Settling" : live.phase == 2 ? "Probing" : "Normal";
    items.push_back(Row("Phase", phase, false));
    items.push_back(Row("Loss", Format("%.2f %%", live.lossPercent), false));
    // A fraction of 0.25 is shown as "25 %".
    items.push_back(Row("Backlog", Format("%.0f %%", live.backlogFraction * 100.0), false));
    // printf writes a minus by itself but no plus, so the format is chosen by sign: 40 gives "+40
    // µs", -40 gives "-40 µs" and 0 gives "+0 µs".
    items.push_back(
        Row("OWD trend",
            Format(live.owdTrendUs < 0 ? "%d µs" : "+%d µs", static_cast<int>(live.owdTrendUs)),
            false));
  } else {
    // Tells a phase that doesn't exist for this controller from one that is merely not known yet.
    items.push_back(v2 ? Placeholder("Phase") : Row("Phase", "n/a (v1)", true));
    items.push_back(Placeholder("Loss"));
    items.push_back(Placeholder("Backlog"));
    items.push_back(Placeholder("OWD trend"));
  }
  items.push_back(RateModeRow(in));
}

// Indexed by month - 1; FormatPairedDate checks the range first.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Builds the whole View anew on each call, so nothing from an earlier state can linger. The result
// depends only on the inputs and the build version.
View BuildView(const Inputs& in) {
  View view;
  FillStatus(in, view);
  FillUpdate(in, view);
  FillWarning(in, view);

  view.pairTitle = "Connect your iPhone";
  view.pairBody =
      "Scan this code with the iPhone Camera or the Tidescope app. On the same Wi-Fi, this "
      "computer also shows up in the app by itself.";
  view.nameLabel = "Computer name";
  view.settingsHeader = "Settings";
  view.discoverableLabel = "Discoverable on network";
  view.trustedHeader = "Trusted iPhones";
  view.trustedEmpty = "No iPhones paired yet.";

  // Rows keep the order of the input, and the layout and the canvas match them by index. The id
  // travels with the row, so a phone can be told apart from another of the same name.
  for (const Peer& peer : in.peers) {
    View::PeerRow row;
    row.id = peer.id;
    row.name = peer.name.empty() ? "(unnamed iPhone)" : peer.name;
    // Without a date the detail stays empty, and the layout then centres the name alone in its
    // row.
    if (!peer.firstPaired.empty()) row.detail = "Paired " + FormatPairedDate(peer.firstPaired);
    view.peers.push_back(std::move(row));
  }

  view.advancedLabel = "Advanced info";
  view.liveHeader = "Live stream";
  view.netHeader = "Network";
  FillLive(in, view);
  FillNetwork(in, view);

  view.restartNote = "Drops the iPhone and announces this computer again.";
  // The line break splits the hint into two paragraphs, so it has to be measured and drawn as
  // wrapped text. The first literal is made a std::string so that the chosen second one can be
  // added to it.
  if (in.host == 1) {
    view.footerHint =
        std::string("Streaming starts automatically when you play back in After Effects.\n") +
        (in.windowsPlatform ? "Enable or disable this device from Preferences → Video Preview."
                            : "Enable or disable this device from Settings → Video Preview.");
  } else {
    view.footerHint =
        "Streaming starts automatically when you play back in Premiere.\n"
        "Enable or disable this device from Preferences → Playback → Video Device.";
  }
  view.instanceLine = "Instance ID: " + in.instanceId;
  return view;
}

// Reads the date at the start and ignores what follows: "2024-03-07T10:00:00Z" gives "7 Mar 2024".
// Text it can't read comes back unchanged, so the row still shows something.
std::string FormatPairedDate(const std::string& iso) {
  if (iso.size() < 10) return iso;
  int year = 0;
  int month = 0;
  int day = 0;
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3) return iso;
  // Also guards the table: a month of 0 or 13 would read outside kMonths.
  if (day < 1 || day > 31 || month < 1 || month > 12) return iso;
  return Format("%d %s %d", day, kMonths[month - 1], year);
}

// busy changes the title of Fix only. The titles are string literals, so the pointers stay valid
// and the caller must not free them. ButtonWidth gives Fix the same 80 points for both titles, so
// it doesn't change size while working.
const char* ButtonTitle(Button button, bool busy) {
  switch (button) {
    case Button::Download:
      return "Download";
    case Button::UpdateNow:
      return "Update now";
    case Button::Fix:
      return busy ? "Fixing…" : "Fix";
    case Button::OpenSettings:
      return "Open Settings";
    case Button::Save:
      return "Save";
    case Button::Forget:
      return "Forget";
    case Button::Close:
      return "Close";
    case Button::AdvancedInfo:
      return "Advanced info";
    case Button::RestartNetwork:
      return "Restart network";
    case Button::Cancel:
      return "Cancel";
    case Button::Later:
      return "Later";
    case Button::ShowInstaller:
      return "Show installer";
  }
  // A value outside the enum gives an empty title and not a null pointer.
  return "";
}

const char* ForgetConfirmTitle() { return "Forget this iPhone?"; }
const char* ForgetConfirmBody() { return "It will need to pair again the next time it connects."; }

}  // namespace Glasswing::SetupWindow
