// The key fallback in a private application on a private main queue with virtual time: which keys
// reach which window, when, and never the setup window.
#include "transmit/KeyFallback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "host/HostTransport.h"
#include "host/HostWindows.h"
#include "mainqueue/MainQueue.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using AppKit::EventType;
using AppKit::KeyEvent;

// A window that keeps the events it is sent.
class HostWindow : public AppKit::Window {
 public:
  using Window::Window;
  // Records the event and does not pass it on to the base window, so a test sees exactly what was
  // delivered, in order.
  void SendEvent(const KeyEvent& event) override { got.push_back(event); }
  std::vector<KeyEvent> got;
};

// One key as a window received it: down and up, the same code, flags and characters.
struct Key {
  uint16_t code;
  uint64_t flags;
  // The text with the modifiers applied; the field after it has the text without them, such as "I"
  // and "i" for a shifted letter.
  std::string characters;
  std::string ignoring;
  bool operator==(const Key& o) const {
    return code == o.code && flags == o.flags && characters == o.characters &&
           ignoring == o.ignoring;
  }
};

// Lets a failed comparison print its keys. The flags are written in hex, and the stream is set
// back to decimal afterwards so that later numbers are not affected.
std::ostream& operator<<(std::ostream& os, const Key& k) {
  return os << "{" << k.code << " 0x" << std::hex << k.flags << std::dec << " '" << k.characters
            << "' '" << k.ignoring << "'}";
}

// Pairs down and up into keys; a lone or mismatched event shows as code 0.
std::vector<Key> Keys(const std::vector<KeyEvent>& events) {
  std::vector<Key> keys;
  // Takes two events at a time. Testing i + 1 keeps the access in range for an empty or odd list.
  for (size_t i = 0; i + 1 < events.size(); i += 2) {
    const KeyEvent& d = events[i];
    const KeyEvent& u = events[i + 1];
    // A proper press has both events with the same code, flags and window, and a down event that
    // is not a repeat. Anything else becomes the zero key, which no expected list contains, so the
    // comparison fails visibly.
    const bool pair = d.type == EventType::KeyDown && u.type == EventType::KeyUp &&
                      d.keyCode == u.keyCode && d.modifierFlags == u.modifierFlags &&
                      d.windowNumber == u.windowNumber && !d.isRepeat;
    keys.push_back(
        pair ? Key{d.keyCode, d.modifierFlags, d.characters, d.charactersIgnoringModifiers}
             : Key{0, 0, "", ""});
  }
  // The last event of an odd list has no partner: three events give one key and one zero key.
  if (events.size() % 2) keys.push_back(Key{0, 0, "", ""});
  return keys;
}

// Sets up three windows, with the timeline key and main, in an application driven by a queue whose
// time stands still until a test advances it. KeyFallback puts its work on that queue, so nothing
// arrives until Run or Advance, and delays can be checked to the millisecond.
class KeyFallbackTest : public ::testing::Test {
 protected:
  KeyFallbackTest()
      : clock_(std::make_shared<MainQueue::ManualClock>()), queue_(clock_), app_(queue_) {
    // Makes the test's thread the queue's main thread, so the test can run the due work itself.
    queue_.BindToCurrentThread();
    timeline_ = Add("Timeline", "timeline");
    program_ = Add("Program", "program");
    // The identifier is KeyFallback's own constant, by which it knows the window that must not get
    // keys.
    setup_ = Add("Glasswing Setup", KeyFallback::kSetupWindowIdentifier);
    app_.OrderFront(program_.get());
    // Comes after the program window is shown, so the timeline ends up in front as well as key and
    // main.
    app_.MakeKeyAndOrderFront(timeline_.get());
    app_.Activate(true);
  }

  std::shared_ptr<HostWindow> Add(const char* title, const char* id) {
    auto w = std::make_shared<HostWindow>(title, id);
    app_.AddWindow(w);
    return w;
  }

