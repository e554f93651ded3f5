// The machine side for real: the bundle's scripts run over fake host trees and into a private
// system root, the signature check of the copied installer, and the per-user copies' way to the
// freedesktop Trash.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "MacSystem.h"
#include "SetupFixture.h"
#include "TempFolder.h"
#include "codesign/CodeSignature.h"

namespace Glasswing::Installer {
namespace {

using Testing::TempFolder;

// Bundles are signed for this team and MacPaths names the same one, so the team never causes a
// failed check here: only the key, the identifier or the contents can.
constexpr const char* kTeam = "TESTTEAM01";

// A runner standing in for pkexec: a small executable script.
std::string Runner(const TempFolder& temp, const std::string& body) {
  // Each call overwrites the same runner.sh, so a path returned earlier runs the newest body.
  std::filesystem::path file = temp.Write("runner.sh", "#!/bin/bash\n" + body);
  // A file made by ofstream has no execute bit, and without one the script could not be started by
  // its path.
  std::filesystem::permissions(file, std::filesystem::perms(0755));
  return file.string();
}

// Writes the high half of each byte first: the bytes 0x0a 0xff give "0aff". A 32-byte public key
// becomes the 64 digits that paths_.anchors takes.
std::string Hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A private machine: a system root with its Applications folder, a home with its preferences,
// Trash and per-user plug-ins, the bundle's real scripts, and a signed installer bundle.
class SystemTest : public ::testing::Test {
 protected:
  // Points every path that gets written to below temp_, so the scripts see a whole machine without
  // touching the real one. The scripts and the codesign tool come from the build's definitions.
  SystemTest() {
    root_ = temp_.path() / "root";
    home_ = temp_.path() / "home";
    std::filesystem::create_directories(root_ / "Applications");
    std::filesystem::create_directories(home_);
    paths_.root = root_;
    paths_.applications = root_ / "Applications";
    paths_.home = home_;
    // The first character is cut off because joining a path with one that starts with a slash
    // would throw root_ away.
    paths_.bundlePath = (root_ / std::string(MacPaths::kBundlePath).substr(1)).string();
    paths_.enableScript = std::filesystem::path(GW_SETUP_SCRIPTS) / "enable-in-premiere.sh";
    paths_.dataHome = home_ / ".local" / "share";
    paths_.codesignTool = GW_CODESIGN_TOOL;
    paths_.team = kTeam;
    // Runs the command it is handed as it stands, with the test's own rights; exec makes that
    // command's exit code the runner's own.
    paths_.adminRunner = Runner(temp_, "exec \"$@\"\n");
    log_.Start(temp_.path() / "Setup.log", "1.0", Options{});
  }

  // The name serves for both the folder and the app inside it. Without a prefsFolder the host
  // counts as installed but never opened, which the scan reports as not ready.
  void AddHost(const std::string& name, const std::string& identifier, const std::string& version,
               const std::string& prefsFolder = "") {
    // One value stands on the line after its key and the other right behind it, so the scan has to
    // read both layouts.
    temp_.Write("root/Applications/" + name + "/" + name + ".app/Contents/Info.plist",
                "<plist><dict>\n  <key>CFBundleIdentifier</key>\n  <string>" + identifier +
                    "</string>\n  <key>CFBundleShortVersionString</key><string>" + version +
                    "</string>\n</dict></plist>\n");
    if (!prefsFolder.empty()) {
      std::filesystem::create_directories(home_ / "Library/Preferences/Adobe" / prefsFolder);
    }
  }

  std::filesystem::path Prefs(const std::string& relative) const {
    return home_ / "Library/Preferences/Adobe" / relative;
  }

