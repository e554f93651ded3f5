#include "net/Pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

constexpr size_t kGroupBytes = 100;
// Fast enough that a test's few groups leave in microseconds.
constexpr uint32_t kFastRate = 4'000'000'000u;

// One single-datagram group whose first byte is its label.
Pacer::Datagrams Group(int label, size_t bytes = kGroupBytes) {
  Pacer::Datagrams datagrams(1, Pacer::Datagram(bytes, 0));
  datagrams[0][0] = static_cast<uint8_t>(label);
  return datagrams;
}

// Collects what the pacer sends, from its sender thread.
class Recorder {
 public:
  struct Sent {
    char channel;  // 'V' or 'A'
    Pacer::Datagram bytes;
  };

  Pacer::SendFn Channel(char channel, bool result = true) {
    return [this, channel, result](const uint8_t* data, size_t length) {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back({channel, Pacer::Datagram(data, data + length)});
        hook = onSend_;
      }
      if (hook) hook();
      cv_.notify_all();
      return result;
    };
  }

  void OnSend(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onSend_ = std::move(hook);
  }

  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return sent_.size() >= count; });
  }

  std::vector<Sent> Sent_() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  // "V1 A3 ..." in send order.
  std::string Order() {
    std::string out;
    for (const auto& s : Sent_()) {
      if (!out.empty()) out += ' ';
      out += s.channel + std::to_string(s.bytes[0]);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  std::function<void()> onSend_;
};

struct Op {
  char kind;  // 'K' video keyframe, 'd' video non-keyframe, 'A' audio
  int label;
  int source;
};
Op K(int label, int source = 1) { return {'K', label, source}; }
Op D(int label, int source = 1) { return {'d', label, source}; }
Op A(int label) { return {'A', label, 0}; }

int gSources[3];
const void* Source(int source) { return &gSources[source]; }

void Apply(Pacer& pacer, const std::vector<Op>& ops) {
  for (const auto& op : ops) {
    if (op.kind == 'A') {
      pacer.EnqueueAudioFrame(Group(op.label));
    } else {
      pacer.EnqueueVideoFrame(Group(op.label), op.kind == 'K', Source(op.source));
    }
  }
}

class PacerTest : public ::testing::Test {
 protected:
  OsLog::CaptureSink log_;
};

TEST_F(PacerTest, QueueEvictionAndBrokenChainsTable) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    size_t maxQueuedBytes;
    const char* order;  // what leaves after Start
    uint64_t dropped;
    std::vector<int> brokenSources;
  } cases[] = {
      {"a non-keyframe behind a full chain is refused and breaks it",
       {K(1), D(2), D(3), D(4), D(5), D(6), D(7)},
       0,
       "V1 V2 V3 V4 V5",
       2,
       {1}},
      {"a keyframe evicts the newest non-keyframe",
       {K(1), D(2), D(3), D(4), D(5), K(6)},
       0,
       "V1 V2 V3 V4 V6",
       1,
       {}},
      {"the frame right before a keyframe is evictable",
       {D(1), K(2), D(3), D(4), D(5), D(6)},
       0,
       "V2 V3 V4 V5 V6",
       1,
       {}},
      {"the next keyframe heals a broken chain",
       {K(1), D(2), D(3), D(4), D(5), D(6), D(7), K(8), D(9)},
       0,
       "V1 V2 V3 V8 V9",
       4,
       {1}},
      {"audio overtakes video; a fifth audio group drops the oldest",
       {K(1), A(2), A(3), D(4), A(5), A(6), A(7)},
       0,
       "A3 A5 A6 A7 V1 V4",
       1,
       {}},
      {"one source's refusals leave the other's chain alone",
       {K(1, 1), K(2, 2), D(3, 1), D(4, 1), D(5, 1), D(6, 2), K(7, 1), D(8, 2)},
       0,
       "V1 V2 V3 V4 V7",
       3,
       {2}},
      {"the byte cap evicts like the count cap",
       {K(1), D(2), D(3), K(4), D(5)},
       3 * kGroupBytes,
       "V1 V4 V5",
       2,
       {}},
      {"a keyframe that finds no room breaks its own chain",
       {K(1, 1), D(2, 1), D(3, 1), D(4, 1), D(5, 1), K(6, 2), D(7, 2), K(8, 2)},
       0,
       "V1 V2 V3 V4 V5",
       3,
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;  // outlives the pacer's sender thread
    Pacer pacer;
    pacer.SetMaxVideoQueuedBytes(c.maxQueuedBytes);
    Apply(pacer, c.ops);

    size_t expectedCount = 0;
    size_t expectedAudio = 0;
    for (const char* p = c.order; *p != '\0'; ++p) {
      if (*p == 'V' || *p == 'A') ++expectedCount;
      if (*p == 'A') ++expectedAudio;
    }
    const Pacer::Backlog backlog = pacer.GetBacklog();
    EXPECT_EQ(backlog.videoFrames, expectedCount - expectedAudio);
    EXPECT_EQ(backlog.audioFrames, expectedAudio);
    EXPECT_EQ(backlog.queuedBytes, expectedCount * kGroupBytes);
    EXPECT_EQ(backlog.totalDropped, c.dropped);
    for (int source = 1; source <= 2; ++source) {
      const bool broken = std::find(c.brokenSources.begin(), c.brokenSources.end(), source) !=
                          c.brokenSources.end();
      EXPECT_EQ(pacer.TakeVideoChainBroken(Source(source)), broken) << "source " << source;
      EXPECT_FALSE(pacer.TakeVideoChainBroken(Source(source))) << "reported once";
    }

    pacer.SetBitrate(kFastRate);
    pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
    ASSERT_TRUE(recorder.WaitFor(expectedCount));
    pacer.Stop();
    EXPECT_EQ(recorder.Order(), c.order);
  }
}