  KeyFallback Fallback(HostInfo::HostApp host) { return KeyFallback(app_, queue_, host); }

  // Runs the queue until nothing more is due now.
  void Run() {
    // Work that has just run may have queued more that is due at once, so one pass is not enough;
    // the loop ends when a pass runs nothing.
    while (queue_.RunDue() > 0) {
    }
  }
  // Moves the time first and then runs what has become due. Stopping 1 ms before a deadline and
  // then adding the last one proves the exact delay.
  void Advance(std::chrono::milliseconds by) {
    clock_->Advance(by);
    Run();
  }
  size_t Received() const {
    return timeline_->got.size() + program_->got.size() + setup_->got.size();
  }

  std::shared_ptr<MainQueue::ManualClock> clock_;
  MainQueue::Queue queue_;
  AppKit::Application app_;
  std::shared_ptr<HostWindow> timeline_, program_, setup_;
};

// Every operation, in both key maps, as the key window receives it.
TEST_F(KeyFallbackTest, EveryOperationPostsTheHostsShortcut) {
  using Op = std::function<void(KeyFallback&)>;
  // These keys carry characters although they print nothing, three UTF-8 bytes each, and the same
  // with and without modifiers.
  const std::string right = "\xEF\x9C\x83", left = "\xEF\x9C\x82", pageDown = "\xEF\x9C\xAD",
                    pageUp = "\xEF\x9C\xAC", home = "\xEF\x9C\xA9", end = "\xEF\x9C\xAB";
  struct Case {
    const char* name;
    Op op;
    std::vector<Key> premiere;
    std::vector<Key> afterEffects;
  };
  const Key aeDown{121, 0x800000, pageDown, pageDown};
  const Key aeUp{116, 0x800000, pageUp, pageUp};
  // A step of five is one press in the Premiere map, the single step with 0x20000 added to its
  // flags, but five separate presses in After Effects. An empty list means that nothing may be
  // posted, as for the shuttle keys in After Effects.
  const std::vector<Case> cases = {
      {"play/pause",
       [](KeyFallback& k) { k.PostPlayPause(); },
       {{49, 0, " ", " "}},
       {{49, 0, " ", " "}}},
      {"step forward",
       [](KeyFallback& k) { k.PostStepForward(); },
       {{124, 0xA00000, right, right}},
       {aeDown}},
      {"step back",
       [](KeyFallback& k) { k.PostStepBack(); },
       {{123, 0xA00000, left, left}},
       {aeUp}},
      {"forward five",
       [](KeyFallback& k) { k.PostStepForwardBig(); },
       {{124, 0xA20000, right, right}},
       std::vector<Key>(5, aeDown)},
      {"back five",
       [](KeyFallback& k) { k.PostStepBackBig(); },
       {{123, 0xA20000, left, left}},
       std::vector<Key>(5, aeUp)},
      {"go to start",
       [](KeyFallback& k) { k.PostGotoStart(); },
       {{34, 0x20000, "I", "i"}},
       {{115, 0x820000, home, home}}},
      {"go to end",
       [](KeyFallback& k) { k.PostGotoEnd(); },
       {{31, 0x20000, "O", "o"}},
       {{119, 0x820000, end, end}}},
      {"shuttle left", [](KeyFallback& k) { k.PostShuttleLeft(); }, {{38, 0, "j", "j"}}, {}},
      {"shuttle stop", [](KeyFallback& k) { k.PostShuttleStop(); }, {{40, 0, "k", "k"}}, {}},
      {"shuttle right", [](KeyFallback& k) { k.PostShuttleRight(); }, {{37, 0, "l", "l"}}, {}},
  };
  for (const Case& c : cases) {
    // Media Encoder and an unknown host are expected to use the Premiere keys; only After Effects
    // has its own map.
    for (HostInfo::HostApp host : {HostInfo::Premiere, HostInfo::MediaEncoder,
                                   HostInfo::UnknownHost, HostInfo::AfterEffects}) {
      // The windows are shared by all the combinations, so the events of the previous one must go
      // first.
      timeline_->got.clear();
      KeyFallback fallback = Fallback(host);
      c.op(fallback);
      EXPECT_TRUE(timeline_->got.empty()) << "nothing before the main queue runs";
      Run();
      const auto& expected = host == HostInfo::AfterEffects ? c.afterEffects : c.premiere;
      EXPECT_EQ(Keys(timeline_->got), expected) << c.name << " host " << host;
      for (const KeyEvent& e : timeline_->got) {
        // The event must name the window it was delivered to.
        EXPECT_EQ(e.windowNumber, timeline_->WindowNumber()) << c.name;
        EXPECT_GT(e.timestamp, 0.0);
      }
      EXPECT_TRUE(program_->got.empty() && setup_->got.empty()) << c.name;
    }
  }
}

