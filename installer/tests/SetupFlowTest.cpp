// The install flow over the fake platform: refusals, the administrator step's outcomes, the
// enable step, quitting hosts, launching one, and what the page and the log get in which order.
#include "DryRun.h"
#include "SetupFixture.h"

namespace Glasswing::Installer {
namespace {

using Testing::TempFolder;

class SetupFlowTest : public Testing::SetupFixture {
 protected:
  // The hosts must be set before Launch, because a dry run scans them while Setup is constructed.
  // A host's last two flags are ready and enabled: pr:25.0 is ready, ae:24.6 isn't, and neither is
  // enabled.
  std::shared_ptr<Testing::SetupApp> Ready(Options options = {}) {
    system_.hosts = {{"pr:25.0", "P", true, false}, {"ae:24.6", "A", false, false}};
    auto setup = Launch(options);
    FromPage(*setup, R"({"type":"ready"})");
    // Drops the hello and apps messages that answer the ready, so that index 0 in Messages() is
    // the first message a test causes itself.
    web_->scripts.clear();
    return setup;
  }
  // Log lines after the banner, without their time stamps.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string text = LogText();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // The stamp takes 22 characters: two brackets, 19 for the date and time, and one space.
      if (line.size() > 22 && line[0] == '[') line = line.substr(22);
      if (line.rfind("=== ", 0) != 0) lines.push_back(line);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
};

// The refusal comes at once, without the 0.4 second delay, and nothing is logged because the
// install never began.
TEST_F(SetupFlowTest, RunningHostsRefuseTheInstallUntilTheyQuit) {
  auto setup = Ready();
  system_.running = {{7, "After Effects", "com.adobe.AfterEffects", std::nullopt},
                     {8, "Adobe Media Encoder 2025", "com.adobe.ame.application.25", std::nullopt}};
  FromPage(*setup, R"({"type":"install","hosts":["pr:25.0"]})");
  EXPECT_EQ(Types(), (std::vector<std::string>{"error", "apps"}));
  EXPECT_EQ(Messages()[0], ErrorMessage("appsOpen", "After Effects, Adobe Media Encoder 2025"));
  EXPECT_EQ(Messages()[1]["running"].size(), 2u);
  EXPECT_FALSE(setup->installing());
  EXPECT_TRUE(LogLines().empty());

  FromPage(*setup, R"({"type":"closeApp"})");
  EXPECT_EQ(system_.quitRequests, (std::vector<int>{7, 8}));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"asking After Effects to quit: true",
                                      "asking Adobe Media Encoder 2025 to quit: false"}));
  // The observer has no arguments, so Setup must read the running list again; the second call
  // finds the same empty list and sends nothing.
  system_.running.clear();
  ASSERT_TRUE(system_.observer);
  system_.observer();  // the hosts ended: the page hears it once
  system_.observer();
  EXPECT_EQ(Types(), (std::vector<std::string>{"error", "apps", "apps"}));
  EXPECT_EQ(Messages()[2]["running"], Json::array());

  FromPage(*setup, R"({"type":"install","hosts":["pr:25.0"]})");
  EXPECT_TRUE(setup->installing());
  app_.Advance(0.4);
  EXPECT_EQ(system_.installs, 1);
}

// With no host chosen there is no enable step: nothing goes to the background, the first progress
// is already 1.0 instead of 0.9, and the done message carries no enable result.
TEST_F(SetupFlowTest, InstallWithoutHostsPutsThePlugInsInPlaceAndIsDone) {
  auto setup = Ready();
  FromPage(*setup, R"({"type":"install"})");
  app_.Advance(0.39);
  EXPECT_EQ(system_.installs, 0);             // the page first shows its working state
  FromPage(*setup, R"({"type":"install"})");  // a second install in the delay is ignored
  app_.Advance(0.01);
  EXPECT_EQ(system_.installs, 1);
  EXPECT_TRUE(background_.empty());
  EXPECT_EQ(Types(), (std::vector<std::string>{"step", "step", "progress", "progress", "done"}));
  std::vector<Json> m = Messages();
  EXPECT_EQ(m[0], StepMessage("plugin"));
  EXPECT_EQ(m[1], StepMessage("controlSurface"));
  EXPECT_EQ(m[2], ProgressMessage(1.0));
  EXPECT_EQ(m[4], DoneMessage(std::nullopt));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"install: Adobe apps to turn on: none", "install: done"}));
  EXPECT_FALSE(setup->installing());
  // Goes well past 0.79 seconds, when a timer set by the second request would fire and count
  // another install.
  app_.Advance(1.0);
  EXPECT_EQ(system_.installs, 1);
}

