// The update prompt over the real update checker: what it offers for each status, both button
// roles, the status changing while it is shown, and an installer that is already running.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "runningapp/RunningApp.h"
#include "ui/tests/PixelProbe.h"
#include "ui/tests/WindowFixture.h"

namespace Glasswing {
namespace {

using AppKit::ContentWindow;
using Testing::Near;
using Testing::Rgb8;

AppKit::Rect R(const SetupWindow::Rect& r) { return {r.x, r.y, r.w, r.h}; }

class UpdatePromptTest : public Testing::WindowFixture {
 protected:
  GWUpdatePromptController* Show() {
    ShowUpdatePrompt();
    RunMain();
    return GWUpdatePromptController::Current();
  }
  // The launched update's prompt: "Update now" pressed once, then the phone asks again.
  GWUpdatePromptController& ShowLaunched() {
    MakeReady();
    EXPECT_TRUE(updates_->UpdateNow());
    EXPECT_EQ(WaitInstallerStarted(), "--update\n");
    GWUpdatePromptController* prompt = Show();
    EXPECT_NE(prompt, nullptr);
    return *prompt;
  }
  // The prepared installer no longer matches its signature.
  void TamperWithInstaller() {
    std::ofstream(updatesDir_ / UpdateLauncher::kInstallerBundle / "Contents" / "MacOS" / "Setup",
                  std::ios::app)
        << "# changed\n";
  }
  static bool PromptWindowExists() {
    for (const auto& w : AppKit::Application::Shared().Windows()) {
      if (w->Identifier() == GWUpdatePromptController::kIdentifier) return true;
    }
    return false;
  }
  // The button's title, shown exactly at the rectangle.
  static ::testing::AssertionResult ButtonAt(GWFlatButton& b, const std::string& title,
                                             const SetupWindow::Rect& rect) {
    if (b.Hidden()) return ::testing::AssertionFailure() << title << " hidden";
    if (b.Title() != title) return ::testing::AssertionFailure() << "title " << b.Title();
    if (!(b.Frame() == R(rect))) return ::testing::AssertionFailure() << title << " misplaced";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(UpdatePromptTest, NothingReadyShowsNothingAndLeavesNoPrompt) {
  for (const bool available : {false, true}) {
    if (available) MakeAvailable();  // known, not downloaded: nothing to install yet
    EXPECT_EQ(Show(), nullptr);
    EXPECT_FALSE(PromptWindowExists());
  }
  EXPECT_EQ(log_.Count("update panel: nothing to offer, not shown", "setup_dialog"), 2u);
}

TEST_F(UpdatePromptTest, OffersTheReadyUpdateOnceAndComesForwardAgain) {
  MakeReady();
  GWUpdatePromptController* prompt = Show();
  ASSERT_NE(prompt, nullptr);
  ContentWindow& panel = prompt->Panel();
  EXPECT_TRUE(panel.IsVisible());
  EXPECT_TRUE(panel.IsKey());
  EXPECT_EQ(panel.Level(), AppKit::WindowLevel::Floating);
  EXPECT_EQ(panel.ClassName(), "NSPanel");
  const SetupWindow::UpdatePromptView& v = prompt->Canvas().Content();
  const SetupWindow::UpdatePromptLayout& l = prompt->Canvas().Layout();
  EXPECT_EQ(panel.ContentSize(), (AppKit::Size{l.width, l.height}));
  EXPECT_FALSE(v.installerOpen);
  EXPECT_TRUE(ButtonAt(prompt->PrimaryButton(), "Update now", l.primary));
  EXPECT_TRUE(ButtonAt(prompt->SecondaryButton(), "Later", l.secondary));

  const AppKit::Image image = panel.Render();
  const AppKit::Rect icon = R(l.icon);
  EXPECT_PRED3(Near,
               image.Pixel(static_cast<int>(icon.x + 8), static_cast<int>(icon.y + icon.h / 2)),
               Rgb8(124, 77, 255), 2);
  // The arrow's shaft, white, down the icon's middle.
  EXPECT_PRED3(Near,
               image.Pixel(static_cast<int>(icon.Center().x), static_cast<int>(icon.Center().y)),
               Rgb8(255, 255, 255), 8);
  for (const auto& [text, rect] :
       {std::pair{v.title, l.title}, std::pair{v.detail, l.detail}, std::pair{v.note, l.note}}) {
    bool found = false;
    for (const AppKit::TextRun& run : panel.TextRuns()) {
      found |= run.text == text && run.rect.x >= rect.x && run.rect.MaxX() <= rect.x + rect.w &&
               run.rect.y >= rect.y && run.rect.MaxY() <= rect.y + rect.h + 4;
    }
    EXPECT_TRUE(found) << text;
  }
  EXPECT_NE(v.title.find("0.4.0"), std::string::npos);

  // A second request while it is up: the same panel, not rebuilt, in front again.
  GWSetupWindowController& setup = Open();
  ASSERT_TRUE(setup.Window().IsKey());
  EXPECT_EQ(Show(), prompt);
  EXPECT_TRUE(panel.IsKey());
  EXPECT_EQ(log_.Count("update panel: 0.4.0/ready", "setup_dialog"), 1u);
  Tick(3);
  EXPECT_EQ(log_.Count("update panel: 0.4.0/ready", "setup_dialog"), 1u);
}

TEST_F(UpdatePromptTest, LaterByClickOrEscapeClosesAndRemembersNothing) {
  MakeReady();
  for (const bool escape : {false, true}) {
    GWUpdatePromptController* prompt = Show();
    ASSERT_NE(prompt, nullptr);
    if (escape) {
      prompt->Panel().SendKey(AppKit::KeyPress("\x1b"));
    } else {
      Click(prompt->SecondaryButton());
    }
    EXPECT_EQ(GWUpdatePromptController::Current(), nullptr);
    RunMain();
    EXPECT_FALSE(PromptWindowExists());
  }
  EXPECT_EQ(log_.Count("update panel: later", "setup_dialog"), 2u);
  EXPECT_EQ(log_.Count("update panel: 0.4.0/ready", "setup_dialog"), 2u);  // shown again each time
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(UpdatePromptTest, UpdateNowStartsTheInstallerThenOffersToShowIt) {
  MakeReady();
  GWUpdatePromptController* prompt = Show();
  ASSERT_NE(prompt, nullptr);
  prompt->Panel().SendKey(AppKit::KeyPress("\r"));
  EXPECT_EQ(WaitInstallerStarted(), "--update\n");
  EXPECT_TRUE(log_.Contains("update panel: update now", "setup_dialog"));
  EXPECT_EQ(GWUpdatePromptController::Current(), nullptr);
  EXPECT_EQ(GWSetupWindowController::Current(), nullptr);  // it started: no setup window
  RunMain();

  // The phone asks again while the installer is open.
  prompt = Show();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->Shown(), "0.4.0/open");
  EXPECT_TRUE(prompt->Canvas().Content().installerOpen);
  const SetupWindow::UpdatePromptLayout& l = prompt->Canvas().Layout();
  EXPECT_TRUE(ButtonAt(prompt->PrimaryButton(), "Show installer", l.primary));
  EXPECT_TRUE(ButtonAt(prompt->SecondaryButton(), "Close", l.secondary));
  Click(prompt->SecondaryButton());
  EXPECT_TRUE(log_.Contains("update panel: close", "setup_dialog"));
  EXPECT_EQ(GWUpdatePromptController::Current(), nullptr);
}

TEST_F(UpdatePromptTest, ShowInstallerBringsTheRunningOneForwardAndStays) {
  GWUpdatePromptController& prompt = ShowLaunched();
  std::atomic<int> activations{0};
  auto installer = RunningApp::Register(launcher_.installerBundleId, [&] { ++activations; });
  ASSERT_NE(installer, nullptr);
  Click(prompt.PrimaryButton());
  EXPECT_EQ(activations.load(), 1);
  EXPECT_TRUE(log_.Contains("update panel: show installer", "setup_dialog"));
  EXPECT_EQ(GWUpdatePromptController::Current(), &prompt);
  EXPECT_TRUE(prompt.Panel().IsVisible());
  EXPECT_EQ(log_.Count("update panel: 0.4.0/open", "setup_dialog"), 1u);

  // The installer has gone: the panel rebuilds itself at once (and, within the launch's grace,
  // still offers to show it).
  installer.reset();
  Click(prompt.PrimaryButton());
  EXPECT_EQ(activations.load(), 1);
  EXPECT_EQ(log_.Count("update panel: 0.4.0/open", "setup_dialog"), 2u);
  EXPECT_TRUE(prompt.Panel().IsVisible());
}

TEST_F(UpdatePromptTest, FollowsTheStatusWhileShown) {
  GWUpdatePromptController& prompt = ShowLaunched();
  ASSERT_EQ(prompt.Shown(), "0.4.0/open");
  // The launch expires with no installer running: on the next tick the panel offers the update
  // again.
  updateClock_.Advance(UpdateCheck::kLaunchGrace + std::chrono::seconds(1));
  Tick();
  EXPECT_EQ(prompt.Shown(), "0.4.0/ready");
  EXPECT_EQ(prompt.PrimaryButton().Title(), "Update now");
  EXPECT_EQ(prompt.SecondaryButton().Title(), "Later");

  // The update stops being ready (its installer fails its check when the setup window starts it):
  // the panel closes itself on its next tick.
  TamperWithInstaller();
  GWSetupWindowController& setup = Open();
  ASSERT_EQ(setup.UpdateButton().Title(), "Update now");
  Click(setup.UpdateButton());
  EXPECT_FALSE(updates_->GetStatus().ready);
  ASSERT_EQ(GWUpdatePromptController::Current(), &prompt);
  Tick();
  EXPECT_EQ(GWUpdatePromptController::Current(), nullptr);
  RunMain();
  EXPECT_FALSE(PromptWindowExists());
}

TEST_F(UpdatePromptTest, AFailedStartLeadsToTheSetupWindow) {
  MakeReady();
  TamperWithInstaller();
  GWUpdatePromptController* prompt = Show();
  ASSERT_NE(prompt, nullptr);
  Click(prompt->PrimaryButton());
  EXPECT_EQ(GWUpdatePromptController::Current(), nullptr);
  GWSetupWindowController* setup = GWSetupWindowController::Current();
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(setup->Window().IsVisible());
  EXPECT_FALSE(setup->CurrentView().showUpdate && setup->CurrentView().updateAction == 2);
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(UpdatePromptTest, RequestsFromAnotherThreadNeverWaitForTheMainThread) {
  MakeReady();
  std::thread([] { ShowUpdatePrompt(); }).join();
  EXPECT_EQ(GWUpdatePromptController::Current(), nullptr);
  RunMain();
  ASSERT_NE(GWUpdatePromptController::Current(), nullptr);
  EXPECT_TRUE(GWUpdatePromptController::Current()->Panel().IsVisible());
}

TEST_F(UpdatePromptTest, PreviewBuildsThePanelButKeepsItBehind) {
  static SetupWindow::Preview preview;
  preview.adjust = [](SetupWindow::Inputs& in) { in.update = {"9.9.9", true, false}; };
  SetupWindow::SetPreview(&preview);
  GWUpdatePromptController* prompt = Show();  // nothing is ready, but the preview says so
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->Shown(), "9.9.9/ready");
  EXPECT_FALSE(prompt->Panel().IsVisible());
  EXPECT_GT(prompt->Canvas().Layout().height, 0);
}

}  // namespace
}  // namespace Glasswing