// Which window takes the key, the setup window never.
TEST_F(KeyFallbackTest, TheKeyGoesToTheHostsWindowAndNeverIntoTheSetupWindow) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    HostWindow* receiver;  // null: nobody
    const char* log;
  };
  const std::vector<Case> cases = {
      {"the key window", [] {}, timeline_.get(), nullptr},
      {"setup key: the main window",
       [&] {
         // Leaves Program as the main window while the setup window takes only the key status, so
         // the main window is the next choice.
         app_.MakeKeyAndOrderFront(program_.get());
         app_.MakeKey(setup_.get());
       },
       program_.get(), "fallback via mainWindow: Program"},
      {"setup key and main: the first shown window",
       [&] {
         // Now the setup window is both key and main, so neither choice can be used. The windows
         // are searched in order, and the timeline, in front before this, is the first that
         // qualifies.
         app_.OrderFront(setup_.get());
         app_.MakeKeyAndOrderFront(setup_.get());
       },
       timeline_.get(), "scanning 3 windows for fallback"},
      {"a hidden or miniaturised window is passed over",
       [&] {
         app_.OrderOut(timeline_.get());
         app_.Miniaturize(program_.get());
         app_.MakeKeyAndOrderFront(setup_.get());
         app_.MakeKey(program_.get());  // refused: miniaturised
       },
       nullptr, "dropped: only the setup window could take it"},
      {"only the setup window open and key",
       [&] {
         // Nobody is left to take the key, so it is dropped and the log names it: 0x7c is 124, the
         // code for stepping forward in the table above.
         app_.OrderOut(timeline_.get());
         app_.OrderOut(program_.get());
         app_.MakeKeyAndOrderFront(setup_.get());
       },
       nullptr, "key 0x7c dropped: only the setup window could take it"},
      {"no window at all: to the application, which has no key window",
       [&] {
         // Unlike the dropped cases, the key is still posted here, but the application has no key
         // window to pass it to, so no window gets it.
         for (auto* w : {timeline_.get(), program_.get(), setup_.get()}) app_.OrderOut(w);
       },
       nullptr, "keyWin=(none)"},
  };
  for (const Case& c : cases) {
    // A fresh arrangement: all three shown, the timeline key and main.
    for (auto* w : {setup_.get(), program_.get(), timeline_.get()}) {
      // Undoes what the previous case did; the fourth one, for example, leaves Program
      // miniaturised.
      app_.Deminiaturize(w);
      w->got.clear();
    }
    app_.MakeKeyAndOrderFront(timeline_.get());
    c.arrange();
    OsLog::CaptureSink logs;
    KeyFallback fallback = Fallback(HostInfo::Premiere);
    fallback.PostStepForward();
    Run();
    EXPECT_TRUE(setup_->got.empty()) << c.name;
    for (HostWindow* w : {timeline_.get(), program_.get()}) {
      // A key is two events, down and up. The null receiver matches neither window, so both must
      // then be empty.
      EXPECT_EQ(w->got.size(), w == c.receiver ? 2u : 0u) << c.name << ": " << w->Title();
    }
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log, "kbd")) << c.name;
    }
  }
}

