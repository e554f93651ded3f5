/*
 * Tests the application's window order, key and main window, activation, notifications and key
 * event delivery. The fixture gives each test its own application, on a queue with a hand-driven
 * clock that is bound to the test's thread. Posted events therefore wait until the test calls
 * RunDue, which lets a test change the windows between posting and delivery. The last tests check
 * the making of key events and that a loaded module shares the process's one application.
 */
#include "appkit/Application.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mainqueue/MainQueue.h"

namespace {

using AppKit::Application;
using AppKit::EventType;
using AppKit::KeyEvent;
using AppKit::Window;

// A window that keeps what it was sent.
class RecordingWindow : public Window {
 public:
  using Window::Window;
  // Overrides the delivery itself, so no event handler is needed to see what arrived.
  void SendEvent(const KeyEvent& event) override { got.push_back(event); }
  std::vector<KeyEvent> got;
};

// The dereference needs a value, which holds because "k" is valid UTF-8. The tests tell events
// apart by the key code alone.
KeyEvent Key(uint16_t code, EventType type = EventType::KeyDown) {
  return *AppKit::MakeKeyEvent(type, 0, 0, 0, 1.0, 0, "k", "k", false, code);
}

std::vector<uint16_t> Codes(const std::vector<KeyEvent>& events) {
  std::vector<uint16_t> codes;
  for (const KeyEvent& e : events) codes.push_back(e.keyCode);
  return codes;
}

// A private application on a private queue owned by the test's thread.
class ApplicationTest : public ::testing::Test {
 protected:
  // The three windows start hidden, and none of them is key or main.
  ApplicationTest() : queue_(std::make_shared<MainQueue::ManualClock>()), app_(queue_) {
    queue_.BindToCurrentThread();
    for (const char* title : {"Timeline", "Program", "Setup"}) {
      auto w = std::make_shared<RecordingWindow>(title, std::string("id.") + title);
      // The fixture keeps its own share of each window, so W(i) stays valid after the application
      // has removed it.
      windows_.push_back(w);
      app_.AddWindow(w);
    }
  }

  // Titles from front to back; hidden windows are listed too.
  std::vector<std::string> Order() const {
    std::vector<std::string> titles;
    for (const auto& w : app_.Windows()) titles.push_back(w->Title());
    return titles;
  }

  RecordingWindow& W(size_t i) { return *windows_[i]; }

