/*
 * Tests the snapshot output, which keeps a text and a PNG file for each shown window, and the
 * repeating timer. Writing happens on the main queue and the timers fire from a queue with a
 * hand-driven clock, so each step here is an action, then RunDue, then a check.
 */
#include "appkit/Outputs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "appkit/Button.h"
#include "appkit/ContentWindow.h"
#include "appkit/Timer.h"
#include "mainqueue/MainQueue.h"

namespace AppKit {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/gw-appkit-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    // The overload with an error code does not throw for a failed removal, which would end the
    // program in a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OutputsTest, SnapshotFolderFollowsShownWindows) {
  // The windows and the output use the process's main queue, so the test binds that one instead of
  // making its own.
  MainQueue::Queue& queue = MainQueue::Main();
  queue.BindToCurrentThread();
  TempFolder folder;
  SnapshotOutput output(folder.Path());
  // The server keeps a bare pointer, so the output must be removed again before it goes out of
  // scope.
  WindowServer::Shared().AddObserver(&output);
  {
    auto window = ContentWindow::Create({200, 80}, kTitled);
    window->SetTitle("Tidescope");
    auto button = std::make_shared<Button>(Rect{10, 10, 80, 30});
    button->SetTitle("Cancel");
    window->ContentView()->AddSubview(button);
    const fs::path text = folder.Path() / "Tidescope.txt";
    const fs::path png = folder.Path() / "Tidescope.png";

    window->OrderFront();
    EXPECT_FALSE(fs::exists(text));  // written from the main queue
    queue.RunDue();
    ASSERT_TRUE(fs::exists(text));
    EXPECT_EQ(Read(text), "window: Tidescope\nbutton: Cancel\n");
    // A PNG file starts with the byte 0x89, followed by these three letters.
    EXPECT_EQ(Read(png).substr(1, 3), "PNG");

    // A change is written again after the main loop ran.
    button->SetTitle("Close");
    queue.RunDue();
    EXPECT_EQ(Read(text), "window: Tidescope\nbutton: Close\n");
    // No temporary sibling is left behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
      EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
      ++files;
    }
    // The text and the picture, each rewritten in place under its old name.
    EXPECT_EQ(files, 2);

    // Hiding removes both files at once, without a run of the queue, whereas writing waits for it.
    window->OrderOut();
    EXPECT_FALSE(fs::exists(text));
    EXPECT_FALSE(fs::exists(png));
    window->OrderFront();
    queue.RunDue();
    ASSERT_TRUE(fs::exists(text));
    window->Dispose();
  }
  // Destroyed: gone too.
  EXPECT_FALSE(fs::exists(folder.Path() / "Tidescope.txt"));
  WindowServer::Shared().RemoveObserver(&output);
}

TEST(OutputsTest, TimerFiresOnAbsoluteDeadlinesOfTheQueuesClock) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<MainQueue::ManualClock>();
  MainQueue::Queue queue(clock);
  queue.BindToCurrentThread();
  std::vector<MainQueue::Duration> fired;
  std::unique_ptr<Timer> timer = Timer::ScheduleRepeating(
      500ms, [&] { fired.push_back(clock->Now()); }, queue);

  queue.RunDue();
  EXPECT_TRUE(fired.empty());
  clock->Advance(499ms);
  queue.RunDue();
  EXPECT_TRUE(fired.empty());
  clock->Advance(1ms);
  queue.RunDue();
  // Late by 120 ms: the next deadline stays at 1000 ms, not 500 ms after the late firing.
  clock->Advance(620ms);
  queue.RunDue();
  clock->Advance(380ms);
  queue.RunDue();
  // A stall over several periods fires once, then keeps to the grid.
  clock->Advance(1700ms);
  queue.RunDue();
  clock->Advance(300ms);
  queue.RunDue();
  // The clock reads 500, 1120, 1500, 3200 and 3500 ms at the firing runs. At 3200 the deadlines
  // 2000, 2500 and 3000 have all passed but fire once together, and the next is 3500.
  const std::vector<MainQueue::Duration> expected = {500ms, 1120ms, 1500ms, 3200ms, 3500ms};
  EXPECT_EQ(fired, expected);

  timer->Invalidate();
  // Ten seconds hold twenty periods, so a timer still alive would fire again.
  clock->Advance(10s);
  queue.RunDue();
  EXPECT_EQ(fired.size(), expected.size());
}

TEST(OutputsTest, TimerCallbackMayDestroyItsTimer) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<MainQueue::ManualClock>();
  MainQueue::Queue queue(clock);
  queue.BindToCurrentThread();
  int fired = 0;
  std::unique_ptr<Timer> timer;
  timer = Timer::ScheduleRepeating(
      10ms,
      [&] {
        ++fired;
        // Destroys the timer while its own callback is running. The variables captured by
        // reference belong to the test and outlive it.
        timer.reset();
      },
      queue);
  for (int i = 0; i < 5; ++i) {
    clock->Advance(10ms);
    queue.RunDue();
  }
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer, nullptr);
  // No next firing was left on the queue.
  EXPECT_EQ(queue.Pending(), 0u);
}

}  // namespace
}  // namespace AppKit