// Space goes out at once only when the application is active and a window is shown. Otherwise the
// host is first brought forward, and the key follows 80 ms later, when a window can take it.
TEST_F(KeyFallbackTest, PlayPauseBringsABackgroundHostForwardAndWaitsForIt) {
  struct Case {
    const char* name;
    bool active;
    bool onlyMiniaturised;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {
      {"in front, a window shown: at once", true, false, 0ms},
      {"in the background: activated, 80 ms later", false, false, 80ms},
      {"only miniaturised windows: brought back, 80 ms later", true, true, 80ms},
  };
  for (const Case& c : cases) {
    for (auto* w : {setup_.get(), program_.get(), timeline_.get()}) w->got.clear();
    if (c.active) {
      app_.Activate(true);
    } else {
      app_.Deactivate();
    }
    if (c.onlyMiniaturised) {
      // Hides the other two, so that the miniaturised timeline is the only window that can be
      // brought back.
      app_.OrderOut(setup_.get());
      app_.OrderOut(program_.get());
      app_.Miniaturize(timeline_.get());
    }
    OsLog::CaptureSink logs;
    KeyFallback fallback = Fallback(HostInfo::Premiere);
    fallback.PostPlayPause();
    Run();
    // The first Run has already brought the host forward, but the key must still be waiting:
    // nothing after 79 ms, the press at 80.
    if (c.delay > 0ms) {
      EXPECT_TRUE(timeline_->got.empty()) << c.name;
      Advance(c.delay - 1ms);
      EXPECT_TRUE(timeline_->got.empty()) << c.name;
      Advance(1ms);
    }
    EXPECT_EQ(Keys(timeline_->got), (std::vector<Key>{{49, 0, " ", " "}})) << c.name;
    EXPECT_TRUE(app_.IsActive()) << c.name;
    // Each log line must appear exactly when its step was needed, so an active host is not
    // activated again and a shown window is not brought back.
    EXPECT_EQ(logs.Contains("activated NSApp for Space", "kbd"), !c.active) << c.name;
    EXPECT_EQ(logs.Contains("deminiaturized+key 'Timeline' for Space", "kbd"), c.onlyMiniaturised)
        << c.name;
    if (c.onlyMiniaturised) {
      EXPECT_FALSE(timeline_->IsMiniaturized());
      EXPECT_EQ(app_.KeyWindow(), timeline_);
      app_.OrderFront(program_.get());
      app_.OrderFront(setup_.get());
      app_.MakeKeyAndOrderFront(timeline_.get());
    }
  }
}

// Follows the whole sequence in virtual time: the timeline becomes key at once, the step forward
// comes at 40 ms, the step back at 80 ms, and the key status returns to its former owner at 140
// ms. The two steps cancel out, so the playhead ends where it was.
TEST_F(KeyFallbackTest, TheNudgeStepsTheTimelineOnAndBackThenGivesKeyBack) {
  app_.MakeKeyAndOrderFront(setup_.get());  // the user was typing in the setup window
  // The timeline is the first eligible window in order (the setup window in front is skipped).
  KeyFallback fallback = Fallback(HostInfo::Premiere);
  OsLog::CaptureSink logs;
  fallback.NudgeForInitialFrame();
  Run();
  EXPECT_EQ(app_.KeyWindow(), timeline_);
  EXPECT_TRUE(logs.Contains("nudge: timeline=Timeline prevKey=Glasswing Setup", "kbd"));
  Advance(39ms);
  EXPECT_TRUE(timeline_->got.empty());
  Advance(1ms);
  ASSERT_EQ(Keys(timeline_->got).size(), 1u);
  EXPECT_EQ(timeline_->got[0].keyCode, KeyFallback::kKeyRight);
  Advance(39ms);
  EXPECT_EQ(Keys(timeline_->got).size(), 1u);
  Advance(1ms);
  ASSERT_EQ(Keys(timeline_->got).size(), 2u);
  // The events at 0 and 1 are the down and up of the first key, so the second key starts at 2.
  EXPECT_EQ(timeline_->got[2].keyCode, KeyFallback::kKeyLeft);
  EXPECT_EQ(app_.KeyWindow(), timeline_);
  Advance(60ms);
  EXPECT_EQ(app_.KeyWindow(), setup_);
  EXPECT_TRUE(logs.Contains("nudge: restored key to Glasswing Setup", "kbd"));
  EXPECT_TRUE(setup_->got.empty());
  // No task may be left over that could still change the key window later.
  EXPECT_EQ(queue_.Pending(), 0u);
}

TEST_F(KeyFallbackTest, WithoutAWindowTheNudgeStillStepsOnAndBack) {
  for (auto* w : {timeline_.get(), program_.get()}) app_.OrderOut(w);
  // Shown but not made key, which is why the log gives no previous key window even though one
  // window is open.
  app_.OrderFront(setup_.get());
  KeyFallback fallback = Fallback(HostInfo::AfterEffects);
  OsLog::CaptureSink logs;
  fallback.NudgeForInitialFrame();
  Run();
  EXPECT_TRUE(logs.Contains("nudge: timeline=(none) prevKey=(none)", "kbd"));
  // With no window to make key there is no wait before the first step. No window receives the
  // keys, so the log is the only evidence: 0x79 is 121, page down, and 0x74 is 116, page up.
  EXPECT_EQ(logs.Count("posted NSEvent keyCode=0x79", "kbd"), 1u);  // page down, at once
  Advance(29ms);
  EXPECT_EQ(logs.Count("posted NSEvent keyCode=0x74", "kbd"), 0u);
  Advance(1ms);
  EXPECT_EQ(logs.Count("posted NSEvent keyCode=0x74", "kbd"), 1u);  // page up, 30 ms later
  EXPECT_EQ(Received(), 0u);  // no window took them, the setup window least of all
}

TEST_F(KeyFallbackTest, AnyThreadMayAskOnlyTheMainQueuePosts) {
  KeyFallback fallback = Fallback(HostInfo::Premiere);
  std::thread reader([&] {
    fallback.PostGotoEnd();
    fallback.PostStepBackBig();
  });
  reader.join();
  // The other thread has finished, so both requests have been made, yet nothing has arrived:
  // asking only queues the work, and the windows are touched when this thread runs the queue.
  EXPECT_EQ(Received(), 0u);
  Run();
  EXPECT_EQ(Keys(timeline_->got).size(), 2u);
  // The requests are carried out in the order they were made, the go-to-end key first.
  EXPECT_EQ(timeline_->got[0].keyCode, KeyFallback::kKeyO);
}

// The keys the fallback posts, into the stand-in host's own windows: each moves the host's
// transport as the control plug-in's opcode does (After Effects has no shuttle keys).
TEST(KeyFallbackIntoTheHost, EachOperationMovesThePlaybackAsTheBridgeWould) {
  using Op = std::function<void(KeyFallback&)>;
  struct Case {
    const char* name;
    Op op;
    // The rate before the key: 1 starts playback first, 0 leaves it as Seek left it.
    int startRate;
    int64_t playhead;  // from 50, in 10, out 90
    int rate;
    // False for the shuttle keys, where After Effects must keep both the playhead and the rate as
    // they were.
    bool afterEffectsToo;
  };
  const std::vector<Case> cases = {
      {"play", [](KeyFallback& k) { k.PostPlayPause(); }, 0, 50, 1, true},
      {"pause", [](KeyFallback& k) { k.PostPlayPause(); }, 1, 50, 0, true},
      {"step forward", [](KeyFallback& k) { k.PostStepForward(); }, 0, 51, 0, true},
      {"step back", [](KeyFallback& k) { k.PostStepBack(); }, 0, 49, 0, true},
      {"forward five", [](KeyFallback& k) { k.PostStepForwardBig(); }, 0, 55, 0, true},
      {"back five", [](KeyFallback& k) { k.PostStepBackBig(); }, 0, 45, 0, true},
      {"start", [](KeyFallback& k) { k.PostGotoStart(); }, 0, 10, 0, true},
      {"end", [](KeyFallback& k) { k.PostGotoEnd(); }, 0, 90, 0, true},
      {"shuttle left", [](KeyFallback& k) { k.PostShuttleLeft(); }, 1, 50, -1, false},
      {"shuttle stop", [](KeyFallback& k) { k.PostShuttleStop(); }, 1, 50, 0, false},
      {"shuttle right", [](KeyFallback& k) { k.PostShuttleRight(); }, 0, 50, 1, false},
  };
  for (const bool ae : {false, true}) {
    MainQueue::Queue queue(std::make_shared<MainQueue::ManualClock>());
    queue.BindToCurrentThread();
    AppKit::Application app(queue);
    // Needed for play and pause: in the background the key would wait 80 ms, and this queue's
    // clock is never advanced, so it would not arrive.
    app.Activate(true);
    StandInHost::HostTransport transport(100);
    transport.SetInOut(10, 90);
    StandInHost::HostWindows windows(
        app, transport,
        ae ? StandInHost::PlayedHost::AfterEffects : StandInHost::PlayedHost::Premiere);
    windows.Show();
    KeyFallback fallback(app, queue, ae ? HostInfo::AfterEffects : HostInfo::Premiere);
    for (const Case& c : cases) {
      // The cases share one transport, so each starts by going back to 50. Playback has to be
      // stopped after this too: in After Effects the last case expects rate 0 right after one that
      // ended at rate 1.
      transport.Seek(50);
      if (c.startRate) transport.Play();
      c.op(fallback);
      // Handles everything queued, including the five presses that make up a step of five in After
      // Effects.
      while (queue.RunDue() > 0) {
      }
      const bool moves = !ae || c.afterEffectsToo;
      // When the key does nothing in this host the expected playhead is the 50 it started from;
      // otherwise the sum gives the table's value, such as 50 + (55 - 50) = 55.
      EXPECT_EQ(transport.Get().playhead, 50 + (moves ? c.playhead - 50 : 0))
          << c.name << (ae ? " (After Effects)" : "");
      EXPECT_EQ(transport.Get().rate, moves ? c.rate : c.startRate)
          << c.name << (ae ? " (After Effects)" : "");
    }
  }
}

TEST(KeyFallbackCharacters, ByKeyCodeWithShiftOnlyRaisingALetter) {
  struct Case {
    uint16_t code;
    uint64_t flags;
    const char* characters;
    const char* ignoring;
  };
  // The flag 0x20000 turns a letter into its capital, and only in characters; the text ignoring
  // modifiers stays lower case. Space and the function keys are unchanged by it, and a code that
  // is not known, here 99, gives two empty strings.
  const Case cases[] = {
      {31, 0, "o", "o"},       {31, 0x20000, "O", "o"},
      {34, 0x20000, "I", "i"}, {37, 0x20000, "L", "l"},
      {49, 0x20000, " ", " "}, {115, 0x820000, "\xEF\x9C\xA9", "\xEF\x9C\xA9"},
      {99, 0, "", ""},         {124, 0xA20000, "\xEF\x9C\x83", "\xEF\x9C\x83"},
  };
  for (const Case& c : cases) {
    const KeyFallback::Characters got = KeyFallback::CharactersFor(c.code, c.flags);
    EXPECT_EQ(got.characters, c.characters) << c.code;
    EXPECT_EQ(got.ignoringModifiers, c.ignoring) << c.code;
  }
}

}  // namespace
}  // namespace Glasswing
