#include "encode/EncoderPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "ProbeEncoder.h"
#include "encode/MockEncoder.h"
#include "encode/TransitionCsv.h"
#include "foundation/DebugLog.h"
#include "videotoolbox/tests/AvDecoder.h"

namespace Glasswing {
namespace {

using Testing::Gate;
using Testing::kWaitTimeout;
using Testing::ProbeOptions;
using Testing::ProbeRecord;
using Testing::ProbeRegistry;
using Config = IHardwareEncoder::Config;

constexpr int kSmall = 100;
std::vector<uint8_t> gFrame(400 * 400 * 4, 0);

struct Output {
  std::vector<uint8_t> bytes;
  bool keyframe;
  uint64_t pts;
};

// Collects what the pipeline forwards to its output callback.
class OutputSink {
 public:
  IHardwareEncoder::OutputCallback Callback() {
    return [this](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
      std::lock_guard lock(mutex_);
      outputs_.push_back(Output{std::vector<uint8_t>(data, data + size), keyframe, pts});
    };
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return outputs_.size();
  }
  std::vector<Output> Outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Output> outputs_;
};

Config ConfigOf(int width, int height, uint32_t bps = 2000000) {
  Config config;
  config.width = width;
  config.height = height;
  config.fps = 30;
  config.bitrateBps = bps;
  return config;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) {
    fields.push_back(field);
  }
  if (!line.empty() && line.back() == ',') {
    fields.emplace_back();
  }
  return fields;
}

// Every test gets its own HOME, so "transitions.csv" and the debug files land in a fresh folder.
class EncoderPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gw-pipeline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    setenv("GLASSWING_DEBUG_TOPICS", "transitions", 1);
    csvPath_ = DebugLog::LogDirFilePath(kTransitionCsvName);
    std::filesystem::remove(csvPath_);
    registry_ = std::make_shared<ProbeRegistry>();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // A pipeline on a probed mock of 100 x 100 at 30 fps that emits a keyframe when it shuts down.
  std::unique_ptr<EncoderPipeline> MakePipeline(const ProbeOptions& rootOptions = {}, int gop = 1) {
    auto pipeline = std::make_unique<EncoderPipeline>(registry_->Wrap(
        std::make_unique<MockEncoder>(kSmall, kSmall, 30, gop, 1000000, true), rootOptions));
    pipeline->SetOutputCallback(sink_.Callback());
    return pipeline;
  }

  static void Frame(EncoderPipeline& pipeline, uint64_t pts) {
    pipeline.EncodeBGRA(gFrame.data(), kSmall, kSmall, kSmall * 4, pts);
  }

  // Waits until the clone thread has set up clone number index and looked at it once.
  std::shared_ptr<ProbeRecord> WaitForWatchedClone(size_t index) {
    EXPECT_TRUE(registry_->WaitForCount(index + 1));
    std::shared_ptr<ProbeRecord> clone = registry_->At(index);
    if (clone) {
      EXPECT_TRUE(clone->WaitFor([](const ProbeRecord& r) { return r.isReadyCalls > 0; }));
    }
    return clone;
  }

  std::vector<std::vector<std::string>> CsvRows() const {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> lines = ReadLines(csvPath_);
    for (size_t i = 1; i < lines.size(); ++i) {
      rows.push_back(SplitCsv(lines[i]));
    }
    return rows;
  }

  std::string home_;
  std::string csvPath_;
  std::shared_ptr<ProbeRegistry> registry_;
  OutputSink sink_;
};