TEST_F(PacerTest, BrokenChainRefusesUntilAKeyframe) {
  Pacer pacer;
  Apply(pacer, {K(1), D(2), D(3), D(4), D(5), D(6)});
  EXPECT_TRUE(pacer.TakeVideoChainBroken(Source(1)));
  // Room appears (the sender takes everything), but the chain stays broken for non-keyframes.
  pacer.ClearQueue();
  Apply(pacer, {D(7)});
  EXPECT_EQ(pacer.GetBacklog().videoFrames, 0u);
  EXPECT_EQ(pacer.GetBacklog().totalDropped, 2u);
  Apply(pacer, {K(8), D(9)});
  EXPECT_EQ(pacer.GetBacklog().videoFrames, 2u);
  EXPECT_FALSE(pacer.TakeVideoChainBroken(Source(1)));
}

TEST_F(PacerTest, StopForgetsBrokenChains) {
  Recorder recorder;
  Pacer pacer;
  Apply(pacer, {K(1), D(2), D(3), D(4), D(5), D(6)});  // D(6) refused: the chain breaks
  pacer.SetBitrate(kFastRate);
  pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
  pacer.Stop();
  // A stopped pacer starts its sources afresh: nothing to report, non-keyframes taken again.
  EXPECT_FALSE(pacer.TakeVideoChainBroken(Source(1)));
  Apply(pacer, {D(7)});
  EXPECT_EQ(pacer.GetBacklog().videoFrames, 1u);
}

TEST_F(PacerTest, MaxVideoPendingIsClamped) {
  struct Case {
    size_t requested, stored;
  } cases[] = {{0, 2}, {1, 2}, {3, 3}, {9, 5}};
  for (const auto& c : cases) {
    Pacer pacer;
    pacer.SetMaxVideoPending(c.requested);
    // Keyframes of one source: each older one is evictable, so the queue holds exactly the limit.
    for (int i = 0; i < 7; ++i) Apply(pacer, {K(i)});
    EXPECT_EQ(pacer.GetBacklog().videoFrames, c.stored) << c.requested;
    EXPECT_EQ(pacer.GetBacklog().totalDropped, 7 - c.stored) << c.requested;
  }
}

TEST_F(PacerTest, EmptyGroupsAreIgnored) {
  Pacer pacer;
  pacer.EnqueueVideoFrame({}, true, Source(1));
  pacer.EnqueueAudioFrame({});
  const auto backlog = pacer.GetBacklog();
  EXPECT_EQ(backlog.videoFrames + backlog.audioFrames + backlog.queuedBytes + backlog.totalDropped,
            0u);
}