  // The installer bundle with the real install script and three small plug-ins, signed.
  std::filesystem::path MakeInstaller(const std::string& identifier = "com.glasswing.setup") {
    // Also points paths_.installer at the bundle and paths_.anchors at a fresh key, so a bundle
    // signed by an earlier call is no longer trusted. The bundle must not exist yet: copy_file
    // fails when its target is already there.
    const std::filesystem::path bundle = temp_.path() / "Install Tidescope.app";
    temp_.Write("Install Tidescope.app/Contents/Info.plist", "<plist/>");
    temp_.Write("Install Tidescope.app/Contents/MacOS/Setup", "program");
    std::filesystem::create_directories(bundle / "Contents/Resources");
    std::filesystem::copy_file(std::filesystem::path(GW_SETUP_SCRIPTS) / "install-plugins.sh",
                               bundle / "Contents/Resources/install-plugins.sh");
    for (const char* plugin : {"Glasswing.bundle", "GlasswingAE.plugin", "GlasswingCtrl.bundle"}) {
      temp_.Write(std::string("Install Tidescope.app/Contents/Resources/plugins/") + plugin +
                      "/Contents/MacOS/module",
                  std::string("code of ") + plugin);
    }
    Ed25519::Seed seed{};
    Ed25519::PublicKey key{};
    EXPECT_TRUE(Ed25519::Generate(seed));
    EXPECT_TRUE(Ed25519::PublicKeyOf(seed, key));
    std::string error;
    // Signing comes last, since it covers the files as they are now. Whatever is written into the
    // bundle afterwards makes the check fail, which the spoiling cases rely on.
    EXPECT_TRUE(CodeSign::SignBundle(bundle, kTeam, identifier, seed, error)) << error;
    paths_.installer = bundle;
    paths_.anchors = Hex(key.data(), key.size());
    return bundle;
  }

  std::filesystem::path SystemPlugins() const {
    return root_ / "Library/Application Support/Adobe/Common/Plug-ins";
  }
  std::filesystem::path UserPlugins() const {
    return home_ / "Library/Application Support/Adobe/Common/Plug-ins";
  }

  // Flushes first, so that lines the log still holds back are in the text that is read.
  std::string LogText() {
    log_.Flush();
    return TempFolder::Read(temp_.path() / "Setup.log");
  }

