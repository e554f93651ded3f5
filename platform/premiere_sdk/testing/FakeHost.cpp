/*
 * Ties the separate fakes into one host at construction: each suite table that exists goes to the
 * broker, and the standard parameters are linked by pointers into the object itself. A caller
 * walks from those parameters to a getter picked by context slot, which looks up the live host and
 * returns its broker's suite. The inner pointers tie the host to one address for its whole life.
 */
#include "premiere_sdk/testing/FakeHost.h"

#include <array>

#include "premiere_sdk/GpuDeviceSuite.h"
#include "premiere_sdk/PPixSuite.h"
#include "premiere_sdk/PlaymodAudioSuite.h"
#include "premiere_sdk/SequenceInfoSuite.h"
#include "premiere_sdk/TimeSuite.h"
#include "premiere_sdk/testing/ContextSlots.h"

namespace Glasswing {
namespace HostKit {
namespace {

using Slots = ContextSlots<FakeHost>;

template <size_t I>
struct GetterTable {
  static constexpr PrUtilityFuncs Make() {
    return PrUtilityFuncs{
        []() -> SPBasicSuite* {
          FakeHost* host = Slots::At(I);
          return host ? host->BasicSuite() : nullptr;
        },
    };
  }
};

constexpr std::array<PrUtilityFuncs, kContextSlotCount> kGetters =
    SlotTables<PrUtilityFuncs, GetterTable>();

}  // namespace

FakeHost::FakeHost() : slot_(Slots::Claim(this)) {
  if (ppix_.Suite()) broker_.Register(kPrPPixSuiteName, kPrPPixSuiteVersion, ppix_.Suite());
  if (gpu_.Suite()) broker_.Register(kPrGpuDeviceSuiteName, kPrGpuDeviceSuiteVersion, gpu_.Suite());
  if (sequenceInfo_.Suite()) {
    broker_.Register(kPrSequenceInfoSuiteName, kPrSequenceInfoSuiteVersion, sequenceInfo_.Suite());
  }
  if (playmodAudio_.Suite()) {
    broker_.Register(kPrPlaymodAudioSuiteName, kPrPlaymodAudioSuiteVersion, playmodAudio_.Suite());
  }
  if (time_.Suite()) broker_.Register(kPrTimeSuiteName, kPrTimeSuiteVersion, time_.Suite());

  // Without a slot the getter stays null, although the pointers below are still set; Valid() then
  // answers false.
  if (slot_ >= 0) utilityFuncs_ = kGetters[static_cast<size_t>(slot_)];
  hostSuites_.interfaceVersion = kTmInterfaceVersion;
  hostSuites_.utilityFuncs = &utilityFuncs_;
  stdParms_.inInterfaceVersion = kTmInterfaceVersion;
  stdParms_.inHostSuites = &hostSuites_;
}

// This body runs before the members are destroyed, so the slot is given up while the broker still
// exists.
FakeHost::~FakeHost() { Slots::Free(slot_, this); }

bool FakeHost::Valid() const {
  return slot_ >= 0 && broker_.Suite() && ppix_.Suite() && gpu_.Suite() && sequenceInfo_.Suite() &&
         playmodAudio_.Suite() && time_.Suite();
}

}  // namespace HostKit
}  // namespace Glasswing