TEST_F(PacerTest, ClearQueueDiscardsGroupsButKeepsChainsAndCounters) {
  Pacer pacer;
  pacer.ClearQueue();
  EXPECT_FALSE(log_.Contains("Pacer queue cleared"));

  Apply(pacer, {K(1), D(2), D(3), D(4), D(5), D(6), A(7)});  // D(6) refused
  pacer.ClearQueue();
  EXPECT_TRUE(log_.Contains("Pacer queue cleared: 6 frame groups (600 bytes) discarded", "pacer"));
  const auto backlog = pacer.GetBacklog();
  EXPECT_EQ(backlog.videoFrames, 0u);
  EXPECT_EQ(backlog.audioFrames, 0u);
  EXPECT_EQ(backlog.queuedBytes, 0u);
  EXPECT_EQ(backlog.totalDropped, 1u);
  EXPECT_TRUE(pacer.TakeVideoChainBroken(Source(1)));
}

TEST_F(PacerTest, OverflowLineSumsTheDropsOfOneSecond) {
  Pacer pacer;
  pacer.SetBitrate(20'000'000);
  Apply(pacer, {K(1), D(2), D(3), D(4), D(5), D(6)});
  Apply(pacer, {D(7), A(8), A(9), A(10), A(11), A(12)});  // within the same second
  const auto lines = log_.Records();
  size_t overflowLines = 0;
  for (const auto& record : lines) {
    if (record.message.rfind("Pacer overflow:", 0) != 0) continue;
    ++overflowLines;
    EXPECT_EQ(record.category, "pacer");
    EXPECT_EQ(record.level, OsLog::Level::Info);
    EXPECT_EQ(record.message,
              "Pacer overflow: dropped 1 video + 0 audio frame(s) in last ~1s (100 bytes). "
              "video_queue=5 audio_queue=0 queuedBytes=500 bitrate=20000000 bps total_dropped=1");
  }
  EXPECT_EQ(overflowLines, 1u) << "later drops wait for the next line";
  EXPECT_EQ(pacer.GetBacklog().totalDropped, 3u);
}

TEST_F(PacerTest, StartSendStopAndCounters) {
  Recorder recorder;  // both outlive the pacer's sender thread
  Recorder second;
  Pacer pacer;
  pacer.SetBitrate(kFastRate);
  // Video sends fail; audio has no callable at all: both count as failed sends.
  pacer.Start(recorder.Channel('V', false), nullptr);
  EXPECT_TRUE(log_.Contains("Pacer started bitrate=4000000000 bps", "pacer"));
  pacer.Start(recorder.Channel('V'), recorder.Channel('A'));  // running: no effect
  EXPECT_EQ(log_.Count("Pacer started"), 1u);

  pacer.EnqueueVideoFrame(Group(1, 300), true, Source(1));
  pacer.EnqueueAudioFrame(Group(2, 50));
  pacer.EnqueueVideoFrame(Group(3, 300), false, Source(1));
  // Audio stands ahead of queued video, so once the second video group is out the audio group
  // (which leaves no trace in the recorder) has been handled too.
  ASSERT_TRUE(recorder.WaitFor(2));
  pacer.Stop();
  EXPECT_TRUE(log_.Contains("Pacer stopped dropped=0 failed=3 bytes=0", "pacer"));
  pacer.Stop();
  EXPECT_EQ(log_.Count("Pacer stopped"), 1u);

  // Groups queued while stopped go out after the next Start, now to working callables.
  pacer.EnqueueVideoFrame(Group(4, 200), true, Source(1));
  pacer.EnqueueAudioFrame(Group(5, 10));
  pacer.Start(second.Channel('V'), second.Channel('A'));
  ASSERT_TRUE(second.WaitFor(2));
  pacer.Stop();
  EXPECT_EQ(second.Order(), "A5 V4");
  EXPECT_TRUE(log_.Contains("Pacer stopped dropped=0 failed=3 bytes=210", "pacer"));
}

TEST_F(PacerTest, ASendCallbackThatThrowsEndsThePacingNotTheProcess) {
  Recorder recorder;
  Pacer pacer;
  pacer.SetBitrate(kFastRate);
  pacer.Start([](const uint8_t*, size_t) -> bool { throw std::runtime_error("send broke"); },
              nullptr);
  pacer.EnqueueVideoFrame(Group(1), true, Source(1));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!log_.Contains("pacer ended by an exception: send broke", "pacer") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(log_.Contains("pacer ended by an exception: send broke", "pacer"));
  pacer.Stop();

  // Stopped and started again, it paces as before.
  pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
  pacer.EnqueueVideoFrame(Group(2), true, Source(1));
  ASSERT_TRUE(recorder.WaitFor(1));
  pacer.Stop();
  EXPECT_EQ(recorder.Order(), "V2");
}

