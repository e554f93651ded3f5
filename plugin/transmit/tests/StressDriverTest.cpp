// The stress driver: its setting, pace and pattern, and the driver itself feeding a real pipeline
// of an instance on the fake host, one per process, stopped with the instance.
#include "transmit/StressDriver.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oslog/OsLog.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/InstanceHarness.h"

namespace Glasswing::Testing {
namespace {

using Kind = StressSetting::Kind;

TEST(StressSetting, OneDigitPicksAModeAndAnythingElseIsRefused) {
  struct Case {
    const char* value;
    Kind kind;
    StressMode mode;  // level, realistic, pro4K, keyframes, flipRes
  };
  // An unset or empty value is off, not an error. Digits without a mode of their own, such as 7
  // and 9, are on with no flags. A valid first digit isn't enough: "12" and "5 " are refused for
  // their length.
  const Case cases[] = {
      {nullptr, Kind::Off, {}},
      {"", Kind::Off, {}},
      {"0", Kind::Off, {}},
      {"1", Kind::On, {1, false, false, false, false}},
      {"2", Kind::On, {2, false, false, true, false}},
      {"3", Kind::On, {3, false, false, true, true}},
      {"4", Kind::On, {4, true, false, false, false}},
      {"5", Kind::On, {5, true, true, true, false}},
      {"6", Kind::On, {6, true, true, true, true}},
      {"7", Kind::On, {7, false, false, false, false}},
      {"9", Kind::On, {9, false, false, false, false}},
      {"00", Kind::Malformed, {}},
      {"12", Kind::Malformed, {}},
      {"5 ", Kind::Malformed, {}},
      {"-1", Kind::Malformed, {}},
      {"yes", Kind::Malformed, {}},
  };
  for (const Case& c : cases) {
    const StressSetting s = ParseStressSetting(c.value);
    // A std::string can't be built from a null pointer, so the unset case gets a printable name.
    const std::string name = c.value ? c.value : "(unset)";
    ASSERT_EQ(s.kind, c.kind) << name;
    // The mode is compared only when the setting is on; the other cases leave it empty in the
    // table.
    if (c.kind != Kind::On) continue;
    EXPECT_EQ(s.mode.level, c.mode.level) << name;
    EXPECT_EQ(s.mode.realistic, c.mode.realistic) << name;
    EXPECT_EQ(s.mode.pro4K, c.mode.pro4K) << name;
    EXPECT_EQ(s.mode.keyframes, c.mode.keyframes) << name;
    EXPECT_EQ(s.mode.flipRes, c.mode.flipRes) << name;
  }
}

TEST(StressSetting, RealisticPaceChangesEveryFiveSeconds) {
  // Five seconds in nanoseconds. The normal pace cycles through 33, 16 and 8 ms, so the fourth
  // spell is back at 33, while the 4K pace alternates between 33 and 16 and never reaches 8.
  constexpr int64_t kSpell = 5'000'000'000;
  const int normal[] = {33, 16, 8, 33};
  const int fourK[] = {33, 16, 33, 16};
  for (int spell = 0; spell < 4; ++spell) {
    // The normal pace is sampled 1 ns into a spell and the 4K pace 1 ns before its end, so both
    // edges of a spell are covered.
    EXPECT_EQ(StressPacingMs(false, spell * kSpell + 1), normal[spell]) << spell;
    EXPECT_EQ(StressPacingMs(true, spell * kSpell + kSpell - 1), fourK[spell]) << spell;
  }
}

TEST(StressSetting, PatternMovesSevenStepsAFrame) {
  std::vector<uint8_t> px(4 * 2 * 4, 0);
  FillStressPattern(px.data(), 4, 2, 1);
  // Rows are packed at 4 bytes a pixel, so x 3, y 1 in a width of 4 starts at byte (4 + 3) * 4 =
  // 28.
  const uint8_t* p31 = &px[(1 * 4 + 3) * 4];  // x 3, y 1
  EXPECT_EQ(p31[0], 10);                      // 7 + 3
  EXPECT_EQ(p31[1], 250);                     // 1 - 7, wrapped
  EXPECT_EQ(p31[2], 5);                       // 7 ^ 1 ^ 3
  EXPECT_EQ(p31[3], 255);
  // Frame 40 moves the pattern by 7 * 40 = 280, which doesn't fit a byte: 280 - 256 = 24, and -280
  // + 512 = 232. At x 0, y 0 nothing else is mixed in.
  FillStressPattern(px.data(), 4, 2, 40);
  EXPECT_EQ(px[0], 24);   // 280 wrapped
  EXPECT_EQ(px[1], 232);  // -280 wrapped
  EXPECT_EQ(px[2], 24);
}

// ---- The driver in an instance ----

constexpr int64_t kFlipNs = 2'000'000'000;

// Builds instances on the fake host, clock and encoders, with the stress setting taken from a
// member in place of the environment. Instances made by a test are its locals and so are gone
// before the members they point to.
struct StressFixture : public ::testing::Test {
  std::unique_ptr<TransmitInstance> Make() {
    TransmitInstance::Options options;
    options.hub = h.hub.hub.get();
    options.clock = &h.clock;
    options.encoderFactory = h.encoders.Factory();
    options.diagnostics.gpuBench = false;
    options.diagnostics.alphaProbe = false;
    // Called when the instance wants the setting, not copied at construction, so a later Set is
    // seen by the next Start.
    options.diagnostics.stressSetting = [this] {
      std::lock_guard lock(mutex);
      return setting;
    };
    return std::make_unique<TransmitInstance>(h.host.BasicSuite(), std::move(options));
  }
  void Set(std::optional<std::string> value) {
    std::lock_guard lock(mutex);
    setting = std::move(value);
  }
  // Waits (bounded far beyond any scheduling delay) until the condition holds.
  static bool WaitFor(const std::function<bool()>& condition) {
    // Real time on purpose: the driver runs on its own thread, and the fake clock moves only when
    // it is advanced.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool WaitForFrames(size_t index, size_t count) {
    return WaitFor([&] {
      // There may be no record until the encoder has been made; that counts as not ready yet
      // rather than as a failure.
      auto record = h.encoders.Record(index);
      return record && record->Frames().size() >= count;
    });
  }
  bool WaitForLine(const std::string& text) {
    return WaitFor([&] { return log.Contains(text); });
  }
  // Moves the clock past the next flip time at which the driver picks this flip (0 size, 1 GOP,
  // 2 codec).
  void AdvanceToFlip(int which) {
    const int64_t now = h.clock.NowNs();
    // Starts at the second flip time from now, so the jump is always longer than one interval. At
    // 3 s this gives (3 + 2) / 2 + 1 = 3, so flip 0 moves the clock to 6 s, while flip 1 goes on
    // to 4 and 8 s. The argument must be 0, 1 or 2, or the search never ends.
    int64_t q = (now + kFlipNs) / kFlipNs + 1;
    while (q % 3 != which) ++q;
    h.clock.AdvanceNs(q * kFlipNs - now);
  }
  uint64_t StoppedAfter() const {
    for (const auto& r : log.Records()) {
      const std::string prefix = "[STRESS] driver stopped after ";
      // Takes the first matching line and reads the digits after the prefix; stoull stops at the
      // first character that isn't one. With no such line the result is 0.
      if (r.message.rfind(prefix, 0) == 0) return std::stoull(r.message.substr(prefix.size()));
    }
    return 0;
  }

