/*
 * Tests the Mac functions that run scripts, parse the host list, read the Adobe preference files
 * and turn the plug-ins on. The script tests run real shell scripts written to a temporary folder,
 * and the parsing tests use literal text. The fixture for preferences points the home folder and
 * the enable script into its own temporary folder, so the user's real settings are not touched.
 */
#include "Mac.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace Glasswing::Installer {
namespace {

using Testing::TempFolder;

TEST(MacRun, ReturnsTheStatusAndBothStreamsAsWritten) {
  TempFolder temp;
  auto script = temp.Write("s.sh",
                           "echo out1; echo err1 >&2; echo out2; printf 'bad \\xff byte'; "
                           "echo \"args:$#:$1:$2\" ; exit 3\n");
  RunResult run = Mac::Run(script, {"a b", "--x"});
  EXPECT_EQ(run.status, 3);
  // Both streams share one text in the order written. The byte 0xFF is not valid UTF-8 and comes
  // back as U+FFFD, three bytes long. "a b" stays one argument, so the script counts two.
  EXPECT_EQ(run.output, "out1\nerr1\nout2\nbad \xEF\xBF\xBD byteargs:2:a b:--x\n");
}

TEST(MacRun, AMissingScriptIsBashsOwnFailure) {
  RunResult run = Mac::Run("/nonexistent/enable-in-premiere.sh", {});
  // 127 is the status bash itself gives when it cannot find the script, so Run needs no code of
  // its own for this case.
  EXPECT_EQ(run.status, 127);
  EXPECT_NE(run.output.find("No such file"), std::string::npos) << run.output;
}

TEST(MacRun, AScriptThatDoesNotEndIsStoppedWithItsChildren) {
  TempFolder temp;
  // The background sleeper keeps the pipe open: only stopping the whole group ends the read.
  auto script = temp.Write("hang.sh", "echo started; sleep 600 & sleep 600\n");
  // The limit of 300 ms is far below the 600 s sleeps, so the run must be cut off. What was
  // printed before is kept, the notice follows it, and -1 stands in for an exit status.
  RunResult run = Mac::Run(script, {}, std::chrono::milliseconds(300));
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.output.rfind("started\n", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("hang.sh did not finish"), std::string::npos) << run.output;
}

TEST(MacHostList, KeepsWellFormedLinesInOrder) {
  const std::string output =
      "pr:25.0|Adobe Premiere Pro 2025|ready\n"
      "\n"
      "ae:24.6|Adobe After Effects 2024|not-opened\n"
      "pr:24.1|Adobe Premiere Pro 2024|ready\r\n"  // a Windows line end: listed, not ready
      "pr:25.0|Adobe Premiere Pro 2025|ready\n"    // duplicates stay
      "pr:25.0|Four|fields|ready\n"
      "pr:2025.0|Long major|ready\n"
      "me:25.0|Media Encoder|ready\n"
      "pr:23.0||ready\n"
      "ae:23.0|../../etc|ready\n"  // a name with "/" is refused
      "pr:22.0|Name With  Spaces|ready";
  // Six of the eleven lines survive. Dropped are the blank line, the one with four fields, the
  // four-digit major version, the unknown "me" prefix and the name with a slash. An empty name is
  // kept, and the last line counts without a line end. "ready\r" is not equal to "ready", so that
  // host is listed as not ready.
  std::vector<AdobeHost> hosts = Mac::ParseHostList(output);
  struct Expected {
    const char* id;
    const char* name;
    bool ready;
  };
  const Expected expected[] = {
      {"pr:25.0", "Adobe Premiere Pro 2025", true},
      {"ae:24.6", "Adobe After Effects 2024", false},
      {"pr:24.1", "Adobe Premiere Pro 2024", false},
      {"pr:25.0", "Adobe Premiere Pro 2025", true},
      {"pr:23.0", "", true},
      {"pr:22.0", "Name With  Spaces", true},
  };
  // An assertion that stops the test, since a longer result would make the loop read past the end
  // of expected.
  ASSERT_EQ(hosts.size(), std::size(expected));
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(hosts[i].id, expected[i].id);
    EXPECT_EQ(hosts[i].name, expected[i].name);
    EXPECT_EQ(hosts[i].ready, expected[i].ready) << i;
  }
}