TEST_F(EncoderPipelineTest, ForwardsTheActiveEncodersOutputAndSettings) {
  auto pipeline = MakePipeline();
  for (uint64_t pts = 0; pts < 4; ++pts) {
    Frame(*pipeline, pts);
  }
  pipeline->RequestKeyframe();
  Frame(*pipeline, 4);

  std::vector<Output> outputs = sink_.Outputs();
  ASSERT_EQ(outputs.size(), 5u);
  const std::vector<bool> keyframes = {true, true, false, false, true};
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].bytes, (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(outputs[i].keyframe, keyframes[i]) << "frame " << i;
  }

  pipeline->SetBitrate(3000000);
  pipeline->SetGopMode(60);
  EXPECT_EQ(pipeline->BitrateBps(), 3000000u);
  EXPECT_EQ(pipeline->GopSize(), 60);
  EXPECT_EQ(pipeline->TargetWidth(), kSmall);
  EXPECT_EQ(pipeline->TargetHeight(), kSmall);
  EXPECT_EQ(pipeline->TargetFps(), 30);
  EXPECT_TRUE(pipeline->Ready());
  EXPECT_EQ(pipeline->HardFrameCapBytes(), 340000u);
}

TEST_F(EncoderPipelineTest, EmptyPipelineIgnoresFramesAnswersZeroAndWritesNoRow) {
  EncoderPipeline pipeline(nullptr);
  pipeline.SetOutputCallback(sink_.Callback());
  Frame(pipeline, 0);
  EXPECT_FALSE(pipeline.EncodeHostGpu(IHardwareEncoder::HostGpuFrame{}, 0));
  EXPECT_FALSE(pipeline.Configure(640, 480, 1000000, 30));
  pipeline.RequestReconfigureConservative(ConfigOf(640, 480));
  pipeline.RequestKeyframe();
  pipeline.TriggerEmergencyCompression(30);

  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_FALSE(pipeline.Ready());
  EXPECT_EQ(pipeline.Fps(), 0);
  EXPECT_EQ(pipeline.Description(), "");
  EXPECT_EQ(pipeline.BitrateBps(), 0u);
  EXPECT_EQ(pipeline.GopSize(), 0);
  EXPECT_EQ(pipeline.HardFrameCapBytes(), 0u);
  EXPECT_EQ(pipeline.TargetWidth(), 0);
  EXPECT_FALSE(std::filesystem::exists(csvPath_));
  pipeline.Shutdown();
}

TEST_F(EncoderPipelineTest, ConservativeReconfigureAppliesSettingsInOrderAndLogsARow) {
  struct Case {
    Config config;
    std::vector<std::string> calls;
  };
  Config plain = ConfigOf(200, 150, 5000000);
  plain.gopMode = 0;
  plain.hardFrameCapBytes = 0;
  Config full = ConfigOf(320, 240, 8000000);
  full.fps = 60;
  full.gopMode = 60;
  full.codec = IHardwareEncoder::Codec::H264;
  full.rateControl = IHardwareEncoder::RateControl::Quality;
  full.quality = 0.5f;
  full.peakBitrateBps = 9000000;
  full.hardFrameCapBytes = 500000;
  const std::vector<Case> cases = {
      {plain,
       {"SetCodec(HEVC)", "SetGopMode(1)", "SetRateControlMode(Bitrate,75)",
        "SetHardFrameCapBytes(340000)", "Configure(200x150,5000000,30)", "ForceKeyframe"}},
      {full,
       {"SetCodec(H264)", "SetGopMode(60)", "SetRateControlMode(Quality,50)",
        "SetHardFrameCapBytes(500000)", "Configure(320x240,8000000,60)", "SetPeakBitrate(9000000)",
        "ForceKeyframe"}},
  };

  auto pipeline = MakePipeline();
  std::shared_ptr<ProbeRecord> root = registry_->At(0);
  int fromW = kSmall;
  int fromH = kSmall;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    root->ClearCalls();
    pipeline->RequestReconfigureConservative(cases[i].config);
    EXPECT_EQ(root->Get([](const ProbeRecord& r) { return r.calls; }), cases[i].calls);
    EXPECT_EQ(pipeline->TargetWidth(), cases[i].config.width);
    EXPECT_EQ(pipeline->TargetFps(), cases[i].config.fps);

    std::vector<std::vector<std::string>> rows = CsvRows();
    ASSERT_EQ(rows.size(), i + 1);
    const std::vector<std::string>& row = rows.back();
    ASSERT_EQ(row.size(), 12u);
    EXPECT_EQ(row[1], "Conservative");
    EXPECT_EQ(row[2], std::to_string(fromW));
    EXPECT_EQ(row[3], std::to_string(fromH));
    EXPECT_EQ(row[4], std::to_string(cases[i].config.width));
    EXPECT_EQ(row[5], std::to_string(cases[i].config.height));
    EXPECT_EQ(row[6], "");
    EXPECT_EQ(row[7], "");
    EXPECT_EQ(row[8], "");
    EXPECT_GE(std::stod(row[9]), 0.0);
    EXPECT_EQ(row[10], "0");
    EXPECT_EQ(row[11], "");
    fromW = cases[i].config.width;
    fromH = cases[i].config.height;
  }
  // One header for the whole file.
  std::vector<std::string> lines = ReadLines(csvPath_);
  ASSERT_EQ(lines.size(), cases.size() + 1);
  EXPECT_EQ(lines[0], kTransitionCsvHeader);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i], kTransitionCsvHeader);
  }
}