// Exit code 0 gives the page an enable step. Code 2 leaves that step out, yet the install still
// ends in done and carries the code, not in an error.
TEST_F(SetupFlowTest, TheEnableStepsResultDecidesItsStepAndTheDone) {
  struct Case {
    int code;
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {0, {"step", "step", "progress", "step", "progress", "done"}},
      {2, {"step", "step", "progress", "progress", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Options options;
    options.update = true;
    auto setup = Ready(options);
    system_.enableResult = {c.code, "summary " + std::to_string(c.code)};
    // The unknown id x and the repeated pr:25.0 are dropped, and the rest keep the page's order,
    // which gives ae:24.6,pr:25.0.
    FromPage(*setup, R"({"type":"install","hosts":["ae:24.6","x","pr:25.0","pr:25.0"]})");
    app_.Advance(0.4);
    EXPECT_TRUE(setup->installing());
    // The enable task is queued but hasn't run, so the install still counts as running and a
    // close, a quit or a launch is refused.
    EXPECT_FALSE(setup->WindowShouldClose());
    EXPECT_FALSE(setup->ApplicationShouldTerminate());
    FromPage(*setup, R"({"type":"close"})");
    FromPage(*setup, R"({"type":"launch","host":"pr:25.0"})");
    EXPECT_EQ(app_.terminated, 0);
    ASSERT_EQ(background_.size(), 1u);
    RunBackground();
    EXPECT_EQ(system_.enabled.back(), (std::vector<std::string>{"ae:24.6", "pr:25.0"}));
    // The result returns through the main queue; Advance(0) runs what is due there without moving
    // time.
    app_.Advance(0);
    EXPECT_EQ(Types(), c.types);
    std::vector<Json> m = Messages();
    EXPECT_EQ(m[2], ProgressMessage(0.9));
    EXPECT_EQ(m.back(), DoneMessage(EnableResult{c.code, "summary " + std::to_string(c.code)}));
    EXPECT_FALSE(setup->installing());
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "update: Adobe apps to turn on: ae:24.6,pr:25.0");
    EXPECT_EQ(lines[lines.size() - 2], "launch refused: pr:25.0");
    EXPECT_EQ(lines.back(), "update: done, enable exit " + std::to_string(c.code));
  }
}

// The page gets one error and no step or progress. A cancelled prompt sends an empty detail, a
// failure the installer's own text, and the log names just the outcome.
TEST_F(SetupFlowTest, ACancelledOrFailedAdministratorStepReportsAndEnablesNothing) {
  struct Case {
    InstallResult result;
    Json error;
    const char* line;
  };
  const Case cases[] = {
      {{kInstallCancelled, "the administrator prompt was dismissed"},
       ErrorMessage("cancelled", ""),
       "install: cancelled"},
      {{3, "The installer is damaged"},
       ErrorMessage("failed", "The installer is damaged"),
       "install: failed"},
  };
  for (const Case& c : cases) {
    auto setup = Ready();
    system_.installResult = c.result;
    FromPage(*setup, R"({"type":"install","hosts":["pr:25.0"]})");
    app_.Advance(0.4);
    EXPECT_EQ(Messages(), std::vector<Json>{c.error});
    EXPECT_TRUE(background_.empty());
    EXPECT_FALSE(setup->installing());
    EXPECT_TRUE(setup->WindowShouldClose());
    EXPECT_EQ(LogLines().back(), c.line);
  }
  EXPECT_TRUE(system_.enabled.empty());
}

// A launch needs an id from the scan and an application that exists. The path comes from the
// host's name, P giving /Applications/P/P.app, and a refused id is logged as the page sent it.
TEST_F(SetupFlowTest, LaunchOpensOnlyAListedHostWhoseApplicationExists) {
  auto setup = Ready();
  system_.existing = {"/Applications/P/P.app"};
  FromPage(*setup, R"({"type":"launch","host":"pr:25.0"})");
  FromPage(*setup, R"({"type":"launch","host":"ae:24.6"})");  // its application is gone
  FromPage(*setup, R"({"type":"launch","host":"pr:9.9"})");
  FromPage(*setup, R"({"type":"launch"})");
  system_.openError = "no such program";
  FromPage(*setup, R"({"type":"launch","host":"pr:25.0"})");
  EXPECT_EQ(system_.opened,
            (std::vector<std::string>{"/Applications/P/P.app", "/Applications/P/P.app"}));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "launch P", "launch refused: ae:24.6", "launch refused: pr:9.9",
                            "launch refused: ", "launch P", "launch failed: no such program"}));
}