TEST(MacPrefs, KeyEscapingByCodePoint) {
  // Letters, digits and dots stay; other characters become their decimal code point between
  // underscores, so "/" gives _47_ and "-" gives _45_. The two UTF-8 bytes of é are one code
  // point, 233, and give one escape. The underscore is escaped too, as _95_, so a literal one
  // cannot be mistaken for a delimiter.
  const std::pair<const char*, const char*> cases[] = {
      {"/Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/Glasswing.bundle",
       "_47_Library_47_Application_32_Support_47_Adobe_47_Common_47_Plug_45_ins_47_7.0_47_"
       "MediaCore_47_Glasswing.bundle"},
      {"Caf\xC3\xA9", "Caf_233_"},
      {"a_b", "a_95_b"},
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(Mac::PrefsKey(text), key) << text;
}

TEST(MacPrefs, ActivePluginListFindsTheFirstListForm) {
  struct Case {
    const char* text;
    std::optional<std::string> list;
  };
  // The first key followed by a list, with only white space between, decides the result. An empty
  // list in the short form ends the search, so the filled list after it in the third case is
  // ignored. A key followed by another element is passed over, which is why the fourth case finds
  // "y". A list that is never closed gives none.
  const Case cases[] = {
      {"<key>ActivePluginIDs</key>\n  <prop.list>\n<ustring>x</ustring>\n</prop.list>",
       "\n<ustring>x</ustring>\n"},
      {"<key>ActivePluginIDs</key><prop.list />", std::nullopt},
      {"<key>ActivePluginIDs</key>\n<prop.list/>\n<prop.list><ustring>x</ustring></prop.list>",
       std::nullopt},
      {"<key>ActivePluginIDs</key><other/><key>ActivePluginIDs</key><prop.list>y</prop.list>", "y"},
      {"<key>ActivePluginIDs</key><prop.list>never closed", std::nullopt},
      {"no key here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Mac::ActivePluginList(c.text), c.list) << c.text;
}

class MacPrefsTest : public ::testing::Test {
 protected:
  MacPrefsTest() {
    paths_.home = temp_.path();
    paths_.enableScript = temp_.path() / "enable-in-premiere.sh";
  }
  // Writes the settings file at the place IsOn looks for this version, so each version in a test
  // is a separate host with its own state.
  void Premiere(const std::string& version, const std::string& text) {
    temp_.Write("Library/Preferences/Adobe/Premiere Pro/" + version +
                    "/ControlSurface/ControlSurfaceSettings.xml",
                text);
  }
  // The version appears in both the folder and the file name: 24.6 gives "24.6/Adobe After Effects
  // 24.6 MC Prefs".
  void Effects(const std::string& version, const std::string& text) {
    temp_.Write("Library/Preferences/Adobe/After Effects/" + version + "/Adobe After Effects " +
                    version + " MC Prefs",
                text);
  }
  TempFolder temp_;
  MacPaths paths_;
};

TEST_F(MacPrefsTest, IsOnReadsEachHostsPreferences) {
  // The element name holds the bundle's path in escaped form, so the test builds it with the same
  // PrefsKey that the test above checks.
  const std::string key =
      "TransmitSerializedData" + Mac::PrefsKey(MacPaths::kBundlePath) + "0EnabledVideo";
  Premiere("25.0",
           "<key>ActivePluginIDs</key>\n<prop.list>\n<ustring>com.glasswing.controlsurface"
           "</ustring>\n</prop.list>");
  Premiere("24.1",
           "<key>ActivePluginIDs</key><prop.list/>"
           "<ustring>com.glasswing.controlsurface</ustring>");
  Premiere("23.0", "<key>ActivePluginIDs</key><prop.list><ustring>other</ustring></prop.list>");
  Effects("24.6", "<TransmitEnabledKey>true</TransmitEnabledKey><" + key + ">true</" + key + ">");
  Effects("24.5", "<" + key + ">true</" + key + ">");
  Effects("24.4", "<TransmitEnabledKey>true</TransmitEnabledKey><" + key + ">false</" + key + ">");
  // Latin-1 bytes are read as such; a stray 0xE9 does not hide the keys.
  Effects("24.3",
          "caf\xE9 <TransmitEnabledKey>true</TransmitEnabledKey><" + key + ">true</" + key + ">");
  // For Premiere the identifier must be inside the active list: 24.1 has it only after an empty
  // list and is off. For After Effects both keys must be true: 24.5 lacks the general one and 24.4
  // has the plug-in's own set to false. Versions 22.0 and 20.0 have no file and count as off.
  const std::pair<const char*, bool> cases[] = {
      {"pr:25.0", true},  {"pr:24.1", false}, {"pr:23.0", false},
      {"pr:22.0", false}, {"ae:24.6", true},  {"ae:24.5", false},
      {"ae:24.4", false}, {"ae:24.3", true},  {"ae:20.0", false},
  };
  for (const auto& [id, on] : cases) EXPECT_EQ(Mac::IsOn(paths_, id), on) << id;
}

TEST_F(MacPrefsTest, EnablePassesTheTargetsAndSummarisesTheOutput) {
  LogFile log([] { return std::chrono::system_clock::from_time_t(0); }, "TestOS");
  log.Start(temp_.path() / "Setup.log", "1.0", Options{});
  temp_.Write("enable-in-premiere.sh",
              "echo \"got $*\"\necho '  detail for the log'\necho\necho 'Second line'\nexit 2\n");
  // Neither id is well formed, so no target is left and the call returns code 1 with its own text.
  // The log check further down confirms that no run was recorded.
  EnableResult none = Mac::Enable(paths_, {"bad", "pr:2025.0"}, log);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.text, "No Adobe app was selected.");
  // "x" is dropped and the two good ids are joined with a comma into one argument. The script's
  // exit status becomes the code. The text leaves out the indented and blank lines, while the log
  // keeps the indented detail.
  EnableResult result = Mac::Enable(paths_, {"pr:25.0", "x", "ae:24.6"}, log);
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.text, "got --targets pr:25.0,ae:24.6 --bundle-path " +
                             std::string(MacPaths::kBundlePath) + "\nSecond line");
  // Log lines are written on a queue, so the file may be incomplete until this returns.
  log.Flush();
  std::string text = TempFolder::Read(temp_.path() / "Setup.log");
  EXPECT_NE(text.find("enable pr:25.0,ae:24.6: exit 2\ngot --targets"), std::string::npos);
  EXPECT_NE(text.find("  detail for the log\n"), std::string::npos);
  EXPECT_EQ(text.find("enable bad"), std::string::npos);

  // With only indented output nothing is left for the summary, so the text is empty.
  temp_.Write("enable-in-premiere.sh", "echo '  only details'\n");
  EXPECT_EQ(Mac::Enable(paths_, {"pr:25.0"}, log).text, "");
}

}  // namespace
}  // namespace Glasswing::Installer
