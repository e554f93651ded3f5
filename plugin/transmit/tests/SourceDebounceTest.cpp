/*
 * Checks that a changed source size or rate is announced only after it has held for 500 ms. The
 * tests pass each time to Offer themselves, so nothing waits on a real clock. Offer answers with a
 * verdict, and after Due the caller must call Commit once the announcement is out; until then the
 * same source stays due. Promote sets the committed source and the candidate together, while
 * ForgetCommitted clears only the committed one.
 */
#include "transmit/SourceDebounce.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

using Verdict = SourceDebounce::Verdict;
// Nanoseconds in a millisecond; Offer takes its times in nanoseconds.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kT0 = 100'000 * kMs;

const SourceDims kHd{1920, 1080, 30};
const SourceDims kUhd{3840, 2160, 30};
const SourceDims kSd{1280, 720, 30};

struct Step {
  SourceDims dims;
  int64_t atNs;  // after kT0
  Verdict verdict;
};

// Plays the part of a caller whose announcements all succeed: each Due is committed at once, so
// the next step with the same source must be Unchanged. The trace number tells which step failed.
void Replay(SourceDebounce& debounce, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    const Verdict verdict = debounce.Offer(step.dims, kT0 + step.atNs);
    EXPECT_EQ(verdict, step.verdict);
    if (verdict == Verdict::Due) {
      debounce.Commit(step.dims);
    }
  }
}

TEST(SourceDebounce, NewSizeFor400MsThenBackIsNeverDue) {
  SourceDebounce debounce;
  debounce.Promote(kHd);
  Replay(debounce, {{kUhd, 0, Verdict::Waiting},
                    {kUhd, 200 * kMs, Verdict::Waiting},
                    {kUhd, 400 * kMs, Verdict::Waiting},
                    {kHd, 433 * kMs, Verdict::Unchanged},
                    {kHd, 900 * kMs, Verdict::Unchanged}});
  EXPECT_EQ(debounce.Committed(), kHd);
}

// The hold is inclusive: one nanosecond short of 500 ms still waits, exactly 500 ms is due.
TEST(SourceDebounce, NewSizeHeldFor500MsIsDueOnce) {
  SourceDebounce debounce;
  debounce.Promote(kHd);
  Replay(debounce, {{kUhd, 0, Verdict::Waiting},
                    {kUhd, 500 * kMs - 1, Verdict::Waiting},
                    {kUhd, 500 * kMs, Verdict::Due},
                    {kUhd, 533 * kMs, Verdict::Unchanged}});
  EXPECT_EQ(debounce.Committed(), kUhd);
}

// The last size first appears at 600 ms, so it is due at 1100, not 500 ms after the first change
// at 0.
TEST(SourceDebounce, EveryChangeRestartsTheHold) {
  SourceDebounce debounce;
  Replay(debounce, {{kHd, 0, Verdict::Waiting},
                    {kUhd, 300 * kMs, Verdict::Waiting},
                    {kSd, 600 * kMs, Verdict::Waiting},
                    {kSd, 1099 * kMs, Verdict::Waiting},
                    {kSd, 1100 * kMs, Verdict::Due}});
  // A rate change is a change too.
  Replay(debounce, {{SourceDims{1280, 720, 60}, 2000 * kMs, Verdict::Waiting},
                    {SourceDims{1280, 720, 60}, 2500 * kMs, Verdict::Due}});
}

TEST(SourceDebounce, FailedAnnouncementStaysDue) {
  SourceDebounce debounce;
  EXPECT_EQ(debounce.Offer(kHd, kT0), Verdict::Waiting);
  EXPECT_EQ(debounce.Offer(kHd, kT0 + 500 * kMs), Verdict::Due);
  // Not committed (the send failed): the next frame tries again.
  EXPECT_EQ(debounce.Offer(kHd, kT0 + 533 * kMs), Verdict::Due);
}

TEST(SourceDebounce, IncompleteDimensionsAreIgnored) {
  SourceDebounce debounce;
  EXPECT_EQ(debounce.Offer(SourceDims{0, 1080, 30}, kT0), Verdict::Unchanged);
  EXPECT_EQ(debounce.Offer(SourceDims{1920, -1, 30}, kT0), Verdict::Unchanged);
  EXPECT_EQ(debounce.Offer(SourceDims{1920, 1080, 0}, kT0), Verdict::Unchanged);
  // An incomplete source must not become the candidate either, or it would restart a hold already
  // in progress.
  EXPECT_EQ(debounce.Candidate(), SourceDims{});
}

TEST(SourceDebounce, ForgettingTheCommittedSourceReannouncesTheHeldCandidate) {
  SourceDebounce debounce;
  debounce.Promote(kHd);
  EXPECT_EQ(debounce.Committed(), kHd);
  EXPECT_EQ(debounce.Candidate(), kHd);
  debounce.ForgetCommitted();
  EXPECT_EQ(debounce.Committed(), SourceDims{});
  EXPECT_EQ(debounce.Candidate(), kHd);
  // The candidate has long held, so the next frame of that size announces it again at once.
  EXPECT_EQ(debounce.Offer(kHd, kT0 + 10'000 * kMs), Verdict::Due);
}

}  // namespace
}  // namespace Glasswing