  // Declared first, so it exists before the members and the constructor body that use it, and is
  // removed only after log_ is gone.
  TempFolder temp_;
  std::filesystem::path root_;
  std::filesystem::path home_;
  MacPaths paths_;
  // A clock that stands at the epoch and a fixed system name keep the log's text the same from run
  // to run.
  LogFile log_{[] { return std::chrono::system_clock::from_time_t(0); }, "TestOS"};
};

TEST_F(SystemTest, TheHostScanListsInstalledHostsInFolderOrder) {
  EXPECT_TRUE(Mac::FindHosts(paths_, log_).empty());
  // The id keeps only the first two parts of the version: 25.0.1 becomes pr:25.0, which is also
  // the name of the preferences folder.
  AddHost("Adobe Premiere Pro 2025", "com.adobe.PremierePro.25", "25.0.1", "Premiere Pro/25.0");
  AddHost("Adobe Premiere Pro 2024", "com.adobe.PremierePro.24", "24.6");
  AddHost("Adobe After Effects 2025", "com.adobe.AfterEffects", "25.1", "After Effects/25.1");
  // The two spaces in a row must come through the script's output unchanged.
  AddHost("Name With  Spaces", "com.adobe.PremierePro.23", "23.0");
  // From here on nothing may be listed: a Premiere identifier ending in 100, another maker's
  // identifier, an app without an Info.plist, and an app whose name differs from its folder's.
  AddHost("Far Future", "com.adobe.PremierePro.100", "100.0");
  AddHost("Other App", "com.example.editor", "25.0");
  std::filesystem::create_directories(root_ / "Applications/Broken/Broken.app/Contents");
  temp_.Write("root/Applications/Misplaced/Other.app/Contents/Info.plist",
              "<key>CFBundleIdentifier</key><string>com.adobe.AfterEffects</string>"
              "<key>CFBundleShortVersionString</key><string>24.0</string>");
  std::vector<AdobeHost> hosts = Mac::FindHosts(paths_, log_);
  // The order is that of the folder names, not of the ids or of the calls above: "Name With
  // Spaces" comes last although its version is the lowest. Only the two hosts given a preferences
  // folder are ready.
  const std::vector<std::tuple<std::string, std::string, bool>> expected = {
      {"ae:25.1", "Adobe After Effects 2025", true},
      {"pr:24.6", "Adobe Premiere Pro 2024", false},
      {"pr:25.0", "Adobe Premiere Pro 2025", true},
      {"pr:23.0", "Name With  Spaces", false},
  };
  ASSERT_EQ(hosts.size(), expected.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(hosts[i].id, std::get<0>(expected[i]));
    EXPECT_EQ(hosts[i].name, std::get<1>(expected[i]));
    EXPECT_EQ(hosts[i].ready, std::get<2>(expected[i]));
    EXPECT_FALSE(hosts[i].enabled);
  }
  EXPECT_EQ(LogText().find("host scan exited"), std::string::npos);
}

TEST_F(SystemTest, EnablingWritesPreferencesThatTheChecksReadBack) {
  AddHost("Adobe Premiere Pro 2025", "com.adobe.PremierePro.25", "25.0", "Premiere Pro/25.0");
  AddHost("Adobe Premiere Pro 2024", "com.adobe.PremierePro.24", "24.1", "Premiere Pro/24.1");
  AddHost("Adobe After Effects 2025", "com.adobe.AfterEffects", "25.1", "After Effects/25.1");
  // No preferences folder: this host stands for one that was never opened, and must be reported
  // without failing the others.
  AddHost("Adobe After Effects 2024", "com.adobe.AfterEffects", "24.6");
  // Existing preferences: another control surface in the list, the empty list form, and an After
  // Effects file with the transmit switch off and settings of its own.
  temp_.Write(
      "home/Library/Preferences/Adobe/Premiere Pro/25.0/ControlSurface/ControlSurfaceSettings.xml",
      "<PremiereData>\n<key>ActivePluginIDs</key>\n<prop.list>\n\t<ustring>com.other.surface"
      "</ustring>\n</prop.list>\n<key>Other</key><string>kept</string>\n</PremiereData>\n");
  temp_.Write(
      "home/Library/Preferences/Adobe/Premiere Pro/24.1/ControlSurface/ControlSurfaceSettings.xml",
      "<PremiereData><key>ActivePluginIDs</key><prop.list/></PremiereData>");
  const std::string aePrefs = "After Effects/25.1/Adobe After Effects 25.1 MC Prefs";
  temp_.Write("home/Library/Preferences/Adobe/" + aePrefs,
              "<Setting>7</Setting>\n<TransmitEnabledKey>false</TransmitEnabledKey>\n");

  const std::vector<std::string> ids = {"pr:25.0", "pr:24.1", "ae:25.1", "ae:24.6"};
  for (int pass = 0; pass < 2; ++pass) {  // a second pass changes nothing more
    SCOPED_TRACE(pass);
    EnableResult result = Mac::Enable(paths_, ids, log_);
    EXPECT_EQ(result.code, 0);
    // The script's empty line between its two lines is dropped with the other empty lines.
    EXPECT_EQ(result.text,
              "Tidescope is turned on in: Adobe Premiere Pro 2025, Adobe Premiere Pro 2024, Adobe "
              "After Effects 2025.\nNot opened yet, so nothing to change: Adobe After Effects "
              "2024. Open it once, quit, then open the Tidescope installer again.");
    for (const char* id : {"pr:25.0", "pr:24.1", "ae:25.1"})
      EXPECT_TRUE(Mac::IsOn(paths_, id)) << id;
    EXPECT_FALSE(Mac::IsOn(paths_, "ae:24.6"));
    const std::string premiere =
        TempFolder::Read(Prefs("Premiere Pro/25.0/ControlSurface/ControlSurfaceSettings.xml"));
    // A count of exactly one, rather than a mere find, catches a second pass that adds the entry
    // again. The other surface's entry must survive next to it.
    EXPECT_EQ(Count(premiere, "<ustring>com.glasswing.controlsurface</ustring>"), 1u);
    EXPECT_EQ(Count(premiere, "<ustring>com.other.surface</ustring>"), 1u);
    EXPECT_NE(premiere.find("<key>Other</key><string>kept</string>"), std::string::npos);
    const std::string effects = TempFolder::Read(Prefs(aePrefs));
    EXPECT_NE(effects.find("<Setting>7</Setting>"), std::string::npos);
    // The switch that was false is turned in place, while the video entry checked next was not in
    // the file at all and has to be added.
    EXPECT_EQ(Count(effects, "<TransmitEnabledKey>true</TransmitEnabledKey>"), 1u);
    EXPECT_EQ(Count(effects, "Glasswing.bundle0EnabledVideo>true<"), 1u);
  }
  EXPECT_NE(LogText().find("  turned on the control surface in "), std::string::npos);
  // In folder order After Effects 2024 comes first and After Effects 2025 second, so hosts[0] is
  // the one without preferences and hosts[1] one that was turned on.
  std::vector<AdobeHost> hosts = Mac::FindHosts(paths_, log_);
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts[0].id, "ae:24.6");
  EXPECT_FALSE(hosts[0].enabled);
  EXPECT_TRUE(hosts[1].enabled);

