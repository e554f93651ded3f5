#include "ui/PairingDialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "appkit/ContentWindow.h"
#include "appkit/WindowServer.h"
#include "mainqueue/MainQueue.h"
#include "ui/PairingWindow.h"
#include "ui/PanelModels.h"
#include "ui/tests/PixelProbe.h"

namespace Glasswing {
namespace {

using AppKit::ContentWindow;
using Testing::Near;
using Testing::Rgb8;

// The test's thread is the main thread: it owns the process's main queue and runs it when the
// test says so. The dialog is driven from other threads, as the handshake's reader does.
class PairingDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { MainQueue::Main().BindToCurrentThread(); }
  void TearDown() override {
    RunMain();
    SetupWindow::SetPreview(nullptr);
    for (const auto& w : AppKit::Application::Shared().Windows()) {
      AppKit::Application::Shared().RemoveWindow(w.get());
    }
  }

  static void RunMain() {
    while (MainQueue::Main().RunDue() > 0) {
    }
  }

  // Runs fn on a thread of its own (a reader thread) and waits for it.
  static void OnReader(const std::function<void()>& fn) { std::thread(fn).join(); }

  // The pairing panel, if the application has one.
  static std::shared_ptr<ContentWindow> Panel() {
    for (const auto& w : AppKit::Application::Shared().Windows()) {
      if (w->ClassName() == "NSPanel" && w->Title() == "Tidescope") {
        return std::dynamic_pointer_cast<ContentWindow>(w);
      }
    }
    return nullptr;
  }
  static bool PanelShown() {
    auto panel = Panel();
    return panel && panel->IsVisible();
  }
  static const SetupWindow::PairingLayout& LayoutOf(const ContentWindow& panel) {
    return dynamic_cast<GWPairingCanvas&>(*panel.ContentView()).Layout();
  }
  static std::vector<std::string> Digits(ContentWindow& panel) {
    panel.Render();
    std::vector<std::string> digits;
    for (const AppKit::TextRun& run : panel.TextRuns()) {
      if (run.text.size() == 1) digits.push_back(run.text);
    }
    return digits;
  }
};

// Counts cancels and whether each came on the main thread.
struct CancelProbe {
  std::atomic<int> calls{0};
  std::atomic<bool> offMain{false};
  std::function<void()> Callback() {
    return [this] {
      calls.fetch_add(1);
      if (!MainQueue::Main().IsMainThread()) offMain.store(true);
    };
  }
};

TEST_F(PairingDialogTest, ShowFromAReaderPutsTheCodeUpOnTheMainThread) {
  CancelProbe probe;
  PairingDialog dialog;
  OnReader([&] { dialog.Show("482913", "Ana's iPhone", probe.Callback()); });
  EXPECT_FALSE(PanelShown());  // nothing until the main thread runs its queue
  RunMain();
  ASSERT_TRUE(PanelShown());
  std::shared_ptr<ContentWindow> panel = Panel();
  EXPECT_TRUE(panel->IsKey());
  EXPECT_TRUE(AppKit::Application::Shared().IsActive());
  EXPECT_EQ(panel->Level(), AppKit::WindowLevel::Floating);
  EXPECT_TRUE(panel->FloatingPanel());
  EXPECT_FALSE(panel->HidesOnDeactivate());

  // What a person, or a screen reader, reads off it: the digits in the boxes' order.
  EXPECT_EQ(panel->ScreenReaderText(),
            "window: Tidescope\n"
            "Pair this iPhone\n"
            "“Ana's iPhone” wants to connect to this computer.\n"
            "4\n8\n2\n9\n1\n3\n"
            "Type this code on the iPhone. This window closes by itself once they're paired.\n"
            "button: Cancel\n");

  // Each digit centred in its box; the boxes where the model puts them.
  const SetupWindow::PairingLayout& layout = LayoutOf(*panel);
  ASSERT_EQ(layout.digits.size(), 6u);
  std::vector<AppKit::Rect> runs;
  for (const AppKit::TextRun& run : panel->TextRuns()) {
    if (run.text.size() == 1) runs.push_back(run.rect);
  }
  ASSERT_EQ(runs.size(), 6u);
  const float xs[] = {34, 86, 138, 198, 250, 302};
  for (size_t i = 0; i < 6; ++i) {
    const SetupWindow::Rect& box = layout.digits[i];
    EXPECT_EQ(box.x, xs[i]);
    EXPECT_NEAR(runs[i].Center().x, box.x + box.w / 2, 1.5) << i;
    EXPECT_NEAR(runs[i].Center().y, box.y + box.h / 2, 1.5) << i;
  }
  EXPECT_EQ(panel->ContentSize().width, 380);
  EXPECT_EQ(panel->ContentSize().height, layout.height);

  // The colours: background, box fill and border, white digits, the button.
  const AppKit::Image image = panel->Render();
  const SetupWindow::Rect& box = layout.digits[0];
  EXPECT_TRUE(Near(image.Pixel(5, 5), Rgb8(28, 28, 30)));
  EXPECT_TRUE(Near(image.Pixel(static_cast<int>(box.x) + 4, static_cast<int>(box.y) + 30),
                   Rgb8(44, 44, 46)));
  EXPECT_TRUE(Near(image.Pixel(static_cast<int>(box.x), static_cast<int>(box.y) + 30),
                   Rgb8(58, 58, 60), 20));
  EXPECT_TRUE(Near(Testing::InkColor(image, runs[0], Rgb8(44, 44, 46)), Rgb8(245, 245, 247), 8));
  const AppKit::Rect cancel = panel->AccessibleElements().at(0).frame;
  EXPECT_EQ(cancel, (AppKit::Rect{142, layout.cancel.y, 96, 28}));
  EXPECT_TRUE(Near(image.Pixel(146, static_cast<int>(cancel.Center().y)), Rgb8(58, 58, 60)));
  EXPECT_EQ(probe.calls.load(), 0);
}

TEST_F(PairingDialogTest, CancelEscapeAndCloseBoxEachCancelOnceOnTheMainThread) {
  enum class How { Button, Escape, CloseBox, Accessibility };
  for (How how : {How::Button, How::Escape, How::CloseBox, How::Accessibility}) {
    SCOPED_TRACE(static_cast<int>(how));
    CancelProbe probe;
    PairingDialog dialog;
    OnReader([&] { dialog.Show("123456", "Ben", probe.Callback()); });
    RunMain();
    std::shared_ptr<ContentWindow> panel = Panel();
    ASSERT_TRUE(panel && panel->IsVisible());
    switch (how) {
      case How::Button: {
        const AppKit::Rect cancel = panel->AccessibleElements().at(0).frame;
        panel->Click(cancel.Center());
        break;
      }
      case How::Escape:
        panel->SendKey(AppKit::KeyPress(AppKit::kEscapeCharacter));
        break;
      case How::CloseBox:
        panel->PerformClose();
        break;
      case How::Accessibility:
        EXPECT_TRUE(panel->AccessibilityPress("Cancel"));
        break;
    }
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_FALSE(probe.offMain.load());
    EXPECT_FALSE(panel->IsVisible());
    // Whatever else happens to the panel now calls nothing.
    panel->OrderFront();
    panel->PerformClose();
    panel->SendKey(AppKit::KeyPress(AppKit::kEscapeCharacter));
    OnReader([&] { dialog.Close(); });
    RunMain();
    EXPECT_EQ(probe.calls.load(), 1);
  }
}

TEST_F(PairingDialogTest, CloseAndDeletionHideThePanelWithoutCancelling) {
  CancelProbe probe;
  auto dialog = std::make_unique<PairingDialog>();
  OnReader([&] { dialog->Show("555111", "Cy", probe.Callback()); });
  RunMain();
  ASSERT_TRUE(PanelShown());
  // Deleted on the reader thread: the panel goes once the main thread has run.
  OnReader([&] { dialog.reset(); });
  EXPECT_TRUE(PanelShown());
  RunMain();
  EXPECT_EQ(Panel(), nullptr);  // hidden and out of the application
  EXPECT_EQ(probe.calls.load(), 0);

  // Closed before the main thread ever ran the Show: nothing comes up at all.
  PairingDialog quick;
  OnReader([&] {
    quick.Show("777000", "Dee", probe.Callback());
    quick.Close();
  });
  RunMain();
  EXPECT_EQ(Panel(), nullptr);
  EXPECT_EQ(probe.calls.load(), 0);

  // Close without a Show does nothing.
  PairingDialog idle;
  idle.Close();
  RunMain();
  EXPECT_EQ(Panel(), nullptr);
}

TEST_F(PairingDialogTest, SecondShowReplacesCodeNameAndCancel) {
  CancelProbe first;
  CancelProbe second;
  PairingDialog dialog;
  OnReader([&] { dialog.Show("111111", "Old", first.Callback()); });
  RunMain();
  std::shared_ptr<ContentWindow> panel = Panel();
  ASSERT_TRUE(panel);
  panel->SetOrigin({0, 0});  // the user moved it
  OnReader([&] { dialog.Show("24680", "New", second.Callback()); });
  RunMain();
  EXPECT_EQ(Panel(), panel);  // the same panel
  EXPECT_EQ(Digits(*panel), (std::vector<std::string>{"2", "4", "6", "8", "0"}));
  EXPECT_NE(panel->ScreenReaderText().find("“New” wants"), std::string::npos);
  // Re-centred for its new size.
  const AppKit::Size screen = AppKit::WindowServer::Shared().ScreenSize();
  EXPECT_EQ(panel->Origin().x, std::floor((screen.width - panel->ContentSize().width) / 2));
  EXPECT_EQ(LayoutOf(*panel).digits.front().x, 64);  // five boxes, no middle gap
  panel->SendKey(AppKit::KeyPress(AppKit::kEscapeCharacter));
  EXPECT_EQ(first.calls.load(), 0);
  EXPECT_EQ(second.calls.load(), 1);
}

TEST_F(PairingDialogTest, WithoutOnCancelCancelOnlyHides) {
  PairingDialog dialog;
  OnReader([&] { dialog.Show("123456", "", nullptr); });
  RunMain();
  std::shared_ptr<ContentWindow> panel = Panel();
  ASSERT_TRUE(panel && panel->IsVisible());
  EXPECT_NE(panel->ScreenReaderText().find("An iPhone wants to connect to this computer."),
            std::string::npos);
  panel->SendKey(AppKit::KeyPress(AppKit::kEscapeCharacter));
  EXPECT_FALSE(panel->IsVisible());
}

TEST_F(PairingDialogTest, PreviewFillsThePanelWithoutBringingItForward) {
  SetupWindow::Preview preview;
  SetupWindow::SetPreview(&preview);
  const int activations = AppKit::Application::Shared().IsActive() ? 1 : 0;
  PairingDialog dialog;
  OnReader([&] { dialog.Show("135790", "Eve", nullptr); });
  RunMain();
  std::shared_ptr<ContentWindow> panel = Panel();
  ASSERT_TRUE(panel);
  EXPECT_FALSE(panel->IsVisible());
  EXPECT_EQ(LayoutOf(*panel).digits.size(), 6u);
  EXPECT_EQ(Digits(*panel).size(), 6u);
  EXPECT_EQ(AppKit::Application::Shared().IsActive() ? 1 : 0, activations);
}

// A Close on the reader thread racing a Cancel on the main thread: once Close has returned,
// onCancel never runs, whichever wins.
TEST_F(PairingDialogTest, CancelNeverRunsAfterCloseReturned) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> closed{false};
    std::atomic<int> lateCancels{0};
    std::atomic<int> cancels{0};
    PairingDialog dialog;
    OnReader([&] {
      dialog.Show("123456", "Race", [&] {
        cancels.fetch_add(1);
        if (closed.load()) lateCancels.fetch_add(1);
      });
    });
    RunMain();
    std::shared_ptr<ContentWindow> panel = Panel();
    ASSERT_TRUE(panel);
    std::thread reader([&] {
      dialog.Close();
      closed.store(true);
    });
    panel->SendKey(AppKit::KeyPress(AppKit::kEscapeCharacter));
    reader.join();
    panel->PerformClose();  // after Close: nothing
    RunMain();
    EXPECT_EQ(lateCancels.load(), 0) << "round " << round;
    EXPECT_LE(cancels.load(), 1);
  }
}