// The log falls back from name to identifier to a question mark, and a process with neither is
// still asked to quit.
TEST_F(SetupFlowTest, AppsWithoutANameAreAskedByTheirIdentifier) {
  auto setup = Ready();
  system_.running = {{3, std::nullopt, "com.adobe.PremierePro.25", std::nullopt},
                     {5, std::nullopt, std::nullopt, std::nullopt}};
  setup->QuitApps();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"asking com.adobe.PremierePro.25 to quit: true",
                                                  "asking ? to quit: true"}));
  EXPECT_TRUE(web_->scripts.empty());
}

// A dry run simulates the blocking host, the copying and the enabling, so the fake system's
// install, enable, open and quit records must stay empty.
class DryRunTest : public SetupFlowTest {
 protected:
  std::shared_ptr<Testing::SetupApp> DryReady() {
    Options options;
    options.dryRun = true;
    system_.icons["/Applications/P/P.app"] = "data:image/png;base64,UA==";
    return Ready(options);
  }
};

TEST_F(DryRunTest, TheSimulatedHostBlocksUntilItQuits) {
  auto setup = DryReady();
  EXPECT_EQ(system_.scans, 1);  // the scan made at construction, not at the ready
  FromPage(*setup, R"({"type":"install","hosts":["pr:25.0"]})");
  // The simulated app has its own fixed name, not the scanned P, but takes the icon of the scanned
  // pr host.
  const Json running =
      Json::array({AppObject("Adobe Premiere Pro", std::string("data:image/png;base64,UA=="))});
  EXPECT_EQ(Messages(), (std::vector<Json>{ErrorMessage("appsOpen", "Adobe Premiere Pro"),
                                           AppsMessage(running)}));
  FromPage(*setup, R"({"type":"closeApp"})");
  // The simulated quit takes 1.5 seconds. A second closeApp finds nothing to quit, so the count
  // stays at three messages.
  app_.Advance(1.49);
  EXPECT_EQ(Messages().size(), 2u);
  app_.Advance(0.01);
  EXPECT_EQ(Messages().back(), AppsMessage(Json::array()));
  FromPage(*setup, R"({"type":"closeApp"})");
  app_.Advance(2.0);
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_TRUE(system_.quitRequests.empty());
  EXPECT_TRUE(LogLines().empty());
}