  // One host has no preferences and the other is not installed. With nothing turned on the code is
  // 1, whereas the mixed list above, with three of four turned on, gave 0.
  EnableResult none = Mac::Enable(paths_, {"ae:24.6", "pr:22.0"}, log_);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.text.find("Tidescope is turned on in"), std::string::npos);
}

TEST_F(SystemTest, InstallPutsThePlugInsInTheSystemRootAndTrashesPerUserCopies) {
  MakeInstaller();
  // One per-user copy is a folder and the next a plain file, so the move to the Trash has to
  // manage both.
  temp_.Write(
      "home/Library/Application "
      "Support/Adobe/Common/Plug-ins/7.0/MediaCore/Glasswing.bundle/Contents/MacOS/module",
      "old user copy");
  temp_.Write(
      "home/Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/GlasswingAE.plugin",
      "old ae");
  // A leftover inside the older system copy. It disappears only if the install replaces the whole
  // bundle; copying over it would leave the file behind.
  temp_.Write(
      "root/Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/Glasswing.bundle/stale",
      "x");
  Testing::FakeApp queue;  // not used by the administrator step
  MacSystem system(paths_, log_, queue);
  InstallResult result = system.InstallPlugins();
  ASSERT_EQ(result.code, 0) << result.detail << LogText();
  EXPECT_EQ(
      TempFolder::Read(SystemPlugins() / "7.0/MediaCore/Glasswing.bundle/Contents/MacOS/module"),
      "code of Glasswing.bundle");
  EXPECT_EQ(
      TempFolder::Read(SystemPlugins() / "7.0/MediaCore/GlasswingAE.plugin/Contents/MacOS/module"),
      "code of GlasswingAE.plugin");
  EXPECT_EQ(TempFolder::Read(SystemPlugins() /
                             "ControlSurface/GlasswingCtrl.bundle/Contents/MacOS/module"),
            "code of GlasswingCtrl.bundle");
  EXPECT_FALSE(std::filesystem::exists(SystemPlugins() / "7.0/MediaCore/Glasswing.bundle/stale"));

  EXPECT_FALSE(std::filesystem::exists(UserPlugins() / "7.0/MediaCore/Glasswing.bundle"));
  EXPECT_FALSE(std::filesystem::exists(UserPlugins() / "7.0/MediaCore/GlasswingAE.plugin"));
  // The Trash lies under paths_.dataHome. Each trashed item has two parts: itself in files, and a
  // note in info named after it with .trashinfo added.
  const std::filesystem::path trash = home_ / ".local/share/Trash";
  EXPECT_EQ(TempFolder::Read(trash / "files/Glasswing.bundle/Contents/MacOS/module"),
            "old user copy");
  EXPECT_EQ(TempFolder::Read(trash / "files/GlasswingAE.plugin"), "old ae");
  const std::string info = TempFolder::Read(trash / "info/GlasswingAE.plugin.trashinfo");
  // rfind with position 0 tests for a prefix: the group header must be the very first line, with
  // Path right below it.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  // The path is percent-encoded, so the space in "Application Support" becomes %20, while the
  // slashes stay as they are.
  EXPECT_NE(
      info.find("/Application%20Support/Adobe/Common/Plug-ins/7.0/MediaCore/GlasswingAE.plugin\n"),
      std::string::npos)
      << info;
  EXPECT_TRUE(std::regex_search(
      info, std::regex("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")));

  const std::string log = LogText();
  // The script's output is logged as a block under this heading. The next search starts at block,
  // so the line has to come after the heading.
  const size_t block = log.find("] install-plugins.sh:\n");
  ASSERT_NE(block, std::string::npos) << log;
  EXPECT_NE(log.find("\ninstalled Glasswing.bundle in " +
                         (SystemPlugins() / "7.0/MediaCore").string() + "\n",
                     block),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("moved the per-user copy " +
                     (UserPlugins() / "7.0/MediaCore/GlasswingAE.plugin").string() + " to " +
                     (trash / "files/GlasswingAE.plugin").string() + "\n"),
            std::string::npos)
      << log;
}