// The mended fault: a rebuild inside the in-place reconfigure waits for the frame in flight, and
// that frame's output (a wire overrun) calls back into the pipeline for emergency compression, the
// GOP size and a keyframe. The call-backs must not wait for the reconfigure, and what they asked
// for must reach the encoder before the next frame does.
TEST_F(EncoderPipelineTest, OverrunFrameCompletesDuringConservativeReconfigure) {
  ProbeOptions holding;
  holding.holdOutput = true;
  auto pipeline = MakePipeline(holding, /*gop=*/60);
  std::shared_ptr<ProbeRecord> root = registry_->At(0);
  std::atomic<int> gopSeen{-1};
  std::atomic<int> overruns{0};
  EncoderPipeline* raw = pipeline.get();
  pipeline->SetOutputCallback([&](const uint8_t*, size_t, bool, uint64_t) {
    raw->TriggerEmergencyCompression(30);
    gopSeen = raw->GopSize();
    if (gopSeen > 1) {
      raw->RequestKeyframe();
    }
    ++overruns;
  });
  auto calls = [&] { return root->Get([](const ProbeRecord& r) { return r.calls; }); };
  // The calls after the last one named mark.
  auto callsAfter = [&](const std::string& mark) {
    std::vector<std::string> all = calls();
    auto it = std::find(all.rbegin(), all.rend(), mark);
    return it == all.rend() ? std::vector<std::string>{"<no " + mark + ">"}
                            : std::vector<std::string>(it.base(), all.end());
  };

  Frame(*pipeline, 7);  // now in flight
  EXPECT_EQ(overruns.load(), 0);
  Config config = ConfigOf(200, 200);
  config.gopMode = 60;
  pipeline->RequestReconfigureConservative(config);

  EXPECT_FALSE(root->Get([](const ProbeRecord& r) { return r.completionTimedOut; }))
      << "the overrun frame could not complete while the encoder was rebuilt";
  EXPECT_EQ(overruns.load(), 1);
  EXPECT_EQ(gopSeen.load(), 60);
  // Applied once the rebuild is over, before any further frame.
  EXPECT_EQ(callsAfter("ForceKeyframe"),
            (std::vector<std::string>{"TriggerEmergencyCompression(30)", "RequestKeyframe"}));

  // Outside a reconfigure the requests of an output callback also wait for the next frame, which
  // is the first they can affect.
  Frame(*pipeline, 8);
  pipeline->Configure(200, 200, 2000000, 30);  // completes frame 8
  EXPECT_EQ(overruns.load(), 2);
  EXPECT_EQ(callsAfter("Configure(200x200,2000000,30)"), std::vector<std::string>{});
  Frame(*pipeline, 9);
  EXPECT_EQ(callsAfter("Configure(200x200,2000000,30)"),
            (std::vector<std::string>{"TriggerEmergencyCompression(30)", "RequestKeyframe",
                                      "EncodeBGRA(9)"}));
  pipeline->Shutdown();
}

