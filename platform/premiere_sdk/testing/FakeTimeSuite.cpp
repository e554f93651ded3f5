/*
 * Answers the tick rate through a C table without a context argument: the table's compiled-in slot
 * index finds the fake, whose atomics hold the value, the error and the call count. A table whose
 * slot is empty answers kPrSuiteErrorFail.
 */
#include "premiere_sdk/testing/FakeTimeSuite.h"

#include <array>

#include "premiere_sdk/testing/ContextSlots.h"

namespace Glasswing {
namespace HostKit {
namespace {

using Slots = ContextSlots<FakeTimeSuite>;

template <size_t I>
struct TimeTable {
  static constexpr PrTimeSuite Make() {
    return PrTimeSuite{
        [](PrTime* out) -> prSuiteError {
          FakeTimeSuite* s = Slots::At(I);
          return s ? s->GetTicksPerSecond(out) : kPrSuiteErrorFail;
        },
    };
  }
};

constexpr std::array<PrTimeSuite, kContextSlotCount> kTables = SlotTables<PrTimeSuite, TimeTable>();

}  // namespace

FakeTimeSuite::FakeTimeSuite() : slot_(Slots::Claim(this)) {}

FakeTimeSuite::~FakeTimeSuite() { Slots::Free(slot_, this); }

const PrTimeSuite* FakeTimeSuite::Suite() const {
  return slot_ < 0 ? nullptr : &kTables[static_cast<size_t>(slot_)];
}

prSuiteError FakeTimeSuite::GetTicksPerSecond(PrTime* out) {
  // Counted before the checks, so calls with a null pointer or an injected error show in Calls()
  // too.
  calls_.fetch_add(1);
  if (!out) return kPrSuiteErrorInvalidParms;
  const prSuiteError error = error_.load();
  if (error != 0) return error;
  *out = ticksPerSecond_.load();
  return kPrSuiteErrorNone;
}

}  // namespace HostKit
}  // namespace Glasswing
