/*
 * Runs Setup against the fixture's fakes and checks what comes out on each side: the menu and
 * window at launch, the messages the page gets, the links and files handed to the workspace, and
 * the log. A test sets the machine state in system_, launches, sends JSON as the page would, and
 * reads the recorded scripts. Setup scans for hosts on the page's ready, so that message comes
 * first where a host list is needed. The last two tests check the identifier rules alone, without
 * a Setup.
 */
#include "Setup.h"

#include <gtest/gtest.h>

#include "MacSystem.h"
#include "SetupFixture.h"

namespace Glasswing::Installer {
namespace {

using Testing::FakeApp;
using Testing::FakeMenu;
using Testing::FakeSystem;
using Testing::FakeWebView;
using Testing::FakeWorkspace;
using Testing::TempFolder;
using SetupApp = Setup;  // inside a fixture, Setup names the test's own SetUp guard

class SetupTest : public Testing::SetupFixture {};

// The three passes share one app_, and the exact counts of menus and items show that a new launch
// doesn't leave the old menus beside the new ones.
TEST_F(SetupTest, LaunchingStartsTheLogBuildsTheMenuAndOpensTheWindow) {
  struct Case {
    bool update, dev;
    const char* title;
  };
  const Case cases[] = {
      {false, false, "Install Tidescope"},
      {true, false, "Updating Tidescope to 1.4.0"},
      {false, true, "Install Tidescope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Options options;
    options.update = c.update;
    options.dev = c.dev;
    auto setup = Launch(options);
    EXPECT_NE(LogText().find("=== Tidescope setup 1.4.0, macOS TestOS"), std::string::npos);

    ASSERT_EQ(app_.menus.size(), 2u);
    ASSERT_EQ(app_.menus[0].items.size(), 1u);
    EXPECT_EQ(app_.menus[0].items[0].title, "Quit Install Tidescope");
    EXPECT_EQ(app_.menus[0].items[0].keyEquivalent, "q");
    EXPECT_EQ(app_.menus[1].title, "Edit");
    ASSERT_EQ(app_.menus[1].items.size(), 2u);
    EXPECT_EQ(app_.menus[1].items[0].action, AppKitGtk::MenuAction::Copy);
    EXPECT_EQ(app_.menus[1].items[1].keyEquivalent, "a");

    ASSERT_NE(web_, nullptr);
    EXPECT_EQ(size_, std::make_pair(760, 540));
    ASSERT_EQ(web_->configuration.schemes.size(), 1u);
    EXPECT_EQ(web_->configuration.schemes[0].name, "setup");
    EXPECT_NE(web_->configuration.schemes[0].handler, nullptr);
    EXPECT_EQ(web_->configuration.messageHandlerName, "setup");
    EXPECT_EQ(web_->configuration.messageHandler, setup.get());
    EXPECT_EQ(web_->DeveloperExtrasEnabled(), c.dev);
    EXPECT_EQ(setup->web()->dev, c.dev);
    EXPECT_FALSE(web_->drawsBackground);
    EXPECT_EQ(web_->navigation, setup.get());
    EXPECT_EQ(web_->ui, setup.get());
    EXPECT_EQ(web_->loads, std::vector<std::string>{"setup://app/index.html"});
    EXPECT_EQ(web_->loadTimeout, 60.0);

    ASSERT_NE(app_.window, nullptr);
    EXPECT_EQ(app_.rect.width, 760);
    EXPECT_EQ(app_.rect.height, 540);
    EXPECT_EQ(app_.style, AppKitGtk::kWindowTitled | AppKitGtk::kWindowClosable |
                              AppKitGtk::kWindowMiniaturizable);
    EXPECT_EQ(app_.window->title, c.title);
    EXPECT_TRUE(app_.window->dark);
    // 14, 12 and 20 are 0x0e, 0x0c and 0x14, the colour SetupProgramTest counts on the real
    // screen. The web view draws no background of its own, so this one can show through.
    EXPECT_NEAR(app_.window->background.red, 14 / 255.0, 1e-12);
    EXPECT_NEAR(app_.window->background.green, 12 / 255.0, 1e-12);
    EXPECT_NEAR(app_.window->background.blue, 20 / 255.0, 1e-12);
    EXPECT_EQ(app_.window->content, web_);
    EXPECT_EQ(app_.window->delegate, setup.get());
    EXPECT_TRUE(app_.window->centred);
    EXPECT_GE(app_.window->fronted, 1);
    EXPECT_GE(app_.activated, 1);
  }
}

TEST_F(SetupTest, EveryReadyScansAndAnswersHelloThenApps) {
  system_.hosts = {{"pr:25.0", "Adobe Premiere Pro 2025", true, true},
                   {"ae:24.6", "Adobe After Effects 2024", false, false}};
  // The icon is looked up by application path, built from the host's name; the second host has
  // none stored and so gets null.
  system_.icons["/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app"] =
      "data:image/png;base64,UFI=";
  auto setup = Launch();
  FromPage(*setup, R"({"type":"ready"})");
  FromPage(*setup, R"({"type":"ready"})");
  EXPECT_EQ(system_.scans, 2);
  ASSERT_EQ(web_->Types(), (std::vector<std::string>{"hello", "apps", "hello", "apps"}));
  std::vector<Json> messages = web_->Messages();
  const Json& hello = messages[0];
  EXPECT_EQ(hello["version"], "1.4.0");
  EXPECT_EQ(hello["platform"], "mac");
  EXPECT_EQ(hello["mode"], "install");
  ASSERT_EQ(hello["hosts"].size(), 2u);
  EXPECT_EQ(hello["hosts"][0]["id"], "pr:25.0");
  EXPECT_EQ(hello["hosts"][0]["app"], "premiere");
  EXPECT_EQ(hello["hosts"][0]["icon"], "data:image/png;base64,UFI=");
  EXPECT_EQ(hello["hosts"][0]["enabled"], true);
  EXPECT_EQ(hello["hosts"][1]["app"], "aftereffects");
  EXPECT_EQ(hello["hosts"][1]["ready"], false);
  EXPECT_TRUE(hello["hosts"][1]["icon"].is_null());
  // The list didn't change between the two readies, yet it's sent again: a page that has reloaded
  // knows nothing, so a ready forces the list.
  EXPECT_EQ(messages[1], messages[3]);
  EXPECT_EQ(messages[1]["running"], Json::array());
  EXPECT_EQ(setup->hosts().size(), 2u);
}

// Hosts that are on are listed in scan order; pr:24.1 is ready but not on, so it's left out. With
// none on, the line says the page will ask.
TEST_F(SetupTest, UpdateModeLogsWhereThePlugInsAreOn) {
  struct Case {
    std::vector<AdobeHost> hosts;
    const char* line;
  };
  const Case cases[] = {
      {{{"pr:25.0", "P", true, true}, {"pr:24.1", "Q", true, false}, {"ae:24.6", "A", true, true}},
       "update: Tidescope is on in: pr:25.0,ae:24.6\n"},
      {{{"pr:25.0", "P", true, false}},
       "update: Tidescope is on in: none, so the page asks which apps to turn it on in\n"},
  };
  for (const Case& c : cases) {
    system_.hosts = c.hosts;
    Options options;
    options.update = true;
    auto setup = Launch(options);
    FromPage(*setup, R"({"type":"ready"})");
    EXPECT_NE(LogText().find(c.line), std::string::npos) << c.line;
    EXPECT_EQ(web_->Messages().front()["mode"], "update");
  }
}

// A message is acted on when it comes from the main frame, over the setup protocol, and is a JSON
// object. Each of these four breaks one of those rules, and no scan, answer or quit may follow.
TEST_F(SetupTest, OnlyTheMainFramesSetupPageIsListenedTo) {
  auto setup = Launch();
  FromPage(*setup, R"({"type":"ready"})", /*mainFrame=*/false);
  FromPage(*setup, R"({"type":"ready"})", true, "https");
  FromPage(*setup, R"({"type":"close"})", false);
  FromPage(*setup, R"(["ready"])");
  EXPECT_TRUE(web_->scripts.empty());
  EXPECT_EQ(system_.scans, 0);
  EXPECT_EQ(app_.terminateRequests, 0);
}

TEST_F(SetupTest, AppsAreSentWhenTheirNamesChangeOrWhenForced) {
  auto setup = Launch();
  RunningApplication ame{11, "Adobe Media Encoder 2025", "com.adobe.ame.application.25",
                         std::nullopt};
  RunningApplication unnamed{12, std::nullopt, "com.adobe.AfterEffects",
                             "data:image/png;base64,QUU="};
  // Two processes of the same name become one entry, and the app without a name gets a general
  // label, so three running apps make a list of two.
  system_.running = {ame, ame, unnamed};
  setup->SendApps(false);
  setup->SendApps(false);  // same names: the page has this list
  system_.running[2].iconDataURL.reset();
  setup->SendApps(false);  // an icon change alone sends nothing
  setup->SendApps(true);
  // Losing the last app is a change of names too, so the empty list is sent, once. Together with
  // the first and the forced call that makes three messages.
  system_.running.clear();
  setup->SendApps(false);
  setup->SendApps(false);
  std::vector<Json> messages = web_->Messages();
  ASSERT_EQ(messages.size(), 3u);
  const Json expected =
      Json::array({AppObject("Adobe Media Encoder 2025", std::nullopt),
                   AppObject("Adobe app", std::string("data:image/png;base64,QUU="))});
  EXPECT_EQ(messages[0]["running"], expected);
  EXPECT_EQ(messages[1]["running"].size(), 2u);
  EXPECT_EQ(messages[2]["running"], Json::array());
}

// The setup scheme stays in the window and has to match in lower case. The other addresses are
// kept out of it; they go to the workspace when they are https on the link host, in upper or lower
// case, without another port, and are logged as blocked otherwise.
TEST_F(SetupTest, NavigationStaysOnThePageAndLinksGoThroughTheLinkRule) {
  auto setup = Launch();
  EXPECT_TRUE(setup->DecidePolicyForNavigation("setup://app/index.html"));
  EXPECT_TRUE(setup->DecidePolicyForNavigation("setup://app/other.html#x"));
  EXPECT_FALSE(setup->DecidePolicyForNavigation("https://GLASSWING.example/help"));
  EXPECT_FALSE(setup->DecidePolicyForNavigation("http://glasswing.example/help"));
  EXPECT_FALSE(setup->DecidePolicyForNavigation("SETUP://app/index.html"));
  EXPECT_FALSE(setup->DecidePolicyForNavigation(std::nullopt));
  setup->CreateWebViewForNavigation("https://glasswing.example/new");
  setup->CreateWebViewForNavigation("https://glasswing.example:8443/new");
  FromPage(*setup, R"({"type":"openLink","url":"https://glasswing.example/from-page"})");
  FromPage(*setup, R"({"type":"openLink"})");
  EXPECT_EQ(workspace_.urls, (std::vector<std::string>{"https://GLASSWING.example/help",
                                                       "https://glasswing.example/new",
                                                       "https://glasswing.example/from-page"}));
  std::string log = LogText();
  for (const char* line :
       {"blocked link: http://glasswing.example/help\n", "blocked link: SETUP://app/index.html\n",
        "blocked link: https://glasswing.example:8443/new\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The five are the plain http link, the upper-case scheme, the missing address, the link with a
  // port and the openLink without a url, so a missing address is logged too.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;  // banner + 5 blocked links
}

// Idle means no install is running; closing the window and the page's close are refused during
// one, as SetupFlowTest checks.
TEST_F(SetupTest, OpenLogCloseAndQuitWhenIdle) {
  auto setup = Launch();
  FromPage(*setup, R"({"type":"openLog"})");
  EXPECT_EQ(workspace_.files,
            std::vector<std::string>{(temp_.path() / "Logs" / "Setup.log").string()});
  EXPECT_TRUE(setup->WindowShouldClose());
  EXPECT_TRUE(setup->ApplicationShouldTerminateAfterLastWindowClosed());
  FromPage(*setup, R"({"type":"close"})");
  EXPECT_EQ(app_.terminated, 1);
}

TEST_F(SetupTest, TheContextMenuIsEmptyUnlessDev) {
  for (bool dev : {false, true}) {
    Options options;
    options.dev = dev;
    auto setup = Launch(options);
    // FakeMenu starts with 4 items, so 0 means Setup removed them and 4 that it left the menu
    // alone.
    FakeMenu menu;
    ASSERT_NE(web_->menuHook, nullptr);
    web_->menuHook->WillOpenMenu(menu);
    EXPECT_EQ(menu.items, dev ? 4u : 0u);
  }
}

TEST_F(SetupTest, AnEndedContentProcessReloadsThePage) {
  auto setup = Launch();
  setup->WebContentProcessDidTerminate();
  EXPECT_EQ(web_->loads.size(), 2u);
  EXPECT_EQ(web_->loads.back(), "setup://app/index.html");
  EXPECT_NE(LogText().find("] web content process ended; reloading the page\n"), std::string::npos);
}

TEST_F(SetupTest, SelectedHostsKeepsKnownWellFormedIdsOnceInThePagesOrder) {
  system_.hosts = {{"pr:25.0", "P", true, false},
                   {"ae:24.6", "A", true, false},
                   {"pr:2025.0", "Long", true, false}};
  auto setup = Launch();
  FromPage(*setup, R"({"type":"ready"})");
  EXPECT_EQ(setup->SelectedHosts({"ae:24.6", "pr:9.0", "pr:25.0", "ae:24.6", "pr:2025.0", ""}),
            (std::vector<std::string>{"ae:24.6", "pr:25.0"}));
  EXPECT_TRUE(setup->SelectedHosts({}).empty());
}

// Matching is case-sensitive. A version number may follow the identifier, as in the .25 cases, but
// .render may not, so an identifier that just begins like a host's doesn't block.
TEST(BlockingApps, OnlyTheAdobeHostsBlock) {
  const std::pair<const char*, bool> cases[] = {
      {"com.adobe.PremierePro.25", true},     {"com.adobe.PremierePro", true},
      {"com.adobe.AfterEffects", true},       {"com.adobe.AfterEffects.render", false},
      {"com.adobe.ame.application.25", true}, {"com.adobe.ame.application", true},
      {"com.adobe.Photoshop", false},         {"com.glasswing.setup", false},
      {"COM.ADOBE.PREMIEREPRO", false},       {"", false},
  };
  for (const auto& [id, blocks] : cases) EXPECT_EQ(MacSystem::Blocks(id), blocks) << id;
}

// The pattern is pr or ae, a colon, two digits, a dot, then one or two digits. The whole text has
// to match: a leading space or a trailing newline fails, and pr:25x0 shows that the dot stands for
// itself.
TEST(HostId, MatchesTheHostPattern) {
  const std::pair<const char*, bool> cases[] = {
      {"pr:25.0", true},    {"ae:24.12", true},   {"pr:2025.0", false}, {"pr:5.0", false},
      {"pr:25.123", false}, {"pr:25.", false},    {"PR:25.0", false},   {"me:25.0", false},
      {"pr:25x0", false},   {"pr:25.0\n", false}, {" pr:25.0", false},  {"", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(IsHostId(id), ok) << id;
}

}  // namespace
}  // namespace Glasswing::Installer