// Requests made outside any output callback reach the encoder at once.
TEST_F(EncoderPipelineTest, RequestsOutsideTheOutputCallbackGoStraightThrough) {
  auto pipeline = MakePipeline();
  std::shared_ptr<ProbeRecord> root = registry_->At(0);
  pipeline->TriggerEmergencyCompression(12);
  pipeline->RequestKeyframe();
  EXPECT_EQ(root->Get([](const ProbeRecord& r) { return r.calls; }),
            (std::vector<std::string>{"TriggerEmergencyCompression(12)", "RequestKeyframe"}));
}

TEST_F(EncoderPipelineTest, ReadyCloneIsSwappedInOnlyByTheNextFrame) {
  registry_->cloneOptions.readyAtOnce = true;
  auto pipeline = MakePipeline();
  std::shared_ptr<ProbeRecord> root = registry_->At(0);
  Frame(*pipeline, 0);
  pipeline->RequestReconfigure(ConfigOf(200, 200));
  EXPECT_EQ(pipeline->TargetWidth(), 200);
  EXPECT_EQ(pipeline->TargetHeight(), 200);

  // Pending and ready, but no frame has come: the root still owns the output.
  std::shared_ptr<ProbeRecord> clone = WaitForWatchedClone(1);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->cloneConfig.width, 200);
  size_t before = sink_.Count();
  clone->EmitThroughCallback(1);
  EXPECT_EQ(sink_.Count(), before);
  root->EmitThroughCallback(2);
  EXPECT_EQ(sink_.Count(), before + 1);
  EXPECT_EQ(root->Get([](const ProbeRecord& r) { return r.shutdowns; }), 0);

  // Settings reach the pending clone as well.
  pipeline->SetBitrate(4000000);
  EXPECT_TRUE(clone->Called("SetBitrate(4000000)"));
  EXPECT_TRUE(root->Called("SetBitrate(4000000)"));

  // The next frame feeds both and swaps.
  Frame(*pipeline, 3);
  EXPECT_EQ(root->Get([](const ProbeRecord& r) { return r.encodes; }), 2);
  EXPECT_EQ(clone->Get([](const ProbeRecord& r) { return r.encodes; }), 1);
  EXPECT_TRUE(clone->Called("RequestKeyframe"));
  before = sink_.Count();
  clone->EmitThroughCallback(4);
  EXPECT_EQ(sink_.Count(), before + 1);
  EXPECT_EQ(pipeline->TargetWidth(), 200);

  std::vector<std::vector<std::string>> rows = CsvRows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 12u);
  EXPECT_EQ(rows[0][1], "Seamless");
  EXPECT_EQ((std::vector<std::string>(rows[0].begin() + 2, rows[0].begin() + 8)),
            (std::vector<std::string>{"100", "100", "200", "200", "", ""}));
  EXPECT_GE(std::stod(rows[0][8]), 0.0);
  EXPECT_GE(std::stod(rows[0][9]), std::stod(rows[0][8]));
  pipeline->Shutdown();
}

TEST_F(EncoderPipelineTest, RetiredEncodersOutputReachesNobody) {
  registry_->cloneOptions.readyAtOnce = true;
  auto pipeline = MakePipeline();
  std::shared_ptr<ProbeRecord> root = registry_->At(0);
  pipeline->RequestReconfigure(ConfigOf(200, 200));
  ASSERT_TRUE(WaitForWatchedClone(1));
  Frame(*pipeline, 0);  // swaps; the root goes to the destroy thread

  // The root's shut-down keyframe was produced, but went nowhere.
  ASSERT_TRUE(root->WaitFor([](const ProbeRecord& r) { return r.shutdowns == 1; }));
  EXPECT_GE(root->Get([](const ProbeRecord& r) { return r.emitted; }), 1);
  const std::vector<Output> outputs = sink_.Outputs();
  const size_t forwarded = outputs.size();
  EXPECT_EQ(forwarded, 1u);  // the root's output of frame 0, before the swap
  // Late output of the retired encoder still reaches nobody.
  root->EmitThroughCallback(99);
  EXPECT_EQ(sink_.Count(), forwarded);
  pipeline->Shutdown();
}

