/*
 * Checks how the command line becomes the settings for a session. Each test parses a list of
 * arguments without the program name, then reads the fields of HostOptions and of the session
 * configuration inside it. Accepted lines are checked value by value, including those worked out
 * from others, such as a frame count from a duration and a rate. Refused lines must return false
 * and give a reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostOptions.h"

namespace Glasswing {
namespace StandInHost {
namespace {

TEST(HostOptions, Defaults) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(ParseHostOptions({}, options, error)) << error;
  EXPECT_EQ(options.host, PlayedHost::Premiere);
  EXPECT_EQ(options.session.width, 1920);
  EXPECT_EQ(options.session.height, 1080);
  EXPECT_EQ(options.session.ticksPerFrame, 8467200000LL);
  EXPECT_EQ(options.session.frames, 150);  // 5 s at 30 fps
  EXPECT_EQ(options.session.audio, AudioMode::Pull);
  EXPECT_EQ(options.session.clock, ClockMode::Auto);
  EXPECT_EQ(options.session.framesPerPush, 1);
  EXPECT_TRUE(options.videoFile.empty());
  // main looks for an installed module only while this is false, so a module named by the user is
  // never replaced.
  EXPECT_FALSE(options.moduleGiven);
  // The module is found from the program's path by going up out of bin and down into lib.
  EXPECT_EQ(InstalledModuleBeside("/opt/gw/bin/gw-host"),
            "/opt/gw/lib/glasswing/plugins/Glasswing.so");
  // A bare program name has no folder to start from. The empty result makes main keep the module
  // path it already has.
  EXPECT_EQ(InstalledModuleBeside("gw-host"), "");
}

TEST(HostOptions, ThePluginFolderTheHoldAndThePausedStart) {
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    bool paused;
    bool hold;
  };
  // Without --plugins the folder is the one that holds the module: "." for a bare file name and
  // "/" for a file in the root. An explicit --plugins wins over it, and the word none gives an
  // empty folder.
  const std::vector<Case> cases = {
      {{"--module", "/b/plugins/Glasswing.so"}, "/b/plugins", false, false},
      {{"--module", "Glasswing.so"}, ".", false, false},
      {{"--module", "/Glasswing.so"}, "/", false, false},
      {{"--module", "/b/plugins/Glasswing.so", "--plugins", "/elsewhere"},
       "/elsewhere",
       false,
       false},
      {{"--module", "/b/plugins/Glasswing.so", "--plugins=none", "--paused", "--hold"},
       "",
       true,
       true},
  };
  for (const Case& c : cases) {
    HostOptions options;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(c.args, options, error)) << error;
    EXPECT_EQ(PluginFolderFor(options), c.folder) << c.args.back();
    EXPECT_EQ(options.startPaused, c.paused);
    EXPECT_EQ(options.session.holdAfterEnd, c.hold);
  }
}

TEST(HostOptions, ReadsEveryOption) {
  HostOptions options;
  std::string error;
  const std::vector<std::string> args = {"--module",
                                         "/x/Glasswing.so",
                                         "--host",
                                         "ae",
                                         "--size",
                                         "1280x720",
                                         "--fps",
                                         "59.94",
                                         "--duration",
                                         "2",
                                         "--video",
                                         "in.bgra",
                                         "--audio",
                                         "push",
                                         "--tone",
                                         "440",
                                         "--sample-rate",
                                         "44100",
                                         "--channels",
                                         "6",
                                         "--clock",
                                         "host",
                                         "--frames-per-push",
                                         "3",
                                         "--start-frame",
                                         "108000",
                                         "--drop-frame",
                                         "--timeline",
                                         "9",
                                         "--quiet"};
  ASSERT_TRUE(ParseHostOptions(args, options, error)) << error;
  EXPECT_EQ(options.session.modulePath, "/x/Glasswing.so");
  EXPECT_TRUE(options.moduleGiven);
  EXPECT_EQ(options.host, PlayedHost::AfterEffects);
  EXPECT_EQ(options.session.width, 1280);
  EXPECT_EQ(options.session.height, 720);
  // The decimal rate is taken as 60000/1001: 254016000000 x 1001 / 60000 = 4237833600.
  EXPECT_EQ(options.session.ticksPerFrame, 4237833600LL);
  EXPECT_EQ(options.session.frames, 120);  // 2 s x 59.94, rounded
  EXPECT_EQ(options.videoFile, "in.bgra");
  EXPECT_EQ(options.session.audio, AudioMode::Push);
  EXPECT_EQ(options.session.toneHz, 440.0);
  EXPECT_EQ(options.session.sampleRate, 44100.0f);
  EXPECT_EQ(options.session.channels, 6);
  EXPECT_EQ(options.session.clock, ClockMode::Host);
  EXPECT_EQ(options.session.framesPerPush, 3);
  EXPECT_EQ(options.session.startFrame, 108000);
  EXPECT_TRUE(options.session.dropFrame);
  EXPECT_EQ(options.session.timeline, 9);
  EXPECT_TRUE(options.quiet);

  // The same options object is parsed into again, so the values checked from here on must come
  // from the new arguments and not from the long list above.
  ASSERT_TRUE(ParseHostOptions({"--frames", "7", "--duration", "100"}, options, error));
  EXPECT_EQ(options.session.frames, 7);  // a frame count wins over a duration

  // Values joined with an equals sign must read the same as values given as the next argument.
  ASSERT_TRUE(
      ParseHostOptions({"--size=640x360", "--fps=25", "--host=ame", "--frames=3"}, options, error))
      << error;
  EXPECT_EQ(options.session.width, 640);
  EXPECT_EQ(options.session.height, 360);
  // 254016000000 / 25 = 10160640000 ticks, with no remainder.
  EXPECT_EQ(options.session.ticksPerFrame, kPrDefaultTicksPerSecond / 25);
  EXPECT_EQ(options.host, PlayedHost::MediaEncoder);
  EXPECT_EQ(options.session.frames, 3);
}

TEST(HostOptions, TheSetupWindowAndTheWindowPictures) {
  struct Case {
    std::vector<std::string> args;
    bool open;
    std::string pictures;
  };
  const std::vector<Case> cases = {
      {{}, false, ""},
      {{"--setup-window"}, true, ""},
      {{"--setup-window", "--window-pictures", "/tmp/w"}, true, "/tmp/w"},
      {{"--window-pictures=out"}, false, "out"},
  };
  for (const Case& c : cases) {
    HostOptions options;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(c.args, options, error)) << error;
    EXPECT_EQ(options.openSetupWindow, c.open);
    // One switch sets two fields: main tests the outer one when it looks for a display, and the
    // session gets its own copy.
    EXPECT_EQ(options.session.openSetupDialog, c.open);
    EXPECT_EQ(options.windowPictures, c.pictures);
  }
}

TEST(HostOptions, RefusesBadValues) {
  // The sizes cover a missing height, a picture too small, widths too large (8194 is even, so only
  // its size can refuse it), an odd width and an odd height. The rest cover numbers out of range,
  // unknown words, an option without its value, a switch given a value, an empty folder name and a
  // stray argument.
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "1920"},
      {"--size", "8x8"},
      {"--size", "20000x100"},
      {"--size", "8194x100"},
      {"--size", "17x16"},
      {"--size", "640x361"},
      {"--fps", "0"},
      {"--fps", "300"},
      {"--duration", "-1"},
      {"--frames", "x"},
      {"--host", "resolve"},
      {"--audio", "loud"},
      {"--clock", "wall"},
      {"--channels", "0"},
      {"--sample-rate", "100"},
      {"--frames-per-push", "0"},
      {"--timeline", "0"},
      {"--module"},
      {"--bogus"},
      {"--size=8x8"},
      {"--quiet=1"},
      {"--setup-window=yes"},
      {"--window-pictures="},
      {"extra"},
  };
  for (const auto& args : cases) {
    // Fresh options for each line, so that no earlier case can affect the next one.
    HostOptions options;
    std::string error;
    EXPECT_FALSE(ParseHostOptions(args, options, error)) << args[0];
    // main prints this text after the program's name, so a refusal without it would leave the user
    // with no reason.
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
}  // namespace StandInHost
}  // namespace Glasswing