// A tick takes 0.1 seconds, so the first attempt ends after 2.4 seconds and the second runs its 40
// ticks in 4. The simulated host has to quit first, or the install would be refused.
TEST_F(DryRunTest, TheFirstInstallFailsAtTick24AndTheNextOneSucceeds) {
  auto setup = DryReady();
  FromPage(*setup, R"({"type":"closeApp"})");
  app_.Advance(1.5);
  web_->scripts.clear();

  FromPage(*setup, R"({"type":"install","hosts":["pr:25.0"]})");
  app_.Advance(2.35);
  EXPECT_TRUE(setup->installing());
  app_.Advance(0.05);
  std::vector<Json> m = Messages();
  ASSERT_EQ(m.size(), 24u + 2u + 1u);
  std::vector<Json> expected;
  // A step follows the progress of its own tick: tick 10 sends 0.9 x 10/40 = 0.225 and then the
  // plugin step. Keep the order of the arithmetic, because the fractions are compared as exact
  // doubles.
  for (int tick = 1; tick <= 24; ++tick) {
    expected.push_back(ProgressMessage(0.9 * (tick / 40.0)));  // scale x (tick / 40)
    if (tick == 10) expected.push_back(StepMessage("plugin"));
    if (tick == 16) expected.push_back(StepMessage("controlSurface"));
  }
  expected.push_back(ErrorMessage("failed", "The plug-ins couldn't be copied (dry run)."));
  EXPECT_EQ(m, expected);
  EXPECT_DOUBLE_EQ(m[0]["fraction"].get<double>(), 0.0225);
  EXPECT_FALSE(setup->installing());

  web_->scripts.clear();
  FromPage(*setup, R"({"type":"install","hosts":["pr:25.0"]})");
  app_.Advance(4.0);
  ASSERT_EQ(background_.size(), 1u);
  RunBackground();
  app_.Advance(0);
  m = Messages();
  // The 40 ticks and two steps fill indexes 0 to 41, so m[41] is tick 40 with 0.9 x 40/40. The
  // enable step, the full progress and done follow once the background task has run.
  ASSERT_EQ(m.size(), 40u + 2u + 3u);
  EXPECT_EQ(m[41], ProgressMessage(0.9));
  EXPECT_EQ(m[42], StepMessage("enable"));
  EXPECT_EQ(m[43], ProgressMessage(1.0));
  EXPECT_EQ(m[44], DoneMessage(EnableResult{0, "Tidescope is turned on in: P."}));
  EXPECT_EQ(system_.installs, 0);
  EXPECT_TRUE(system_.enabled.empty());
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"install: Adobe apps to turn on: pr:25.0", "install: failed",
                                      "install: Adobe apps to turn on: pr:25.0",
                                      "install: done, enable exit 0"}));
}

// Ready hosts are named in the first paragraph and the others in the second. The code is 0 as soon
// as one host is turned on and 1 when none is; an empty list gives 1 too, with an empty text.
TEST_F(DryRunTest, TheSimulatedEnableSaysWhatItWouldHaveDone) {
  auto setup = DryReady();
  DryRun& dry = *setup->dryRun();
  EXPECT_EQ(dry.Enable({"pr:25.0", "ae:24.6"}).text,
            "Tidescope is turned on in: P.\n\nNot opened yet, so nothing to change: A. Open it "
            "once, quit, then open the Tidescope installer again.");
  EXPECT_EQ(dry.Enable({"pr:25.0", "ae:24.6"}).code, 0);
  EnableResult later = dry.Enable({"ae:24.6"});
  EXPECT_EQ(later.code, 1);
  EXPECT_EQ(later.text,
            "Not opened yet, so nothing to change: A. Open it once, quit, then open the Tidescope "
            "installer again.");
  EXPECT_EQ(dry.Enable({}).code, 1);
  EXPECT_EQ(dry.Enable({}).text, "");
}

TEST_F(DryRunTest, ANotReadyHostGetsNoEnableStepAndLaunchOpensNothing) {
  auto setup = DryReady();
  system_.existing = {"/Applications/A/A.app"};
  FromPage(*setup, R"({"type":"closeApp"})");
  app_.Advance(1.5);
  FromPage(*setup, R"({"type":"install"})");  // first attempt fails whatever is chosen
  app_.Advance(2.4);
  web_->scripts.clear();
  // ae:24.6 isn't ready, so the simulated enable returns 1. The page gets the two copying steps
  // without a third, and the code arrives in the done message.
  FromPage(*setup, R"({"type":"install","hosts":["ae:24.6"]})");
  app_.Advance(4.0);
  RunBackground();
  app_.Advance(0);
  std::vector<std::string> types = Types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "step"), 2);
  EXPECT_EQ(Messages().back()["enable"]["code"], 1);
  FromPage(*setup, R"({"type":"launch","host":"ae:24.6"})");
  EXPECT_EQ(LogLines().back(), "launch A");
  EXPECT_TRUE(system_.opened.empty());
}

// Calls Launch directly, because Ready would put the pr host back, and the icon comes from that
// host's application.
TEST_F(DryRunTest, WithoutAPremiereHostTheSimulatedAppHasNoIcon) {
  Options options;
  options.dryRun = true;
  system_.hosts = {{"ae:24.6", "A", true, false}};
  auto setup = Launch(options);
  FromPage(*setup, R"({"type":"ready"})");
  EXPECT_EQ(Messages().back(),
            AppsMessage(Json::array({AppObject("Adobe Premiere Pro", std::nullopt)})));
}

}  // namespace
}  // namespace Glasswing::Installer
