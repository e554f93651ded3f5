/*
 * Checks the queue from three sides: the passes an outside loop makes with RunDue, the queue's own
 * loop on a second thread, and the single queue that separately loaded modules share. The private
 * queues run on a ManualClock, so a deadline passes when a test advances the clock and no test has
 * to sleep until one. A thread binds itself to a queue before it pumps it, because RunDue and Run
 * refuse elsewhere. Tasks leave traces, such as their names in a list, which are then compared
 * with the expected runs.
 */
#include "mainqueue/MainQueue.h"

#include <dlfcn.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using MainQueue::Duration;
using MainQueue::ManualClock;
using MainQueue::Queue;

// The zero timeout makes poll report the state of this moment without blocking.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// A private queue on virtual time, owned by the test's thread.
class QueueTest : public ::testing::Test {
 protected:
  QueueTest() : clock_(std::make_shared<ManualClock>()), queue_(clock_) {
    queue_.BindToCurrentThread();
  }

  // A task that appends its name to the run log.
  MainQueue::Task Note(std::string name) {
    // The name is held by copy, so the caller's string may be gone when the task runs; the log is
    // reached through the fixture.
    return [this, name] { ran_.push_back(name); };
  }

  // Must stay declared before queue_: members are built in declaration order, and the queue's
  // constructor is given this clock.
  std::shared_ptr<ManualClock> clock_;
  Queue queue_;
  std::vector<std::string> ran_;
};