TEST_F(EncoderPipelineTest, RepeatedRequestWhileQueuedIsIgnored) {
  ProbeOptions gated;
  gated.cloneGate = std::make_shared<Gate>();
  registry_->cloneOptions.readyAtOnce = true;
  auto pipeline = MakePipeline(gated);

  pipeline->RequestReconfigure(ConfigOf(300, 300));
  ASSERT_TRUE(gated.cloneGate->WaitReached());  // the clone thread is busy with 300 x 300
  pipeline->RequestReconfigure(ConfigOf(200, 200, 1000000));
  // Same size, rate, codec, GOP and rate control: only the bit rate differs.
  Config again = ConfigOf(200, 200, 2000000);
  again.quality = 0.2f;
  again.hardFrameCapBytes = 600000;
  pipeline->RequestReconfigure(again);
  gated.cloneGate->Open();

  ASSERT_TRUE(registry_->WaitForCount(3));
  EXPECT_EQ(registry_->At(1)->cloneConfig.width, 300);
  EXPECT_EQ(registry_->At(2)->cloneConfig.width, 200);
  EXPECT_EQ(registry_->At(2)->cloneConfig.bitrateBps, 1000000u);
  pipeline->Shutdown();
  EXPECT_EQ(registry_->Count(), 3u);
}

TEST_F(EncoderPipelineTest, RepeatedRequestWhilePendingIsIgnored) {
  auto pipeline = MakePipeline();
  pipeline->RequestReconfigure(ConfigOf(200, 200, 1000000));
  // The clone is pending and not ready, so the clone thread is still watching it.
  std::shared_ptr<ProbeRecord> clone = WaitForWatchedClone(1);
  ASSERT_TRUE(clone);
  pipeline->RequestReconfigure(ConfigOf(200, 200, 3000000));
  // Let the watch end; a request queued meanwhile would be taken up right after it.
  const int looks = clone->Get([](const ProbeRecord& r) { return r.isReadyCalls; });
  clone->readyOverride = true;
  ASSERT_TRUE(clone->WaitFor([&](const ProbeRecord& r) { return r.isReadyCalls > looks; }));
  pipeline->RequestReconfigure(ConfigOf(400, 400));

  ASSERT_TRUE(registry_->WaitForCount(3));
  ASSERT_TRUE(clone->WaitFor([](const ProbeRecord& r) { return r.shutdowns == 1; }));
  EXPECT_EQ(registry_->At(2)->cloneConfig.width, 400);
  pipeline->Shutdown();
  EXPECT_EQ(registry_->Count(), 3u);
}

TEST_F(EncoderPipelineTest, CloneFailureFallsBackToInPlaceReconfigure) {
  ProbeOptions failing;
  failing.cloneFails = true;
  auto pipeline = MakePipeline(failing);
  std::shared_ptr<ProbeRecord> root = registry_->At(0);
  pipeline->RequestReconfigure(ConfigOf(200, 200));
  ASSERT_TRUE(root->WaitFor([](const ProbeRecord& r) {
    return std::find(r.calls.begin(), r.calls.end(), "ForceKeyframe") != r.calls.end();
  }));
  pipeline->Shutdown();  // joins the clone thread, so its rows are written

  EXPECT_TRUE(root->Called("Configure(200x200,2000000,30)"));
  EXPECT_EQ(registry_->Count(), 1u);
  EXPECT_EQ(pipeline->TargetWidth(), 0);  // targets cleared, encoder gone
  std::vector<std::vector<std::string>> rows = CsvRows();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 12u);
  EXPECT_EQ(rows[0][1], "Seamless");
  EXPECT_EQ(rows[0][11], "clone_failed");
  EXPECT_GE(std::stod(rows[0][6]), 0.0);  // cloneMs measured
  EXPECT_EQ(rows[0][7], "");
  EXPECT_EQ(rows[1][1], "Conservative");
  EXPECT_EQ(rows[1][4], "200");
}