// The buffers of a sent group go back to the pacer's pool, and the next group is cut into them.
TEST_F(PacerTest, SentGroupsGiveTheirBuffersToTheNextGroup) {
  Recorder recorder;
  Pacer pacer;
  pacer.SetBitrate(kFastRate);
  Pacer::Datagrams group = pacer.TakeDatagrams(3);
  ASSERT_EQ(group.size(), 3u);
  std::vector<const uint8_t*> storage;
  for (size_t i = 0; i < group.size(); ++i) {
    group[i].assign(200, static_cast<uint8_t>(i + 1));
    storage.push_back(group[i].data());
  }
  std::sort(storage.begin(), storage.end());
  pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
  pacer.EnqueueVideoFrame(std::move(group), true, Source(1));
  ASSERT_TRUE(recorder.WaitFor(3));
  pacer.Stop();  // the sender has handed the group back before it ends
  EXPECT_EQ(recorder.Order(), "V1 V2 V3");
  EXPECT_EQ(pacer.PooledDatagrams(), 3u);

  const Pacer::Datagrams next = pacer.TakeDatagrams(3);
  ASSERT_EQ(next.size(), 3u);
  for (const auto& d : next) {
    EXPECT_TRUE(d.empty());
    EXPECT_TRUE(std::binary_search(storage.begin(), storage.end(), d.data()));
  }
}

TEST_F(PacerTest, DatagramLargerThanTwentyMillisecondsOfRateStillLeaves) {
  Recorder recorder;  // outlives the pacer's sender thread
  Pacer pacer;
  pacer.SetBitrate(1'000'000);  // 20 ms = 2,500 bytes
  pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
  pacer.EnqueueVideoFrame(Group(1, 3000), true, Source(1));
  EXPECT_TRUE(recorder.WaitFor(1));
}

TEST_F(PacerTest, StopReturnsWhileTheSenderWaitsForTokens) {
  struct Case {
    const char* name;
    uint32_t slowRate;
  } cases[] = {{"rate 0", 0}, {"1 bit/s", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;  // outlives the pacer's sender thread
    Pacer pacer;
    // 10,000 bytes/s: the bucket never holds more than 200 bytes. The first datagram leaves after
    // about a millisecond and turns the rate down; the second then needs hours (or forever) of
    // tokens, and Stop must not wait for them.
    pacer.SetBitrate(80'000);
    recorder.OnSend([&] { pacer.SetBitrate(c.slowRate); });
    pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
    Pacer::Datagrams group = Group(1, 10);
    group.push_back(Pacer::Datagram(1400, 2));
    pacer.EnqueueVideoFrame(std::move(group), true, Source(1));
    ASSERT_TRUE(recorder.WaitFor(1));
    pacer.Stop();
    EXPECT_EQ(recorder.Sent_().size(), 1u);
  }
}

TEST_F(PacerTest, RaisingTheRateFromZeroReleasesTheQueue) {
  Recorder recorder;  // outlives the pacer's sender thread
  Pacer pacer;
  pacer.SetBitrate(0);
  pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
  EXPECT_TRUE(log_.Contains("Pacer started bitrate=0 bps"));
  pacer.EnqueueAudioFrame(Group(1, 500));
  pacer.SetBitrate(100'000'000);
  EXPECT_TRUE(recorder.WaitFor(1));
}

TEST_F(PacerTest, ConcurrentProducersLoseNoGroupSilently) {
  Recorder recorder;  // outlives the pacer's sender thread
  Pacer pacer;
  pacer.SetBitrate(kFastRate);
  pacer.Start(recorder.Channel('V'), recorder.Channel('A'));
  constexpr int kProducers = 4;
  constexpr int kGroups = 200;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kGroups; ++i) {
        if (p == 0) {
          pacer.EnqueueAudioFrame(Group(i, 64));
        } else {
          pacer.EnqueueVideoFrame(Group(i, 64), i % 10 == 0, Source(p % 3));
          pacer.TakeVideoChainBroken(Source(p % 3));
        }
        if (i % 50 == 0) pacer.GetBacklog();
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // Drops happen only while enqueueing: every other group must reach the wire.
  const size_t expectedSent = kProducers * kGroups - pacer.GetBacklog().totalDropped;
  EXPECT_TRUE(recorder.WaitFor(expectedSent));
  pacer.Stop();
  EXPECT_EQ(recorder.Sent_().size(), expectedSent);
}

}  // namespace
}  // namespace Glasswing