// The main thread may itself wait for a reader thread (a networking restart joins every reader)
// while that reader shows its first dialog. Show must never wait for the main thread then.
TEST_F(PairingDialogTest, FirstShowNeverWaitsForABusyMainThread) {
  CancelProbe probe;
  PairingDialog dialog;
  std::promise<void> shown;
  std::future<void> done = shown.get_future();
  bool joined = false;
  MainQueue::Main().Post([&] {
    // On the main thread: start the reader and wait for it, as a restart's join does.
    std::thread reader([&] {
      dialog.Show("864200", "Fay", probe.Callback());
      dialog.Close();
      shown.set_value();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "Show waited for the main thread, which waits for the reader";
      std::_Exit(1);  // a deadlock cannot be unwound
    }
    reader.join();
    joined = true;
  });
  RunMain();
  EXPECT_TRUE(joined);
  EXPECT_EQ(Panel(), nullptr);  // shown and closed before the main thread came back
  EXPECT_EQ(probe.calls.load(), 0);
}

TEST_F(PairingDialogTest, InstalledFactoryMakesPairingDialogs) {
  IPairingDialog::Factory previous = PairingDialog::Install();
  std::unique_ptr<IPairingDialog> made = IPairingDialog::Create();
  EXPECT_NE(dynamic_cast<PairingDialog*>(made.get()), nullptr);
  IPairingDialog::SetFactory(std::move(previous));
}

}  // namespace
}  // namespace Glasswing