  OsLog::CaptureSink log;
  InstanceHarness h;
  std::mutex mutex;
  std::optional<std::string> setting;
};

TEST_F(StressFixture, FeedsKeyframesOfItsPatternAndStopsWithTheInstance) {
  Set("2");
  auto inst = Make();
  inst->Start();
  ASSERT_TRUE(inst->StressDriverRunning());
  ASSERT_TRUE(WaitForFrames(0, 10));
  EXPECT_TRUE(
      log.Contains("[STRESS] GW_STRESS=2 — starting synthetic stress driver (realistic=0 "
                   "pro4K=0 keyframes=1 flipRes=0). NOT for production."));
  EXPECT_TRUE(log.Contains(
      "[STRESS] initial encoder Configure 720x1280 HEVC gop=1 (pro4K=0) — encode path now armed"));

  inst.reset();  // joins the driver before the pipeline shuts down
  const auto record = h.encoders.Record(0);
  const auto frames = record->Frames();
  ASSERT_GE(frames.size(), 10u);
  // Holds only after the join: the driver's own total must match the frames that reached the
  // encoder, so none was lost on the way.
  EXPECT_EQ(StoppedAfter(), frames.size());
  const auto configures = record->Configures();
  ASSERT_FALSE(configures.empty());
  EXPECT_EQ(configures[0].width, 720);
  EXPECT_EQ(configures[0].height, 1280);
  EXPECT_EQ(configures[0].fps, 30);
  EXPECT_EQ(configures[0].bitrate, 150'000'000u);
  // Mode 2 asks for a keyframe with each frame, so there are at least as many requests as frames.
  EXPECT_GE(static_cast<size_t>(record->KeyframeRequests()), frames.size());
  for (size_t k = 0; k < 10; ++k) {
    const uint8_t step = static_cast<uint8_t>(7 * k);
    // The first pixel has no share from x or y, so it shows the frame step alone, lowest byte
    // first. Frame 1 gives 7, 249, 7 and 255, which is 0xFF07F907.
    const uint32_t pixel = uint32_t{step} | uint32_t{static_cast<uint8_t>(-step)} << 8 |
                           uint32_t{step} << 16 | 0xFF000000u;
    EXPECT_EQ(frames[k].width, 720) << k;
    EXPECT_EQ(frames[k].height, 1280) << k;
    EXPECT_EQ(frames[k].stride, 2880) << k;
    // Multiplying before dividing keeps the rounding from adding up: frame 2 is at 33333, whereas
    // twice the rounded 16666 would be 33332.
    EXPECT_EQ(frames[k].pts, k * 1'000'000 / 60) << k;
    EXPECT_TRUE(frames[k].keyframe) << k;
    EXPECT_EQ(frames[k].firstPixel, pixel) << k;
  }
}

TEST_F(StressFixture, OneDriverPerProcessAndTheClaimPassesOnOnlyWhenItStops) {
  Set("1");
  auto first = Make();
  auto second = Make();
  first->Start();
  second->Start();
  EXPECT_TRUE(first->StressDriverRunning());
  EXPECT_FALSE(second->StressDriverRunning());
  EXPECT_TRUE(
      log.Contains("[STRESS] another instance already owns the stress driver — this "
                   "instance stays passive"));
  first->Stop();  // the driver lives until the instance goes
  // Starting again asks for the claim again, and it is still refused because the first instance
  // has only been stopped, not destroyed.
  second->Start();
  EXPECT_FALSE(second->StressDriverRunning());

  first.reset();
  second->Start();
  EXPECT_TRUE(second->StressDriverRunning());
  EXPECT_EQ(log.Count("[STRESS] GW_STRESS=1 — starting synthetic stress driver"), 2u);
  // The second driver feeds an encoder of its own, so its frames are in the second record.
  ASSERT_TRUE(WaitForFrames(1, 1));
  second.reset();
  EXPECT_EQ(log.Count("[STRESS] driver stopped after "), 2u);
}

TEST_F(StressFixture, OffOrMalformedRunsNothingAndEveryStartReadsTheSettingAgain) {
  struct Case {
    std::optional<std::string> value;
    const char* refusal;  // null: silent
  };
  const Case cases[] = {
      {std::nullopt, nullptr},
      {"", nullptr},
      {"0", nullptr},
      {"5x",
       "[STRESS] GW_STRESS='5x' is not a stress mode (one digit, 0 = off) — no stress driver"},
      {"on",
       "[STRESS] GW_STRESS='on' is not a stress mode (one digit, 0 = off) — no stress driver"},
  };
  // One instance is started for all the cases without a Stop in between, so an earlier refusal
  // must not stick and block the valid setting at the end.
  auto inst = Make();
  for (const Case& c : cases) {
    Set(c.value);
    inst->Start();
    EXPECT_FALSE(inst->StressDriverRunning()) << c.value.value_or("(unset)");
    if (c.refusal) {
      // The log isn't cleared between cases. Each refusal quotes its own value, so a line from an
      // earlier case can't satisfy a later one.
      EXPECT_TRUE(log.Contains(c.refusal)) << *c.value;
    }
  }
  EXPECT_FALSE(log.Contains("starting synthetic stress driver"));
  Set("1");
  inst->Start();
  EXPECT_TRUE(inst->StressDriverRunning());
}

TEST_F(StressFixture, FlipsGopCodecAndSizeEveryTwoSeconds) {
  Set("3");
  auto inst = Make();
  inst->Start();
  ASSERT_TRUE(WaitForFrames(0, 1));
  const auto record = h.encoders.Record(0);

  // The flip depends on which interval the clock is in. Each step waits for its log line before
  // the clock moves again, since a further jump could pass over a flip the driver hasn't seen yet.
  AdvanceToFlip(1);
  ASSERT_TRUE(WaitForLine("[STRESS] flip gop -> 600"));
  // The log line alone doesn't show that the encoder got the new GOP, so the record is polled too,
  // under its mutex because the pipeline writes it from another thread.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(record->mutex);
    return record->gopSize == 600;
  }));
  AdvanceToFlip(2);
  ASSERT_TRUE(WaitForLine("[STRESS] flip codec -> H264"));
  AdvanceToFlip(0);
  ASSERT_TRUE(WaitForLine("[STRESS] flip res -> 540x960"));
  ASSERT_TRUE(WaitFor([&] {
    const auto frames = record->Frames();
    return !frames.empty() && frames.back().width == 540 && frames.back().height == 960;
  }));
  EXPECT_TRUE(log.Contains("[STRESS] alive: "));
  // Joins the driver, so the codec and the last configuration can't change any more while they are
  // checked.
  inst.reset();
  {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->codec, IHardwareEncoder::Codec::H264);
  }
  const auto configures = record->Configures();
  EXPECT_EQ(configures.back().width, 540);
  EXPECT_EQ(configures.back().height, 960);
}

TEST_F(StressFixture, ProFourKIsPacedAtUltraHdSizes) {
  Set("5");
  auto inst = Make();
  inst->Start();
  ASSERT_TRUE(WaitForFrames(0, 2));
  EXPECT_TRUE(
      log.Contains("[STRESS] GW_STRESS=5 — starting synthetic stress driver (realistic=1 "
                   "pro4K=1 keyframes=1 flipRes=0). NOT for production."));
  EXPECT_TRUE(log.Contains(
      "[STRESS] initial encoder Configure 3840x2160 HEVC gop=1 (pro4K=1) — encode path now armed"));
  inst.reset();
  const auto frames = h.encoders.Record(0)->Frames();
  EXPECT_EQ(frames[0].width, 3840);
  EXPECT_EQ(frames[0].height, 2160);
  EXPECT_EQ(frames[0].stride, 3840 * 4);
}

}  // namespace
}  // namespace Glasswing::Testing
