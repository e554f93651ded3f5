/*
 * Serves suites through a C function table whose entries take no context argument. Each table has
 * its slot number compiled in, so an entry looks up the broker holding that slot and forwards to
 * AcquireSuite or ReleaseSuite. An acquire consults the injected failures first and the registered
 * suites second. One mutex guards suites, failures, counts and events, so a count and its log
 * entry change together.
 */
#include "premiere_sdk/testing/FakeSuiteBroker.h"

#include <array>

#include "premiere_sdk/testing/ContextSlots.h"

namespace Glasswing {
namespace HostKit {
namespace {

using Slots = ContextSlots<FakeSuiteBroker>;

// The index is a template argument because only a lambda without captures converts to a plain
// function pointer; each slot thus gets its own pair of functions.
template <size_t I>
struct BrokerTable {
  static constexpr SPBasicSuite Make() {
    return SPBasicSuite{
        [](const char* name, int32_t version, const void** suite) -> SPErr {
          FakeSuiteBroker* broker = Slots::At(I);
          // Cleared before the broker is looked at, so a call through a slot with no broker also
          // leaves null behind.
          if (suite) *suite = nullptr;
          return broker ? broker->AcquireSuite(name, version, suite) : kSPSuiteNotFoundError;
        },
        [](const char* name, int32_t version) -> SPErr {
          FakeSuiteBroker* broker = Slots::At(I);
          return broker ? broker->ReleaseSuite(name, version) : kSPSuiteNotFoundError;
        },
    };
  }
};

// Mutable copies: SPBasicSuite* is what hosts hand out.
std::array<SPBasicSuite, kContextSlotCount> gTables = SlotTables<SPBasicSuite, BrokerTable>();

}  // namespace

FakeSuiteBroker::FakeSuiteBroker() : slot_(Slots::Claim(this)) {}

FakeSuiteBroker::~FakeSuiteBroker() { Slots::Free(slot_, this); }

SPBasicSuite* FakeSuiteBroker::Suite() const {
  return slot_ < 0 ? nullptr : &gTables[static_cast<size_t>(slot_)];
}

void FakeSuiteBroker::Register(const std::string& name, int32_t version, const void* table) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering a key again replaces its table but keeps its counts and events. A null table is
  // stored, yet acquires answer it as not found.
  suites_[{name, version}] = table;
}

void FakeSuiteBroker::FailAcquire(const std::string& name, int32_t version, SPErr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back({name, version, error});
}

void FakeSuiteBroker::ClearFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
}

const FakeSuiteBroker::Failure* FakeSuiteBroker::MatchingFailureLocked(const std::string& name,
                                                                       int32_t version) const {
  // The first match in insertion order wins: a wildcard added before an exact entry hides the
  // exact entry's error.
  for (const Failure& failure : failures_) {
    const bool nameMatches = failure.name.empty() || failure.name == name;
    const bool versionMatches = failure.version == kAnyVersion || failure.version == version;
    if (nameMatches && versionMatches) return &failure;
  }
  return nullptr;
}

SPErr FakeSuiteBroker::AcquireSuite(const char* name, int32_t version, const void** suite) {
  if (suite) *suite = nullptr;
  if (!name || !suite) return kSPBadParameterError;
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key{name, version};
  // The lookup creates a zeroed entry, so requests for suites nobody registered are counted as
  // well.
  Counts& counts = counts_[key];
  if (const Failure* failure = MatchingFailureLocked(key.first, version)) {
    ++counts.failed;
    events_.push_back({EventKind::AcquireFailed, key.first, version});
    // The pointer leads into failures_ and is valid only while the lock is held. With kSPNoError
    // the caller sees success, but the count and the event still say failed.
    return failure->error;
  }
  const auto found = suites_.find(key);
  if (found == suites_.end() || !found->second) {
    ++counts.failed;
    events_.push_back({EventKind::AcquireFailed, key.first, version});
    return kSPSuiteNotFoundError;
  }
  ++counts.acquired;
  events_.push_back({EventKind::Acquire, key.first, version});
  *suite = found->second;
  return kSPNoError;
}

SPErr FakeSuiteBroker::ReleaseSuite(const char* name, int32_t version) {
  if (!name) return kSPBadParameterError;
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key{name, version};
  Counts& counts = counts_[key];
  // After one acquire and one release the difference is 1 - 1 = 0, so a second release lands here
  // and leaves released at 1.
  if (counts.Outstanding() <= 0) {
    ++counts.unbalancedReleases;
    events_.push_back({EventKind::ReleaseUnbalanced, key.first, version});
    return suites_.count(key) ? kSPBadParameterError : kSPSuiteNotFoundError;
  }
  ++counts.released;
  events_.push_back({EventKind::Release, key.first, version});
  return kSPNoError;
}

FakeSuiteBroker::Counts FakeSuiteBroker::CountsFor(const std::string& name, int32_t version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = counts_.find({name, version});
  return found == counts_.end() ? Counts{} : found->second;
}

FakeSuiteBroker::Counts FakeSuiteBroker::Totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Counts total;
  for (const auto& [key, counts] : counts_) {
    total.acquired += counts.acquired;
    total.failed += counts.failed;
    total.released += counts.released;
    total.unbalancedReleases += counts.unbalancedReleases;
  }
  return total;
}

std::vector<FakeSuiteBroker::Event> FakeSuiteBroker::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

}  // namespace HostKit
}  // namespace Glasswing
