// "MediaCore Sequence Info Suite" for tests and the stand-in host: one record per timeline (frame
// duration, zero point, drop-frame flag), each query able to fail on its own. An unknown timeline
// answers kPrSuiteErrorNotFound. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "premiere_sdk/SequenceInfoSuite.h"

namespace Glasswing {
namespace HostKit {

struct TimelineInfo {
  PrTime ticksPerFrame = kPrDefaultTicksPerSecond / 30;
  PrTime zeroPoint = 0;
  bool dropFrame = false;
  // Non-zero: that query answers the error and leaves its out-value alone.
  prSuiteError frameRateError = 0;
  prSuiteError zeroPointError = 0;
  prSuiteError dropFrameError = 0;
};

class FakeSequenceInfoSuite {
 public:
  FakeSequenceInfoSuite();
  ~FakeSequenceInfoSuite();
  FakeSequenceInfoSuite(const FakeSequenceInfoSuite&) = delete;
  FakeSequenceInfoSuite& operator=(const FakeSequenceInfoSuite&) = delete;

  // The C table bound to this suite; null when every context slot is taken.
  const PrSequenceInfoSuite* Suite() const;

  void SetTimeline(PrTimelineID timeline, const TimelineInfo& info);
  void RemoveTimeline(PrTimelineID timeline);

  struct Counts {
    int frameRate = 0;
    int zeroPoint = 0;
    int dropFrame = 0;
    int unknownTimeline = 0;
  };
  Counts GetCounts() const;

  prSuiteError GetFrameRate(PrTimelineID timeline, PrTime* out);
  prSuiteError GetZeroPoint(PrTimelineID timeline, PrTime* out);
  prSuiteError GetTimecodeDropFrame(PrTimelineID timeline, prBool* out);

 private:
  // Null (and the unknown count raised) for a timeline without a record.
  const TimelineInfo* FindLocked(PrTimelineID timeline);

  int slot_ = -1;
  mutable std::mutex mutex_;
  std::map<PrTimelineID, TimelineInfo> timelines_;
  Counts counts_;
};

}  // namespace HostKit
}  // namespace Glasswing