TEST_F(EncoderPipelineTest, ShutdownSilencesOutputFirstAndDrainsTheDestroyQueue) {
  ProbeOptions stuck;
  stuck.shutdownGate = std::make_shared<Gate>();
  registry_->cloneOptions.readyAtOnce = true;
  auto pipeline = MakePipeline(stuck);

  // Three swaps: the root blocks the destroy thread, the next two wait in its queue.
  for (int i = 1; i <= 3; ++i) {
    pipeline->RequestReconfigure(ConfigOf(100 + 50 * i, 100 + 50 * i));
    ASSERT_TRUE(WaitForWatchedClone(static_cast<size_t>(i)));
    Frame(*pipeline, static_cast<uint64_t>(i));
  }
  ASSERT_TRUE(stuck.shutdownGate->WaitReached());
  std::shared_ptr<ProbeRecord> last = registry_->At(3);
  const int emittedBefore = last->Get([](const ProbeRecord& r) { return r.emitted; });
  const size_t forwardedBefore = sink_.Count();

  std::thread stopper([&] { pipeline->Shutdown(); });
  stuck.shutdownGate->Open();
  stopper.join();

  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(registry_->At(i)->Get([](const ProbeRecord& r) { return r.shutdowns; }), 1)
        << "encoder " << i;
  }
  // The active encoder flushed a keyframe while stopping; nobody heard it.
  EXPECT_EQ(last->Get([](const ProbeRecord& r) { return r.emitted; }), emittedBefore + 1);
  EXPECT_EQ(sink_.Count(), forwardedBefore);
  pipeline->Shutdown();  // nothing left to do
  EXPECT_EQ(last->Get([](const ProbeRecord& r) { return r.shutdowns; }), 1);
}