TEST_F(QueueTest, DueTasksRunByDueTimeThenPostingOrder) {
  struct Post {
    const char* name;
    Duration delay;
  };
  struct Case {
    std::vector<Post> posts;
    std::vector<Duration> advances;                // after each, one RunDue
    std::vector<std::vector<std::string>> rounds;  // what each RunDue ran
  };
  // In the second case the clock reads 0, 9, 10 and 20 ms at the four passes. "soon" is not due at
  // 9 but runs at exactly 10, so a deadline counts as reached when the reading equals it.
  const std::vector<Case> cases = {
      {{{"a", 0ms}, {"b", 0ms}, {"c", 0ms}}, {0ms}, {{"a", "b", "c"}}},
      {{{"late", 20ms}, {"now", 0ms}, {"soon", 10ms}},
       {0ms, 9ms, 1ms, 10ms},
       {{"now"}, {}, {"soon"}, {"late"}}},
      // Equal deadlines keep their posting order; an overdue task runs with the others.
      {{{"x", 5ms}, {"y", 5ms}, {"z", 1ms}}, {30ms}, {{"z", "x", "y"}}},
      {{{"negative", -5ms}, {"zero", 0ms}}, {0ms}, {{"negative", "zero"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto clock = std::make_shared<ManualClock>();
    Queue queue(clock);
    queue.BindToCurrentThread();
    std::vector<std::string> ran;
    for (const Post& p : cases[i].posts) {
      queue.PostAfter(p.delay, [&ran, name = std::string(p.name)] { ran.push_back(name); });
    }
    for (size_t round = 0; round < cases[i].advances.size(); ++round) {
      clock->Advance(cases[i].advances[round]);
      // Emptied before the pass, so that the list holds this round's tasks alone.
      ran.clear();
      EXPECT_EQ(queue.RunDue(), cases[i].rounds[round].size())
          << "case " << i << " round " << round;
      EXPECT_EQ(ran, cases[i].rounds[round]) << "case " << i << " round " << round;
    }
    EXPECT_EQ(queue.Pending(), 0u) << "case " << i;
  }
}

TEST_F(QueueTest, OnlyTheOwningThreadRunsTasks) {
  queue_.Post(Note("task"));
  EXPECT_TRUE(queue_.IsMainThread());
  // Both start at values the checks below reject, so a thread body that failed to set them would
  // show.
  size_t ranElsewhere = 99;
  bool mainElsewhere = true;
  std::thread([&] {
    ranElsewhere = queue_.RunDue();
    mainElsewhere = queue_.IsMainThread();
  }).join();
  EXPECT_EQ(ranElsewhere, 0u);
  EXPECT_FALSE(mainElsewhere);
  EXPECT_TRUE(ran_.empty());

  // After Unbind even the former owner is refused, and Run returns instead of sleeping. The task
  // survives the refusals, as the single run after binding again shows.
  queue_.Unbind();
  EXPECT_FALSE(queue_.IsMainThread());
  EXPECT_EQ(queue_.RunDue(), 0u);
  EXPECT_FALSE(queue_.Run());

  queue_.BindToCurrentThread();
  EXPECT_EQ(queue_.RunDue(), 1u);
  EXPECT_EQ(ran_, std::vector<std::string>{"task"});
}

TEST_F(QueueTest, ATaskPostedWhileRunningWaitsForTheNextPass) {
  int runs = 0;
  // Post takes its task by value, so each repost queues a copy that still refers to this variable
  // and to runs. The last copy is never run: the queue destroys it with the fixture.
  std::function<void()> again = [&] {
    ++runs;
    queue_.Post(again);
  };
  queue_.Post(again);
  queue_.Post(Note("second"));
  EXPECT_EQ(queue_.RunDue(), 2u);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_, std::vector<std::string>{"second"});
  EXPECT_EQ(queue_.Pending(), 1u);
  EXPECT_EQ(queue_.RunDue(), 1u);
  EXPECT_EQ(runs, 2);
  // The repost made the wake-up readable again for an outside loop.
  EXPECT_TRUE(Readable(queue_.WakeDescriptor()));
}

TEST_F(QueueTest, NextDeadlineAndWakeDescriptorServeAnOutsideLoop) {
  ASSERT_GE(queue_.WakeDescriptor(), 0);
  EXPECT_FALSE(queue_.TimeUntilNext().has_value());
  EXPECT_FALSE(Readable(queue_.WakeDescriptor()));

  // The join ensures that the post has happened before the descriptor is polled.
  std::thread([&] { queue_.PostAfter(30ms, Note("later")); }).join();
  EXPECT_TRUE(Readable(queue_.WakeDescriptor()));
  EXPECT_EQ(queue_.TimeUntilNext(), Duration(30ms));

  // Nothing due: the pass runs nothing but answers the wake-up.
  EXPECT_EQ(queue_.RunDue(), 0u);
  EXPECT_FALSE(Readable(queue_.WakeDescriptor()));

  // Of the 30 ms, 18 are left after 12. Another 40 bring the clock to 52, past the deadline, and
  // the answer is zero rather than -22 ms.
  clock_->Advance(12ms);
  EXPECT_EQ(queue_.TimeUntilNext(), Duration(18ms));
  clock_->Advance(40ms);
  EXPECT_EQ(queue_.TimeUntilNext(), Duration::zero());
  // Advance knows nothing of the queue, so whoever moves virtual time has to call Wake as well.
  queue_.Wake();
  EXPECT_TRUE(Readable(queue_.WakeDescriptor()));
  EXPECT_EQ(queue_.RunDue(), 1u);
  EXPECT_EQ(ran_, std::vector<std::string>{"later"});
  EXPECT_FALSE(queue_.TimeUntilNext().has_value());
}

TEST_F(QueueTest, AThrowingTaskDoesNotStopTheOthers) {
  queue_.Post([] { throw std::runtime_error("boom"); });
  // An int is no std::exception, so a handler for that type alone would let it through. A task
  // that throws still counts as run, hence the 3 below.
  queue_.Post([] { throw 7; });
  queue_.Post(Note("after"));
  EXPECT_EQ(queue_.RunDue(), 3u);
  EXPECT_EQ(ran_, std::vector<std::string>{"after"});
}

TEST(MainQueueLifetime, QueuedTasksAreDestroyedUnrunWithTheQueue) {
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  bool ran = false;
  {
    Queue queue(std::make_shared<ManualClock>());
    queue.PostAfter(1h, [alive, &ran] { ran = true; });
    // The queued task now holds the last reference, so the weak pointer expires exactly when the
    // queue destroys the task.
    alive.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

// The queue's own loop on a thread of its own, as the host's main thread runs it.
TEST(MainQueueLoop, RunServesPostsFromOtherThreadsOnItsThreadUntilQuit) {
  auto clock = std::make_shared<ManualClock>();
  Queue queue(clock);
  std::atomic<bool> bound{false};
  std::thread loop([&] {
    queue.BindToCurrentThread();
    // Set after binding, so the test goes on only once the loop's thread owns the queue.
    bound = true;
    EXPECT_TRUE(queue.Run());
  });
  while (!bound) std::this_thread::yield();

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> ran;
  std::vector<bool> onLoop;
  auto note = [&](std::string name) {
    return [&, name] {
      std::lock_guard<std::mutex> lock(m);
      ran.push_back(name);
      onLoop.push_back(queue.IsMainThread());
      cv.notify_all();
    };
  };
  auto waitFor = [&](size_t n) {
    std::unique_lock<std::mutex> lock(m);
    // The predicate is tested under the lock, so a task that ran before the wait began still
    // counts. The limit keeps a lost wake-up from blocking the wait forever.
    return cv.wait_for(lock, 10s, [&] { return ran.size() >= n; });
  };

  queue.PostAfter(1s, note("delayed"));
  std::thread([&] { queue.Post(note("posted")); }).join();
  ASSERT_TRUE(waitFor(1));
  // Virtual time has not moved: the delayed task waits however long the loop runs.
  queue.Post(note("second"));
  ASSERT_TRUE(waitFor(2));
  clock->Advance(1s);
  queue.Wake();
  ASSERT_TRUE(waitFor(3));
  // Quit runs as a task on the loop's own thread. After the join nobody else touches the lists, so
  // they are read without the mutex.
  queue.Post([&] { queue.Quit(); });
  loop.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "second", "delayed"}));
  EXPECT_EQ(onLoop, (std::vector<bool>{true, true, true}));
}

TEST(MainQueueProcess, EveryModuleReachesTheSameMainQueue) {
  // RTLD_NOW resolves the module's function references while loading, so one that cannot be found
  // gives a null handle here and a text from dlerror.
  void* module = dlopen(GW_MAINQUEUE_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Probe = void* (*)();
  auto probe = reinterpret_cast<Probe>(dlsym(module, "gw_probe_main_queue"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(), static_cast<void*>(&MainQueue::Main()));
  dlclose(module);
}

}  // namespace