  // Declared before app_, which is built on it and so must be destroyed first.
  MainQueue::Queue queue_;
  Application app_;
  std::vector<std::shared_ptr<RecordingWindow>> windows_;
};

TEST_F(ApplicationTest, OrderingKeyAndMainFollowWhatWasDoneToTheWindows) {
  // Windows that were only added stand in the order of adding.
  EXPECT_EQ(Order(), (std::vector<std::string>{"Timeline", "Program", "Setup"}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(W(i).IsVisible());
    // 0 means never shown: a window gets its number when it is first ordered in.
    EXPECT_EQ(W(i).WindowNumber(), 0);
  }
  EXPECT_EQ(app_.KeyWindow(), nullptr);

  // A hidden window cannot become key.
  app_.MakeKey(&W(0));
  EXPECT_EQ(app_.KeyWindow(), nullptr);

  app_.OrderFront(&W(0));
  app_.MakeKeyAndOrderFront(&W(2));
  // Timeline came to the front first and Setup then went before it; Program was not touched and
  // stays last.
  EXPECT_EQ(Order(), (std::vector<std::string>{"Setup", "Timeline", "Program"}));
  EXPECT_EQ(app_.KeyWindow().get(), &W(2));
  EXPECT_EQ(app_.MainWindow().get(), &W(2));
  EXPECT_GT(W(0).WindowNumber(), 0);
  EXPECT_GT(W(2).WindowNumber(), 0);
  EXPECT_NE(W(0).WindowNumber(), W(2).WindowNumber());
  EXPECT_EQ(W(1).WindowNumber(), 0);

  // Key moves without reordering; the main window stays.
  app_.MakeKey(&W(0));
  EXPECT_EQ(app_.KeyWindow().get(), &W(0));
  EXPECT_EQ(app_.MainWindow().get(), &W(2));
  EXPECT_EQ(Order(), (std::vector<std::string>{"Setup", "Timeline", "Program"}));

  // Miniaturising the key window takes key away; bringing it back shows it in front, same number.
  const int64_t number = W(0).WindowNumber();
  app_.Miniaturize(&W(0));
  EXPECT_TRUE(W(0).IsMiniaturized());
  EXPECT_EQ(app_.KeyWindow(), nullptr);
  // A miniaturised window is refused as key, just as a hidden one is.
  app_.MakeKey(&W(0));
  EXPECT_EQ(app_.KeyWindow(), nullptr);
  app_.Deminiaturize(&W(0));
  EXPECT_FALSE(W(0).IsMiniaturized());
  EXPECT_EQ(W(0).WindowNumber(), number);
  EXPECT_EQ(Order().front(), "Timeline");

  // Hiding or removing the main window clears it.
  app_.OrderOut(&W(2));
  EXPECT_FALSE(W(2).IsVisible());
  EXPECT_EQ(app_.MainWindow(), nullptr);
  // Program becomes key and main and comes to the front. Removing it leaves Timeline and Setup;
  // Setup was ordered out above but is still the application's.
  app_.MakeKeyAndOrderFront(&W(1));
  app_.RemoveWindow(&W(1));
  EXPECT_EQ(app_.KeyWindow(), nullptr);
  EXPECT_EQ(Order(), (std::vector<std::string>{"Timeline", "Setup"}));

  // A window that is not the application's is left alone.
  Window stranger("Stranger");
  // The stranger was never passed to AddWindow, so the call must neither show it nor make it key.
  app_.MakeKeyAndOrderFront(&stranger);
  EXPECT_EQ(app_.KeyWindow(), nullptr);
  EXPECT_FALSE(stranger.IsVisible());
}

TEST_F(ApplicationTest, ActivationPostsItsNotificationsAroundTheChange) {
  std::vector<std::string> seen;
  for (const char* name :
       {AppKit::kWillBecomeActiveNotification, AppKit::kDidBecomeActiveNotification,
        AppKit::kWillResignActiveNotification, AppKit::kDidResignActiveNotification}) {
    app_.AddObserver(name, [&](const std::string& n, const void* sender) {
      EXPECT_EQ(sender, &app_);
      // Notes the state at the moment of the call: a "will" notification must still see the old
      // state and a "did" notification the new one.
      seen.push_back(n + (app_.IsActive() ? " active" : " inactive"));
    });
  }
  EXPECT_FALSE(app_.IsActive());
  app_.Activate(true);
  app_.Activate(true);  // already active: nothing
  app_.Deactivate();
  app_.Deactivate();
  // Four entries from four calls: the second Activate and the second Deactivate changed nothing
  // and so posted nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "NSApplicationWillBecomeActiveNotification inactive",
                      "NSApplicationDidBecomeActiveNotification active",
                      "NSApplicationWillResignActiveNotification active",
                      "NSApplicationDidResignActiveNotification inactive",
                  }));
}

TEST_F(ApplicationTest, NotificationsReachTheObserversOfTheirNameUntilRemoved) {
  std::vector<std::string> seen;
  const int a = app_.AddObserver("ping", [&](const std::string&, const void* s) {
    // The sender is an untyped pointer passed through as it is. These tests post string literals,
    // so the cast gets the text back.
    seen.push_back(std::string("a:") + static_cast<const char*>(s));
  });
  app_.AddObserver("ping", [&](const std::string&, const void* s) {
    seen.push_back(std::string("b:") + static_cast<const char*>(s));
  });
  app_.AddObserver("other", [&](const std::string&, const void*) { seen.push_back("other"); });
  app_.PostNotification("ping", "1");
  app_.RemoveObserver(a);
  app_.PostNotification("ping", "2");
  // Observers are called in the order they were added. The second "ping" finds only b, and "other"
  // is never posted.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:1", "b:2"}));
}

TEST_F(ApplicationTest, EventsAreDeliveredOnTheQueueInQueueOrder) {
  app_.MakeKeyAndOrderFront(&W(0));
  // Traced through: 1 and 2 queue up, 3 goes before them and 4 to the end, so the queue reads 3,
  // 1, 2, 4. Setup gets 4, because the receiver of an event without a window is looked up at
  // delivery.
  app_.PostEvent(windows_[1], Key(1), false);
  app_.PostEvent(windows_[1], Key(2), false);
  app_.PostEvent(windows_[1], Key(3), true);  // ahead of the two already queued
  app_.PostEvent(nullptr, Key(4), false);     // to the application: the key window
  EXPECT_EQ(app_.QueuedEvents(), 4u);
  EXPECT_TRUE(W(1).got.empty());  // nothing before the main queue runs

  // The key window changes before delivery: the application's event goes to the new one.
  app_.MakeKeyAndOrderFront(&W(2));
  // Each posted event put one task on the main queue, so four run.
  EXPECT_EQ(queue_.RunDue(), 4u);
  EXPECT_EQ(Codes(W(1).got), (std::vector<uint16_t>{3, 1, 2}));
  EXPECT_TRUE(W(0).got.empty());
  EXPECT_EQ(Codes(W(2).got), (std::vector<uint16_t>{4}));

  // With no key window an application event is dropped.
  app_.OrderOut(&W(2));
  app_.PostEvent(nullptr, Key(5), false);
  // The task still runs and takes the event off the queue; only the delivery is missing. The total
  // below therefore stays at 3 + 1 = 4.
  EXPECT_EQ(queue_.RunDue(), 1u);
  EXPECT_EQ(app_.QueuedEvents(), 0u);
  EXPECT_EQ(W(0).got.size() + W(1).got.size() + W(2).got.size(), 4u);
}

