#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encode/AutoBitrate.h"

namespace Glasswing {
namespace {

using Report = AutoBitrate::Report;
using Sample = AutoBitrate::Sample;

// ---------------------------------------------------------------------------------------------
// The ceiling

TEST(AutoBitrateFullTest, CeilingByPictureRateGopAndCodec) {
  const struct {
    int width, height, fps, gop;
    bool h264;
    uint32_t bps;
  } cases[] = {
      {1920, 1080, 30, 30, false, 15000000},      // 12,441,600 raised to the minimum
      {3840, 2160, 60, 1, false, 150000000},      // 298,598,400 capped
      {1920, 1080, 60, 1, true, 104509440},       // 0.6 × 1.4 bits per pixel
      {1920, 1080, 60, 30, false, 24883200},      // 0.2
      {3840, 2160, 60, 30, false, 99532800},      // 0.2
      {1920, 1080, 60, 0, false, 74649600},       // GOP below 2: 0.6
      {1920, 1080, 60, -3, false, 74649600},      //
      {1920, 1080, 60, 2, false, 43545600},       // GOP 2 to 10: 0.35
      {1920, 1080, 60, 10, false, 43545600},      //
      {1920, 1080, 60, 11, false, 24883200},      // GOP 11 and up: 0.2
      {1920, 1080, 60, 5, true, 60963839},        // 0.35 × 1.4 in doubles: 60,963,839.99999999
      {1920, 1080, 30, 5, true, 30481919},        // 30,481,919.999999996
      {1920, 1080, 60, 30, true, 34836480},       // 0.2 × 1.4
      {1920, 1080, 0, 1, false, 37324800},        // no frame rate: 30
      {1920, 1080, -24, 1, false, 37324800},      //
      {1921, 1081, 29, 5, false, 21077500},       // 21,077,500.15 truncated
      {0, 1080, 60, 1, false, 150000000},         // no picture: the maximum
      {1920, -1, 60, 1, false, 150000000},        //
      {100000, 100000, 240, 1, true, 150000000},  // far past 32 bits before the clamp
      {16, 16, 1, 30, false, 15000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutoBitrate::FullBitrateFor(c.width, c.height, c.fps, c.gop, c.h264), c.bps)
        << c.width << "x" << c.height << "@" << c.fps << " gop " << c.gop << " h264 " << c.h264;
  }
}

// ---------------------------------------------------------------------------------------------
// Verdicts

Sample MakeSample(uint32_t received, uint32_t lost, uint64_t queueSumUs, uint32_t reports,
                  uint32_t late = 0) {
  Sample s;
  s.windowMs = 2000;
  s.bytes = 1000000;
  s.receivedPackets = received;
  s.lostPackets = lost;
  s.queueDelaySumUs = queueSumUs;
  s.reports = reports;
  s.lateFrames = late;
  return s;
}

TEST(AutoBitrateJudgeTest, VerdictsAndReasons) {
  const struct {
    const char* what;
    Sample sample;
    int verdict;
    const char* reason;  // nullptr: reason left as it was
  } cases[] = {
      {"clean", MakeSample(1000, 0, 40000, 2), AutoBitrate::kClean, nullptr},
      {"199 packets never count as loss", MakeSample(100, 99, 0, 1), AutoBitrate::kClean, nullptr},
      {"10 % is severe", MakeSample(180, 20, 0, 1), AutoBitrate::kSevere, "10% loss"},
      {"9.05 % is mild", MakeSample(1819, 181, 0, 1), AutoBitrate::kMild, "9% loss"},
      {"3 % is mild", MakeSample(194, 6, 0, 1), AutoBitrate::kMild, "3% loss"},
      {"2.5 % is clean", MakeSample(195, 5, 0, 1), AutoBitrate::kClean, nullptr},
      {"300 ms queue is severe", MakeSample(1000, 0, 1200000, 4), AutoBitrate::kSevere,
       "a 300 ms queue"},
      {"299.999 ms queue is mild", MakeSample(1000, 0, 1199996, 4), AutoBitrate::kMild,
       "a 300 ms queue"},
      {"120 ms queue is mild", MakeSample(1000, 0, 240000, 2), AutoBitrate::kMild,
       "a 120 ms queue"},
      {"119.9 ms queue is clean", MakeSample(1000, 0, 239800, 2), AutoBitrate::kClean, nullptr},
      {"no report: queue not looked at", MakeSample(1000, 0, 900000000, 0), AutoBitrate::kClean,
       nullptr},
      {"one late frame", MakeSample(1000, 0, 0, 1, 1), AutoBitrate::kMild, "1 late frame"},
      {"two late frames", MakeSample(1000, 0, 0, 1, 2), AutoBitrate::kMild, "2 late frames"},
      {"severe loss before queue", MakeSample(880, 120, 2000000, 4), AutoBitrate::kSevere,
       "12% loss"},
      {"severe queue before mild loss", MakeSample(950, 50, 1600000, 4), AutoBitrate::kSevere,
       "a 400 ms queue"},
      {"mild loss before mild queue and late frames", MakeSample(960, 40, 600000, 4, 3),
       AutoBitrate::kMild, "4% loss"},
      {"mild queue before late frames", MakeSample(1000, 0, 500000, 4, 3), AutoBitrate::kMild,
       "a 125 ms queue"},
      // The packet counts add up past 32 bits: 500,000,000 of 4,500,000,000 is 11 %.
      {"counts past 32 bits", MakeSample(4000000000u, 500000000u, 0, 1), AutoBitrate::kSevere,
       "11% loss"},
      {"everything lost", MakeSample(0, 0xFFFFFFFFu, 0, 1), AutoBitrate::kSevere, "100% loss"},
  };
  for (const auto& c : cases) {
    std::string reason = "untouched";
    EXPECT_EQ(AutoBitrate::Judge(c.sample, reason), c.verdict) << c.what;
    EXPECT_EQ(reason, c.reason ? c.reason : "untouched") << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Scenario scripts. Each row is one window: `reports` reports of `reportMs` each, all alike, fed
// at a clock that advances by reportMs after every report. Every report but the window's last
// must return false and leave the rate where it was; the last one is checked against the row.

struct Traffic {
  uint32_t bytes = 0;  // per report
  uint32_t received = 0;
  uint32_t lost = 0;
  uint32_t late = 0;
  uint32_t queueUs = 0;
};

// 1000 datagrams and the given throughput over a window of `windowMs`, split over `reports`.
Traffic Link(uint64_t throughputBps, uint32_t windowMs, uint32_t reports, uint32_t lostPer1000 = 0,
             uint32_t queueUs = 20000, uint32_t late = 0) {
  Traffic t;
  t.bytes = static_cast<uint32_t>(throughputBps * windowMs / 8000 / reports);
  t.lost = lostPer1000 / reports;
  t.received = (1000 - lostPer1000) / reports;
  t.queueUs = queueUs;
  t.late = late;
  return t;
}

struct Expect {
  bool judged = false;
  bool changed = false;
  uint32_t oldBps = 0;
  uint32_t newBps = 0;
  std::string reason;
  uint32_t current = 0;
};

// Judged and dropped (warm-up), or a window not closed yet: the rate stays `bps`.
Expect Kept(uint32_t bps) { return {false, false, 0, 0, "", bps}; }
// Judged, the rate did not move.
Expect Same(uint32_t bps, std::string reason = "") { return {true, false, bps, bps, reason, bps}; }
// Judged, the rate moved.
Expect Move(uint32_t from, uint32_t to, std::string reason = "") {
  return {true, true, from, to, reason, to};
}

struct Window {
  uint32_t full;
  uint32_t reports;
  uint32_t reportMs;
  Traffic traffic;
  Expect expect;
};

class AutoBitrateScenarioTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kStartMs = 100000;

  // Runs the rows; returns the clock time of the last report of the last window.
  uint64_t Run(const std::vector<Window>& rows) {
    uint64_t lastMs = now_;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Window& w = rows[i];
      const Traffic& t = w.traffic;
      const Report report{w.reportMs, t.bytes, t.received, t.lost, t.late, t.queueUs};
      for (uint32_t k = 0; k < w.reports; ++k) {
        const uint32_t before = abr_.currentBps;
        const bool wasInitialized = abr_.initialized;
        AutoBitrate::Decision d;
        d.reason = "sentinel";
        lastMs = now_;
        const bool judged = abr_.OnReport(report, now_, w.full, d);
        now_ += w.reportMs;
        if (k + 1 < w.reports) {
          EXPECT_FALSE(judged) << "row " << i << " report " << k;
          if (wasInitialized && w.full == rows[i > 0 ? i - 1 : 0].full) {
            EXPECT_EQ(abr_.currentBps, before) << "row " << i << " report " << k;
          }
          EXPECT_EQ(d.reason, "sentinel") << "row " << i << ": decision written";
          continue;
        }
        const Expect& e = w.expect;
        EXPECT_EQ(judged, e.judged) << "row " << i;
        EXPECT_EQ(abr_.currentBps, e.current) << "row " << i;
        if (judged && e.judged) {
          EXPECT_EQ(d.changed, e.changed) << "row " << i;
          EXPECT_EQ(d.oldBps, e.oldBps) << "row " << i;
          EXPECT_EQ(d.newBps, e.newBps) << "row " << i;
          EXPECT_EQ(d.reason, e.reason) << "row " << i;
        } else {
          EXPECT_EQ(d.reason, "sentinel") << "row " << i << ": decision written";
        }
      }
    }
    return lastMs;
  }

  AutoBitrate abr_;
  uint64_t now_ = kStartMs;
};

constexpr uint32_t k20M = 20000000;

// The controller's own worked example: full 20 Mbit/s, reports of 500 ms, four to a window.
TEST_F(AutoBitrateScenarioTest, WorkedExampleCutHoldRisesAndSnap) {
  const Traffic clean = Link(18000000, 2000, 4);
  const Traffic lossy = Link(9000000, 2000, 4, 120);  // 12 % loss, 9 Mbit/s arrived
  const std::string why = "12% loss";

  const uint64_t cutAt = Run({
      {k20M, 4, 500, clean, Kept(k20M)},  // closes 1.5 s after the first report: warm-up
      {k20M, 4, 500, clean, Kept(k20M)},  // 3.5 s: warm-up
      {k20M, 4, 500, lossy, Move(k20M, 4500000, why)},  // 5.5 s: half of 9 Mbit/s
  });
  EXPECT_EQ(abr_.lastCutBps, k20M);
  EXPECT_EQ(abr_.holdUntilMs, cutAt + 6000);
  EXPECT_EQ(abr_.reason, why);

  Run({
      {k20M, 4, 500, clean, Same(4500000, why)},  // clean 1
      {k20M, 4, 500, clean, Same(4500000, why)},  // clean 2
      // Clean 3, just at the end of the hold: +10 % + 100,000, rounded to 50,000 (python3).
      {k20M, 4, 500, clean, Move(4500000, 5050000, why)},
      {k20M, 4, 500, clean, Move(5050000, 5650000, why)},
      {k20M, 4, 500, clean, Move(5650000, 6300000, why)},
      {k20M, 4, 500, clean, Move(6300000, 7050000, why)},
      {k20M, 4, 500, clean, Move(7050000, 7850000, why)},
      {k20M, 4, 500, clean, Move(7850000, 8750000, why)},
      {k20M, 4, 500, clean, Move(8750000, 9750000, why)},
      {k20M, 4, 500, clean, Move(9750000, 10850000, why)},
      {k20M, 4, 500, clean, Move(10850000, 12050000, why)},
      {k20M, 4, 500, clean, Move(12050000, 13350000, why)},
      {k20M, 4, 500, clean, Move(13350000, 14800000, why)},
      {k20M, 4, 500, clean, Move(14800000, 16400000, why)},
      {k20M, 4, 500, clean, Move(16400000, 18150000, why)},  // 16.4 M is below 0.85 × 20 M
      {k20M, 4, 500, clean, Move(18150000, 18900000, why)},  // near the last cut: +4 %
      {k20M, 4, 500, clean, Move(18900000, k20M, "")},       // 19.656 M snaps to the ceiling
      {k20M, 4, 500, clean, Same(k20M)},
  });
  EXPECT_EQ(abr_.lastCutBps, 0u);
  EXPECT_EQ(abr_.reason, "");
}

TEST_F(AutoBitrateScenarioTest, SecondMildWindowInARowCutsByAFifth) {
  // Single reports of 2000 ms are windows of their own; the first two fall in the warm-up (the
  // third closes exactly 4000 ms after the first report and counts).
  const Traffic clean = Link(15000000, 2000, 1);
  const Traffic mild = Link(15000000, 2000, 1, 30);  // 3 % loss
  const Traffic late = Link(15000000, 2000, 1, 0, 20000, 2);
  Run({
      {k20M, 1, 2000, clean, Kept(k20M)},
      {k20M, 1, 2000, clean, Kept(k20M)},
      {k20M, 1, 2000, mild, Same(k20M)},  // first mild: watched
      {k20M, 1, 2000, mild, Move(k20M, 16000000, "3% loss")},
      {k20M, 1, 2000, late, Same(16000000, "3% loss")},  // third mild in a row, inside the hold
      {k20M, 1, 2000, late, Same(16000000, "3% loss")},
      {k20M, 1, 2000, late, Move(16000000, 12800000, "2 late frames")},  // hold over
      {k20M, 1, 2000, clean, Same(12800000, "2 late frames")},
      {k20M, 1, 2000, mild, Same(12800000, "2 late frames")},  // the mild streak starts over
  });
}

TEST_F(AutoBitrateScenarioTest, MildCleanMildDoesNotCut) {
  const Traffic clean = Link(15000000, 2000, 2);
  const Traffic mild = Link(15000000, 2000, 2, 0, 150000);  // a 150 ms queue
  Run({
      {k20M, 2, 1000, clean, Kept(k20M)},  // reports of 1000 ms pair up
      {k20M, 2, 1000, clean, Kept(k20M)},
      {k20M, 2, 1000, mild, Same(k20M)},
      {k20M, 2, 1000, clean, Same(k20M)},
      {k20M, 2, 1000, mild, Same(k20M)},
      {k20M, 2, 1000, clean, Same(k20M)},
  });
}

TEST_F(AutoBitrateScenarioTest, SevereInsideTheHoldChangesNothingButTheCleanStreak) {
  const Traffic clean = Link(15000000, 2000, 1);
  const Traffic lossy = Link(1000000, 2000, 1, 150);  // 15 %; 1 Mbit/s is not believable at 20 M
  const Traffic queued = Link(15000000, 2000, 1, 0, 300000);
  Run({
      {k20M, 1, 2000, clean, Kept(k20M)},
      {k20M, 1, 2000, clean, Kept(k20M)},
      {k20M, 1, 2000, lossy, Move(k20M, 10000000, "15% loss")},  // half of the current rate
      {k20M, 1, 2000, clean, Same(10000000, "15% loss")},
      {k20M, 1, 2000, queued, Same(10000000, "15% loss")},           // severe, held
      {k20M, 1, 2000, clean, Same(10000000, "15% loss")},            // hold over, clean 1 again
      {k20M, 1, 2000, clean, Same(10000000, "15% loss")},            // clean 2
      {k20M, 1, 2000, clean, Move(10000000, 11100000, "15% loss")},  // clean 3 rises
      // A rise sets no hold: the next severe window cuts at once, here by half of 11.1 M.
      {k20M, 1, 2000, queued, Move(11100000, 5550000, "a 300 ms queue")},
  });
}

// Each case: a fresh controller at 20 M, past the warm-up, then one severe window of 2000 ms.
TEST(AutoBitrateCutTest, SevereCutBase) {
  const struct {
    const char* what;
    uint64_t throughput;
    uint32_t newBps;
  } cases[] = {
      {"believable throughput: half of it", 9000000, 4500000},
      {"throughput above the rate: half the rate", 30000000, 10000000},
      {"exactly a quarter of the rate is believed", 5000000, 2500000},
      {"below a quarter: half the rate", 4990000, 10000000},
      {"5,025,000 rounds away from zero", 10050000, 5050000},
      {"5,024,000 rounds down", 10048000, 5000000},
      {"no bytes at all: half the rate", 0, 10000000},
  };
  for (const auto& c : cases) {
    AutoBitrate abr;
    AutoBitrate::Decision d;
    const Report clean{2000, 4000000, 1000, 0, 0, 10000};
    ASSERT_FALSE(abr.OnReport(clean, 0, k20M, d));
    ASSERT_FALSE(abr.OnReport(clean, 2000, k20M, d));
    const Report severe{2000, static_cast<uint32_t>(c.throughput / 4), 880, 120, 0, 10000};
    ASSERT_TRUE(abr.OnReport(severe, 4000, k20M, d)) << c.what;
    EXPECT_EQ(d.newBps, c.newBps) << c.what;
    EXPECT_EQ(abr.currentBps, c.newBps) << c.what;
    EXPECT_TRUE(d.changed) << c.what;
    EXPECT_EQ(d.reason, "12% loss") << c.what;
    EXPECT_EQ(abr.lastCutBps, k20M) << c.what;
    EXPECT_EQ(abr.holdUntilMs, 10000u) << c.what;
  }
}

TEST_F(AutoBitrateScenarioTest, CutsStopAtTheFloor) {
  const Traffic clean = Link(15000000, 2000, 1);
  const Traffic at5M = Link(5000000, 2000, 1, 200);
  const Traffic at1_5M = Link(1500000, 2000, 1, 200);
  Run({
      {k20M, 1, 2000, clean, Kept(k20M)},
      {k20M, 1, 2000, clean, Kept(k20M)},
      {k20M, 1, 2000, at5M, Move(k20M, 2500000, "20% loss")},
      {k20M, 1, 2000, at5M, Same(2500000, "20% loss")},
      {k20M, 1, 2000, at5M, Same(2500000, "20% loss")},
      {k20M, 1, 2000, at1_5M, Move(2500000, 1000000, "20% loss")},  // 750,000 raised to 1 M
      {k20M, 1, 2000, at1_5M, Same(1000000, "20% loss")},
      {k20M, 1, 2000, at1_5M, Same(1000000, "20% loss")},
      {k20M, 1, 2000, at1_5M, Same(1000000, "20% loss")},  // cut again, still 1 M
  });
  EXPECT_EQ(abr_.lastCutBps, 1000000u);
}

TEST_F(AutoBitrateScenarioTest, CeilingBelowTheFloorHoldsEverythingAtTheCeiling) {
  constexpr uint32_t kLow = 800000;
  const Traffic clean = Link(700000, 2000, 1);
  const Traffic lossy = Link(400000, 2000, 1, 300);
  Run({
      {kLow, 1, 2000, clean, Kept(kLow)},
      {kLow, 1, 2000, clean, Kept(kLow)},
      {kLow, 1, 2000, lossy, Same(kLow)},  // the cut lands on the ceiling: reason cleared
      {kLow, 1, 2000, clean, Same(kLow)},
      {kLow, 1, 2000, clean, Same(kLow)},
      {kLow, 1, 2000, clean, Same(kLow)},
      {kLow, 1, 2000, lossy, Same(kLow)},
  });
  EXPECT_EQ(abr_.lastCutBps, 0u);
}

TEST_F(AutoBitrateScenarioTest, CeilingChangeRescalesRateAndLastCut) {
  const uint32_t hd = AutoBitrate::FullBitrateFor(1920, 1080, 60, 30, false);
  const uint32_t uhd = AutoBitrate::FullBitrateFor(3840, 2160, 60, 30, false);
  ASSERT_EQ(hd, 24883200u);
  ASSERT_EQ(uhd, 99532800u);

  const Traffic clean = Link(15000000, 2000, 2);
  const Traffic lossy = Link(10000000, 2000, 2, 120);
  Run({
      {hd, 2, 1000, clean, Kept(hd)},
      {hd, 2, 1000, clean, Kept(hd)},
      {hd, 2, 1000, lossy, Move(hd, 5000000, "12% loss")},
  });
  EXPECT_EQ(abr_.lastCutBps, hd);

  // The first report at the new ceiling does not close the window, yet the rate is scaled at once.
  AutoBitrate::Decision d;
  const Report half{1000, 1875000, 500, 0, 0, 20000};
  EXPECT_FALSE(abr_.OnReport(half, now_, uhd, d));
  now_ += 1000;
  EXPECT_EQ(abr_.currentBps, 20000000u);
  EXPECT_EQ(abr_.lastCutBps, uhd);
  EXPECT_EQ(abr_.fullBps, uhd);

  Run({
      // Not a change: 20 M before and after this window, though the ceiling moved it from 5 M.
      {uhd, 1, 1000, clean, Same(20000000, "12% loss")},
      {uhd, 2, 1000, clean, Same(20000000, "12% loss")},
      // Clean 3 after the hold; 20 M is far below 0.85 × the scaled last cut: +10 % + 100,000.
      {uhd, 2, 1000, clean, Move(20000000, 22100000, "12% loss")},
      // Back down by the same factor: 22.1 M / 4.
      {hd, 2, 1000, clean, Move(5525000, 6200000, "12% loss")},
  });
  EXPECT_EQ(abr_.lastCutBps, hd);
}

TEST(AutoBitrateStateTest, FreshAndResetStateAndIgnoredCeiling) {
  AutoBitrate abr;
  AutoBitrate::Decision d;
  d.reason = "sentinel";
  const Report severe{2000, 500000, 800, 200, 3, 400000};

  // A ceiling of 0 is not a report at all.
  EXPECT_FALSE(abr.OnReport(severe, 5000, 0, d));
  EXPECT_FALSE(abr.initialized);
  EXPECT_EQ(abr.running.reports, 0u);
  EXPECT_EQ(abr.currentBps, 0u);

  // Drive it into a cut, then leave half a window behind.
  ASSERT_FALSE(abr.OnReport(severe, 5000, k20M, d));
  EXPECT_TRUE(abr.initialized);
  EXPECT_EQ(abr.firstReportMs, 5000u);
  ASSERT_FALSE(abr.OnReport(severe, 7000, k20M, d));
  ASSERT_TRUE(abr.OnReport(severe, 9000, k20M, d));
  EXPECT_EQ(abr.currentBps, 10000000u);
  ASSERT_FALSE(abr.OnReport(Report{1000, 1, 1, 0, 0, 0}, 10000, k20M, d));
  EXPECT_EQ(abr.running.reports, 1u);

  abr.Reset();
  EXPECT_FALSE(abr.initialized);
  EXPECT_EQ(abr.firstReportMs, 0u);
  EXPECT_EQ(abr.holdUntilMs, 0u);
  EXPECT_EQ(abr.currentBps, 0u);
  EXPECT_EQ(abr.fullBps, 0u);
  EXPECT_EQ(abr.lastCutBps, 0u);
  EXPECT_EQ(abr.mildStreak, 0);
  EXPECT_EQ(abr.cleanStreak, 0);
  EXPECT_EQ(abr.reason, "");
  EXPECT_EQ(abr.running.windowMs, 0u);
  EXPECT_EQ(abr.running.reports, 0u);
  EXPECT_EQ(abr.running.queueDelaySumUs, 0u);

  // After Reset the next report starts over: at the ceiling, with a fresh warm-up.
  d.reason = "sentinel";
  EXPECT_FALSE(abr.OnReport(severe, 12000, k20M, d));
  EXPECT_EQ(abr.currentBps, k20M);
  EXPECT_EQ(abr.firstReportMs, 12000u);
  EXPECT_FALSE(abr.OnReport(severe, 14000, k20M, d));
  EXPECT_EQ(abr.currentBps, k20M);
  EXPECT_EQ(d.reason, "sentinel");
}

// `changed` measures the move from the unrounded rate before the window: after a ceiling rescale
// that rate has a fraction, and truncating it first would turn 49,999.5 into 50,000.
TEST(AutoBitrateStateTest, ChangeIsMeasuredFromTheUnroundedRescaledRate) {
  AutoBitrate abr;
  // Past the warm-up and any hold, two clean windows behind it, the last cut at 2,400,000.
  abr.initialized = true;
  abr.firstReportMs = 0;
  abr.currentBps = 2400001;
  abr.fullBps = 40000000;
  abr.lastCutBps = 2400000;
  abr.cleanStreak = 2;

  // The ceiling halves: cur 1,200,000.5 and last cut 1,200,000, so the rise is the 4 % one near
  // the cut, 1,248,000.52, which rounds to 1,250,000: 49,999.5 above cur.
  AutoBitrate::Decision d;
  ASSERT_TRUE(abr.OnReport(Report{2000, 500000, 1000, 0, 0, 0}, 10000, 20000000, d));
  EXPECT_EQ(abr.lastCutBps, 1200000u);
  EXPECT_EQ(d.newBps, 1250000u);
  EXPECT_EQ(d.oldBps, 1200000u);
  EXPECT_FALSE(d.changed);
}

TEST(AutoBitrateStateTest, WindowClosesAtTwoSeconds) {
  AutoBitrate abr;
  AutoBitrate::Decision d;
  const Report r1999{1999, 100, 10, 0, 0, 0};
  const Report r1{1, 100, 10, 0, 0, 0};
  ASSERT_FALSE(abr.OnReport(r1999, 0, k20M, d));
  EXPECT_EQ(abr.running.windowMs, 1999u);  // 1999 ms is not a window yet
  ASSERT_FALSE(abr.OnReport(r1, 1, k20M, d));
  EXPECT_EQ(abr.running.windowMs, 0u);  // 2000 ms closed it
  EXPECT_EQ(abr.running.reports, 0u);

  const Report r3000{3000, 100, 10, 0, 0, 0};
  ASSERT_FALSE(abr.OnReport(r3000, 3000, k20M, d));
  EXPECT_EQ(abr.running.windowMs, 0u);  // a long report is a window by itself
}

}  // namespace
}  // namespace Glasswing