TEST_F(SystemTest, AnInstallerThatFailsItsSignatureCheckInstallsNothing) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // Each case breaks one thing in an otherwise good setup: a signed file, the script itself, the
  // set of files, or the keys that are trusted.
  const Case cases[] = {
      {"a plug-in changed after signing",
       [this] {
         temp_.Write(
             "Install "
             "Tidescope.app/Contents/Resources/plugins/Glasswing.bundle/Contents/MacOS/module",
             "evil");
       }},
      {"the install script changed",
       [this] {
         temp_.Write("Install Tidescope.app/Contents/Resources/install-plugins.sh", "echo evil\n");
       }},
      {"a file added", [this] { temp_.Write("Install Tidescope.app/Contents/extra", "x"); }},
      {"signed by a key this build does not trust",
       [this] { paths_.anchors = std::string(64, 'a'); }},
      {"no trust anchors at all", [this] { paths_.anchors.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MakeInstaller needs the place empty, and this also clears away what the previous case
    // changed or added.
    std::filesystem::remove_all(temp_.path() / "Install Tidescope.app");
    temp_.Write(
        "home/Library/Application "
        "Support/Adobe/Common/Plug-ins/ControlSurface/GlasswingCtrl.bundle",
        "mine");
    MakeInstaller();
    // Must follow MakeInstaller, which signs the bundle and sets paths_.anchors, and so would undo
    // the spoiling.
    c.spoil();
    InstallResult result = Mac::InstallPlugins(paths_, log_);
    EXPECT_EQ(result.code, 3);
    EXPECT_NE(result.detail.find("The installer is damaged or was changed after it was signed. "
                                 "Download Tidescope again."),
              std::string::npos)
        << result.detail;
    // Not even the Library folder was made, so the refusal comes before the first write to the
    // system root.
    EXPECT_FALSE(std::filesystem::exists(root_ / "Library"));
  }
  std::filesystem::remove_all(temp_.path() / "Install Tidescope.app");
  // This bundle is intact and signed by the trusted key; only its identifier is wrong, and that
  // alone is enough for code 3.
  MakeInstaller("com.glasswing.other");
  EXPECT_EQ(Mac::InstallPlugins(paths_, log_).code, 3);
  EXPECT_FALSE(std::filesystem::exists(root_ / "Library"));
  EXPECT_NE(LogText().find("install-plugins.sh: error 3: "), std::string::npos);
}

TEST_F(SystemTest, TheAdministratorPromptsAnswerDecidesTheResult) {
  MakeInstaller();
  struct Case {
    std::string runner;
    int code;
    const char* detail;
  };
  // pkexec exits with 126 when the prompt is dismissed, which becomes kInstallCancelled with a
  // text of its own. Other codes pass through, with the runner's output as the detail, less its
  // line end; a runner that prints nothing gives "unknown error".
  const Case cases[] = {
      {"exit 126\n", kInstallCancelled, "the administrator prompt was dismissed"},
      {"echo 'Not authorized.'; exit 127\n", 127, "Not authorized."},
      {"exit 5\n", 5, "unknown error"},
  };
  for (const Case& c : cases) {
    paths_.adminRunner = Runner(temp_, c.runner);
    InstallResult result = Mac::InstallPlugins(paths_, log_);
    EXPECT_EQ(result.code, c.code) << c.runner;
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_NE(
        LogText().find("install-plugins.sh: error " + std::to_string(c.code) + ": " + c.detail),
        std::string::npos);
  }
  // A runner that cannot be started has no exit code to pass on, so the result is -1.
  paths_.adminRunner = (temp_.path() / "no-such-runner").string();
  EXPECT_EQ(Mac::InstallPlugins(paths_, log_).code, -1);
  // The bundle is good, but none of these runners runs the command it is given, so nothing may
  // have been installed.
  EXPECT_FALSE(std::filesystem::exists(root_ / "Library"));
}

// Setup's whole install over the real machine side, with the page and the queue faked.
class SystemFlowTest : public Testing::SetupFixture {};

TEST_F(SystemFlowTest, TheInstallReachesThePageInOrderAndTurnsTheHostOn) {
  const std::filesystem::path root = temp_.path() / "root";
  const std::filesystem::path home = temp_.path() / "home";
  temp_.Write(
      "root/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app/Contents/Info.plist",
      "<key>CFBundleIdentifier</key><string>com.adobe.PremierePro.25</string>"
      "<key>CFBundleShortVersionString</key><string>25.0</string>");
  // An empty preferences folder is enough to make the host ready; enabling has to create the
  // settings files itself.
  std::filesystem::create_directories(home / "Library/Preferences/Adobe/Premiere Pro/25.0");
  temp_.Write("Install Tidescope.app/Contents/Resources/install-plugins.sh",
              TempFolder::Read(std::filesystem::path(GW_SETUP_SCRIPTS) / "install-plugins.sh"));
  for (const char* plugin : {"Glasswing.bundle", "GlasswingAE.plugin", "GlasswingCtrl.bundle"}) {
    temp_.Write(
        std::string("Install Tidescope.app/Contents/Resources/plugins/") + plugin + "/Contents/m",
        "m");
  }
  Ed25519::Seed seed{};
  Ed25519::PublicKey key{};
  ASSERT_TRUE(Ed25519::Generate(seed) && Ed25519::PublicKeyOf(seed, key));
  std::string error;
  // Comes after all the writes into the bundle, since a later one would break the signature.
  ASSERT_TRUE(CodeSign::SignBundle(temp_.path() / "Install Tidescope.app", kTeam,
                                   "com.glasswing.setup", seed, error));
  MacPaths paths;
  paths.root = root;
  paths.applications = root / "Applications";
  paths.home = home;
  paths.bundlePath = (root / std::string(MacPaths::kBundlePath).substr(1)).string();
  paths.enableScript = std::filesystem::path(GW_SETUP_SCRIPTS) / "enable-in-premiere.sh";
  paths.installer = temp_.path() / "Install Tidescope.app";
  // No runner this time: the install has to go through without one.
  paths.adminRunner = "";
  paths.codesignTool = GW_CODESIGN_TOOL;
  paths.anchors = Hex(key.data(), key.size());
  paths.team = kTeam;
  paths.dataHome = home / ".local/share";
  // Declared before setup and so destroyed after it, because setup works through the pointer. The
  // override has to be set before Launch.
  MacSystem system(paths, log_, app_);
  systemOverride_ = &system;
  auto setup = Launch();
  FromPage(*setup, R"({"type":"ready"})");
  FromPage(*setup, R"({"type":"install","hosts":["pr:25.0"]})");
  // The install's work runs in the background step; the advance by 0 after it lets the results
  // reach the page before the messages are read.
  app_.Advance(0.4);
  RunBackground();
  app_.Advance(0);
  // The checks below go by position: 4 is the progress after the plug-ins, 5 the step that turns
  // the host on, and 7 the end, which carries the script's code and text.
  ASSERT_EQ(Types(), (std::vector<std::string>{"hello", "apps", "step", "step", "progress", "step",
                                               "progress", "done"}))
      << Messages().back().dump() << LogText();
  std::vector<Json> m = Messages();
  EXPECT_EQ(m[0]["hosts"][0]["id"], "pr:25.0");
  // The hello message shows the state before the install, so the host is still off here and on
  // only in the check at the end.
  EXPECT_EQ(m[0]["hosts"][0]["enabled"], false);
  EXPECT_EQ(m[4], ProgressMessage(0.9));
  EXPECT_EQ(m[5], StepMessage("enable"));
  EXPECT_EQ(m[7]["enable"]["code"], 0);
  EXPECT_EQ(m[7]["enable"]["text"], "Tidescope is turned on in: Adobe Premiere Pro 2025.");
  EXPECT_TRUE(Mac::IsOn(paths, "pr:25.0"));
  EXPECT_TRUE(
      std::filesystem::exists(
          root / "Library/Application "
                 "Support/Adobe/Common/Plug-ins/7.0/MediaCore/Glasswing.bundle/Contents/m"));
}

}  // namespace
}  // namespace Glasswing::Installer