// Once with the platform encoder: its rebuild really waits for the frames in flight, and its output
// arrives on the session's own thread.
TEST_F(EncoderPipelineTest, PlatformEncoderRebuildsUnderOverrunsAndSwapsSeamlessly) {
  std::unique_ptr<IHardwareEncoder> encoder = IHardwareEncoder::Create();
  ASSERT_TRUE(encoder);
  encoder->SetCodec(IHardwareEncoder::Codec::H264);
  EncoderPipeline pipeline(std::move(encoder));

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Output> units;
  std::atomic<bool> overrun{false};
  std::atomic<int> overrunCalls{0};
  pipeline.SetOutputCallback([&](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
    if (overrun.load()) {  // what the instance does with a unit too large for the wire
      pipeline.TriggerEmergencyCompression(30);
      if (pipeline.GopSize() > 1) {
        pipeline.RequestKeyframe();
      }
      ++overrunCalls;
    }
    std::lock_guard lock(mutex);
    units.push_back(Output{std::vector<uint8_t>(data, data + size), keyframe, pts});
    cv.notify_all();
  });
  auto unitCount = [&] {
    std::lock_guard lock(mutex);
    return units.size();
  };
  auto waitForUnits = [&](size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kWaitTimeout, [&] { return units.size() >= count; });
  };
  // Noise, so that a frame takes the codec long enough to be still in flight at the rebuild.
  std::vector<uint8_t> noise(640 * 480 * 4);
  std::mt19937 random(7);
  for (uint8_t& byte : noise) {
    byte = static_cast<uint8_t>(random());
  }
  uint64_t pts = 0;
  auto feed = [&](int width, int height) {
    pipeline.EncodeBGRA(noise.data(), width, height, width * 4, pts++);
  };

  ASSERT_TRUE(pipeline.Configure(640, 480, 4000000, 30));
  for (int i = 0; i < 5; ++i) {
    feed(640, 480);
  }
  ASSERT_TRUE(waitForUnits(1));

  // In place, to another GOP (a session rebuild) and size, with frames in flight whose output
  // reports overruns. H.264 only: libx265's own worker threads synchronise in ways TSan cannot see.
  overrun = true;
  for (int i = 0; i < 3; ++i) {
    feed(640, 480);
  }
  Config config = ConfigOf(480, 360, 4000000);
  config.codec = IHardwareEncoder::Codec::H264;
  config.gopMode = 30;
  auto reconfigured =
      std::async(std::launch::async, [&] { pipeline.RequestReconfigureConservative(config); });
  if (reconfigured.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "in-place reconfigure deadlocked with output in flight";
    std::abort();  // the stuck threads cannot be joined
  }
  EXPECT_GE(overrunCalls.load(), 1);
  overrun = false;
  EXPECT_EQ(pipeline.GetCodec(), IHardwareEncoder::Codec::H264);
  EXPECT_EQ(pipeline.TargetWidth(), 480);
  EXPECT_EQ(pipeline.GopSize(), 30);

  // Seamless, to a third size: frames keep coming until the clone has been swapped in.
  Config seamless = config;
  seamless.width = 320;
  seamless.height = 240;
  pipeline.RequestReconfigure(seamless);
  bool swapped = false;
  for (int i = 0; i < 300 && !swapped; ++i) {
    const size_t before = unitCount();
    feed(480, 360);
    ASSERT_TRUE(waitForUnits(before + 1));
    for (const auto& row : CsvRows()) {
      swapped = swapped || (row.size() > 1 && row[1] == "Seamless");
    }
  }
  ASSERT_TRUE(swapped);
  // The new encoder's first keyframe (asked for by the swap) may take a few frames to come out.
  const size_t mark = unitCount();
  auto keyframeAfterMark = [&] {
    std::lock_guard lock(mutex);
    return std::any_of(units.begin() + static_cast<long>(mark), units.end(),
                       [](const Output& o) { return o.keyframe; });
  };
  for (int i = 0; i < 300 && !keyframeAfterMark(); ++i) {
    const size_t before = unitCount();
    feed(480, 360);
    ASSERT_TRUE(waitForUnits(before + 1));
  }
  ASSERT_TRUE(keyframeAfterMark());
  const size_t more = unitCount() + 3;
  for (int i = 0; i < 3; ++i) {
    feed(480, 360);
  }
  ASSERT_TRUE(waitForUnits(more));
  pipeline.Shutdown();

  // From that keyframe on, everything decodes at the new size.
  std::vector<Output> tail;
  {
    std::lock_guard lock(mutex);
    tail.assign(units.begin() + static_cast<long>(mark), units.end());
  }
  auto key = std::find_if(tail.begin(), tail.end(), [](const Output& o) { return o.keyframe; });
  ASSERT_NE(key, tail.end());
  TestSupport::AvDecoder decoder(TestSupport::AvDecoder::Codec::H264);
  ASSERT_TRUE(decoder.ok());
  std::vector<TestSupport::DecodedPicture> pictures;
  for (auto it = key; it != tail.end(); ++it) {
    EXPECT_TRUE(decoder.Decode(it->bytes.data(), it->bytes.size(), &pictures)) << decoder.error();
  }
  EXPECT_TRUE(decoder.Flush(&pictures));
  ASSERT_FALSE(pictures.empty());
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
  }
}

TEST_F(EncoderPipelineTest, SeamlessSwapSelfTestPasses) {
  std::string out;
  EXPECT_TRUE(EncoderPipeline::RunSelfTest("P1.1", out)) << out;
  EXPECT_EQ(out.rfind("forwarded=", 0), 0u) << out;
  EXPECT_NE(out.find(" swaps=1"), std::string::npos) << out;
  EXPECT_EQ(out.find("err="), std::string::npos) << out;
}

TEST_F(EncoderPipelineTest, SelfTestOfAnotherNameGoesToThePlatform) {
  std::string out;
  EXPECT_TRUE(EncoderPipeline::RunSelfTest("M2.3", out));
  EXPECT_EQ(out, "n/a on macOS (M2.3 is a Windows MFT self-test)");
}

}  // namespace
}  // namespace Glasswing
