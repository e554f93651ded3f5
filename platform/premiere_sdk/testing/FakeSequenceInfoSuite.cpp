/*
 * Answers timeline queries from a map of records that tests fill in. The three queries share one
 * pattern: take the lock, count the call, check the out-pointer, find the record, then give its
 * configured error or its value. Table calls reach the same methods through the context slot, so
 * they show up in the same counters.
 */
#include "premiere_sdk/testing/FakeSequenceInfoSuite.h"

#include <array>

#include "premiere_sdk/testing/ContextSlots.h"

namespace Glasswing {
namespace HostKit {
namespace {

using Slots = ContextSlots<FakeSequenceInfoSuite>;

template <size_t I>
struct SequenceTable {
  static constexpr PrSequenceInfoSuite Make() {
    return PrSequenceInfoSuite{
        [](PrTimelineID t, PrTime* out) -> prSuiteError {
          FakeSequenceInfoSuite* s = Slots::At(I);
          return s ? s->GetFrameRate(t, out) : kPrSuiteErrorFail;
        },
        [](PrTimelineID t, PrTime* out) -> prSuiteError {
          FakeSequenceInfoSuite* s = Slots::At(I);
          return s ? s->GetZeroPoint(t, out) : kPrSuiteErrorFail;
        },
        [](PrTimelineID t, prBool* out) -> prSuiteError {
          FakeSequenceInfoSuite* s = Slots::At(I);
          return s ? s->GetTimecodeDropFrame(t, out) : kPrSuiteErrorFail;
        },
    };
  }
};

constexpr std::array<PrSequenceInfoSuite, kContextSlotCount> kTables =
    SlotTables<PrSequenceInfoSuite, SequenceTable>();

}  // namespace

FakeSequenceInfoSuite::FakeSequenceInfoSuite() : slot_(Slots::Claim(this)) {}

FakeSequenceInfoSuite::~FakeSequenceInfoSuite() { Slots::Free(slot_, this); }

const PrSequenceInfoSuite* FakeSequenceInfoSuite::Suite() const {
  return slot_ < 0 ? nullptr : &kTables[static_cast<size_t>(slot_)];
}

void FakeSequenceInfoSuite::SetTimeline(PrTimelineID timeline, const TimelineInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Assignment replaces the whole record, so errors set earlier are gone unless info carries them
  // again.
  timelines_[timeline] = info;
}

void FakeSequenceInfoSuite::RemoveTimeline(PrTimelineID timeline) {
  std::lock_guard<std::mutex> lock(mutex_);
  timelines_.erase(timeline);
}

FakeSequenceInfoSuite::Counts FakeSequenceInfoSuite::GetCounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

// Call with mutex_ held and read the result before releasing it: SetTimeline may overwrite the
// record and RemoveTimeline may erase it.
const TimelineInfo* FakeSequenceInfoSuite::FindLocked(PrTimelineID timeline) {
  const auto found = timelines_.find(timeline);
  if (found == timelines_.end()) {
    ++counts_.unknownTimeline;
    return nullptr;
  }
  return &found->second;
}

prSuiteError FakeSequenceInfoSuite::GetFrameRate(PrTimelineID timeline, PrTime* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before any check, so failed queries are included. Asking for an unknown timeline
  // raises both frameRate and unknownTimeline by 1, while a null out raises frameRate alone
  // because the lookup is never reached.
  ++counts_.frameRate;
  if (!out) return kPrSuiteErrorInvalidParms;
  const TimelineInfo* info = FindLocked(timeline);
  if (!info) return kPrSuiteErrorNotFound;
  if (info->frameRateError != 0) return info->frameRateError;
  *out = info->ticksPerFrame;
  return kPrSuiteErrorNone;
}

prSuiteError FakeSequenceInfoSuite::GetZeroPoint(PrTimelineID timeline, PrTime* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.zeroPoint;
  if (!out) return kPrSuiteErrorInvalidParms;
  const TimelineInfo* info = FindLocked(timeline);
  if (!info) return kPrSuiteErrorNotFound;
  // The error is per query: a timeline with only zeroPointError set still answers its frame rate
  // and drop-frame flag normally.
  if (info->zeroPointError != 0) return info->zeroPointError;
  *out = info->zeroPoint;
  return kPrSuiteErrorNone;
}

prSuiteError FakeSequenceInfoSuite::GetTimecodeDropFrame(PrTimelineID timeline, prBool* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.dropFrame;
  if (!out) return kPrSuiteErrorInvalidParms;
  const TimelineInfo* info = FindLocked(timeline);
  if (!info) return kPrSuiteErrorNotFound;
  if (info->dropFrameError != 0) return info->dropFrameError;
  *out = info->dropFrame ? 1 : 0;
  return kPrSuiteErrorNone;
}

}  // namespace HostKit
}  // namespace Glasswing
