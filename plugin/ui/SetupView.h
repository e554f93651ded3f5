// The setup and status window's model: a snapshot of what the window shows (Inputs), gathered by
// the window's controller twice a second, turned by BuildView into the window's texts, flags and
// key/value rows (View). The geometry comes from SetupLayout.h, the pairing panel's and the update
// prompt's from PanelModels.h. This file also holds the button vocabulary shared by all three
// windows, the forget-confirmation texts and the paired-date format.
//
// Everything here is pure: no drawing, no locks, no threads, no files. Any thread may call it (the
// main thread does). The product name the user reads is "Tidescope".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transmit/SharedTransport.h"

namespace Glasswing::SetupWindow {

// A trusted phone as the window lists it; its session token never enters the model.
struct Peer {
  std::string id;
  std::string name;
  std::string firstPaired;
};

// The update checker's state as the windows read it: the version offered (empty: none), whether it
// is downloaded and prepared, and whether its installer has been started.
struct UpdateStatus {
  std::string version;
  bool ready = false;
  bool launched = false;
};

struct Inputs {
  bool windowsPlatform = false;  // selects the Windows texts (rate mode VBR, After Effects hint)
  int32_t host = 0;              // HostInfo::HostApp
  bool transmitActive = false;   // some transmit instance is active
  bool phoneConnected = false;   // a paired phone is promoted and still connected
  std::string peerIp;            // dotted IPv4 of the connected phone, empty for none
  SharedTransport::ClientSettingsSnapshot client;
  SharedTransport::LiveStatusSnapshot live;
  SharedTransport::Phase6State manual;
  UpdateStatus update;
  uint8_t networkFlags = 0;  // NetworkHealth flag bits
  bool fixBusy = false;      // a firewall fix started from the window is running
  std::vector<Peer> peers;   // trusted phones in file order
  std::string localIp;       // this computer's LAN IPv4, empty for none
  std::string interfaces;    // "name: address" per interface, joined by three spaces
  std::string instanceId;    // shown in the footer
};

// One row of a key/value card. A header row is a sub-header inside its card (empty value, not
// dim); dim draws the value in the dim colour (placeholders, secondary values).
struct KvItem {
  std::string key;
  std::string value;
  bool dim = false;
  bool header = false;
};

struct View {
  struct PeerRow {
    std::string id;      // for the forget action
    std::string name;    // display name
    std::string detail;  // "Paired <date>", or empty
  };

  std::string title = "Tidescope";
  std::string status;
  int32_t tone = 2;  // status pill: 0 streaming, 1 ready, 2 disabled
  bool showUpdate = false;
  std::string updateTitle;
  std::string updateDetail;
  int32_t updateAction = 0;    // 0 none, 1 download, 2 install now
  std::string updateLogState;  // "available", "ready" or "launched"
  bool showWarning = false;
  std::string warning;
  int32_t warnAction = 0;  // 0 none, 1 fix, 2 open settings
  bool warnBusy = false;   // the fix runs (the button reads "Fixing…")
  uint8_t warningFlag = 0;
  const char* warningLogName = "none";
  std::string pairTitle;
  std::string pairBody;
  std::string nameLabel;
  std::string settingsHeader;
  std::string discoverableLabel;
  std::string trustedHeader;
  std::string trustedEmpty;
  std::vector<PeerRow> peers;
  std::string advancedLabel;
  std::string liveHeader;
  std::string netHeader;
  std::vector<KvItem> liveItems;
  std::vector<KvItem> netItems;
  std::string restartNote;
  std::string footerHint;
  std::string instanceLine;
};

enum class Button : int32_t {
  Download = 0,
  UpdateNow = 1,
  Fix = 2,
  OpenSettings = 3,
  Save = 4,
  Forget = 5,
  Close = 6,
  AdvancedInfo = 7,
  RestartNetwork = 8,
  Cancel = 9,
  Later = 10,
  ShowInstaller = 11,
};

View BuildView(const Inputs& inputs);

// "2026-03-05..." -> "5 Mar 2026"; anything that does not read as a date comes back unchanged.
std::string FormatPairedDate(const std::string& iso);

// The button's title; busy matters for Fix only. "" for a value outside the vocabulary.
const char* ButtonTitle(Button button, bool busy = false);

const char* ForgetConfirmTitle();
const char* ForgetConfirmBody();

}  // namespace Glasswing::SetupWindow
