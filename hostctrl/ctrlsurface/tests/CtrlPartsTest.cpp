/*
 * Tests the gate and the string reader without loading the plug-in module. The gate test runs
 * against a local queue bound to the test thread, which plays the main thread while other threads
 * hold the gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "controlsurface_sdk/testing/HostStrings.h"
#include "ctrlsurface/CtrlState.h"
#include "ctrlsurface/HostCallGate.h"
#include "ctrlsurface/SdkStrings.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace Ctrl {
namespace {

TEST(HostCallGate, TheMainThreadHandsItsWorkBackInsteadOfWaiting) {
  MainQueue::Queue queue(std::make_shared<MainQueue::ManualClock>());
  queue.BindToCurrentThread();
  HostCallGate gate(queue);
  std::vector<std::string> ran;

  // Free: taken at once.
  ASSERT_TRUE(gate.TryEnterOrDefer([&] { ran.push_back("never"); }));
  gate.Leave();
  EXPECT_EQ(queue.Pending(), 0u);

  // Held by a reader: the main thread's work waits on the queue, in order, until the reader lets
  // go.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::thread reader([&] {
    gate.Enter();
    entered = true;
    while (!release) std::this_thread::yield();
    gate.Leave();
  });
  while (!entered) std::this_thread::yield();
  EXPECT_FALSE(gate.TryEnterOrDefer([&] { ran.push_back("a"); }));
  EXPECT_FALSE(gate.TryEnterOrDefer([&] { ran.push_back("b"); }));
  // Deferred work stays inside the gate until Leave, so the queue is still empty here.
  EXPECT_EQ(queue.Pending(), 0u);
  release = true;
  // Joining first guarantees that Leave has posted both tasks before RunDue counts them.
  reader.join();
  EXPECT_EQ(queue.RunDue(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

  // A second reader waits for the first.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        GateHold hold(gate);
        // With one holder at a time inside goes from 0 to 1 and back, so most stays 1; overlapping
        // holders could raise it to 2.
        most = std::max(most.load(), ++inside);
        --inside;
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST(SdkToUtf8, ReadsShortAndLongTextsAndIsEmptyWithoutTheSuite) {
  CtrlState& state = State();
  state.stringSuite.store(HostKit::HostStrings::Suite());
  struct Case {
    std::string text;
  };
  // The lengths straddle the first buffer: 127 bytes and a terminator fill its 128 exactly, 128
  // bytes need the second read, and the last text is 302 bytes with a two-byte character at its
  // end.
  const Case cases[] = {{""},
                        {"cmd.transport.toggleplay"},
                        {std::string(127, 'a')},
                        {std::string(128, 'b')},
                        {std::string(300, 'c') + "\xC3\xA9"}};
  for (const Case& c : cases) {
    ADOBESDK_String s = HostKit::HostStrings::Make(c.text);
    EXPECT_EQ(SdkToUtf8(s), c.text) << c.text.size() << " bytes";
    HostKit::HostStrings::Dispose(s);
  }
  ADOBESDK_String s = HostKit::HostStrings::Make("text");
  // The state is process-wide, so this also leaves no suite behind for later tests.
  state.stringSuite.store(nullptr);
  EXPECT_EQ(SdkToUtf8(s), "");
  HostKit::HostStrings::Dispose(s);
}

}  // namespace
}  // namespace Ctrl
}  // namespace Glasswing