TEST_F(ApplicationTest, TheDefaultWindowHandsEventsToItsHandler) {
  auto plain = std::make_shared<Window>("Plain");
  app_.AddWindow(plain);
  std::vector<uint16_t> codes;
  app_.PostEvent(plain, Key(7), false);
  // The event is used up here, not kept for a later handler: codes ends up holding 8 without 7.
  queue_.RunDue();  // no handler yet: the event is simply taken
  plain->SetEventHandler([&](const KeyEvent& e) { codes.push_back(e.keyCode); });
  app_.PostEvent(plain, Key(8), false);
  queue_.RunDue();
  EXPECT_EQ(codes, std::vector<uint16_t>{8});
}

TEST(ApplicationLifetime, ADeliveryAfterTheApplicationIsGoneDoesNothing) {
  MainQueue::Queue queue(std::make_shared<MainQueue::ManualClock>());
  queue.BindToCurrentThread();
  auto window = std::make_shared<RecordingWindow>("W");
  {
    // The application dies before the queue and leaves its delivery task behind. That task is
    // still run and counted, but must not reach into the dead application, nor send to the window,
    // which is still alive.
    Application app(queue);
    app.AddWindow(window);
    app.PostEvent(window, Key(1), false);
  }
  EXPECT_EQ(queue.RunDue(), 1u);
  EXPECT_TRUE(window->got.empty());
}

TEST(KeyEventFactory, KeepsEveryFieldAndRefusesBadUtf8) {
  // Fields of the same type get different values (1.5 and 2.5, "O" and "o"), so a swapped pair
  // would show.
  const auto e =
      AppKit::MakeKeyEvent(EventType::KeyUp, 1.5, 2.5, 0xA20000, 42.25, 9, "O", "o", true, 31);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->type, EventType::KeyUp);
  EXPECT_EQ(e->keyCode, 31);
  EXPECT_EQ(e->modifierFlags, 0xA20000u);
  EXPECT_EQ(e->characters, "O");
  EXPECT_EQ(e->charactersIgnoringModifiers, "o");
  EXPECT_EQ(e->timestamp, 42.25);
  EXPECT_EQ(e->locationX, 1.5);
  EXPECT_EQ(e->locationY, 2.5);
  EXPECT_EQ(e->windowNumber, 9);
  EXPECT_TRUE(e->isRepeat);

  struct Case {
    std::string text;
    bool valid;
  };
  // The four-byte case F4 90 80 80 would decode to U+110000, one past the last code point; FF
  // occurs nowhere in UTF-8. Empty text is valid.
  const std::vector<Case> cases = {
      {"", true},
      {" ", true},
      {"\xEF\x9C\x83", true},  // U+F703
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},  // cut, overlong, surrogate
      {"\xF4\x90\x80\x80", false},
      {"\xFF", false},
  };
  // Each text is tried in one field while the other holds a plain "a", so a check missing from
  // either field would be noticed.
  for (const Case& c : cases) {
    EXPECT_EQ(
        AppKit::MakeKeyEvent(EventType::KeyDown, 0, 0, 0, 0, 0, c.text, "a", false, 0).has_value(),
        c.valid)
        << "characters of " << c.text.size() << " bytes";
    EXPECT_EQ(
        AppKit::MakeKeyEvent(EventType::KeyDown, 0, 0, 0, 0, 0, "a", c.text, false, 0).has_value(),
        c.valid);
  }
}

TEST(ApplicationProcess, EveryModuleReachesTheSameApplication) {
  // RTLD_NOW resolves the module's functions at once, so a missing one fails here with a message.
  // RTLD_LOCAL keeps its symbols from serving other modules.
  void* module = dlopen(GW_APPKIT_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Probe = void* (*)();
  auto probe = reinterpret_cast<Probe>(dlsym(module, "gw_probe_application"));
  ASSERT_NE(probe, nullptr);
  // Equal addresses prove one object: a module with a static instance of its own would report
  // another one.
  EXPECT_EQ(probe(), static_cast<void*>(&Application::Shared()));
  dlclose(module);
}

}  // namespace
