// A suite broker (SPBasicSuite) for tests and the stand-in host: suites are registered by name and
// version, every acquire and release is counted and logged in order, and any acquire can be made
// to fail. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "premiere_sdk/SPBasic.h"

namespace Glasswing {
namespace HostKit {

class FakeSuiteBroker {
 public:
  // Matches every version in FailAcquire.
  static constexpr int32_t kAnyVersion = -1;

  FakeSuiteBroker();
  ~FakeSuiteBroker();
  FakeSuiteBroker(const FakeSuiteBroker&) = delete;
  FakeSuiteBroker& operator=(const FakeSuiteBroker&) = delete;

  // The C table bound to this broker; null when every context slot is taken.
  SPBasicSuite* Suite() const;

  // table is the suite's function table; it must outlive the broker's use.
  void Register(const std::string& name, int32_t version, const void* table);

  // From now on acquires of (name, version) fail: a non-zero error is returned as it is;
  // kSPNoError makes the acquire answer success with a null suite (nothing is counted as held).
  // An empty name matches every suite.
  void FailAcquire(const std::string& name, int32_t version, SPErr error);
  void ClearFailures();

  // The broker's two operations, also reached through Suite(). An unknown name or version gives
  // kSPSuiteNotFoundError; a null name or out-pointer kSPBadParameterError; a release without a
  // held acquire kSPBadParameterError (counted as unbalanced).
  SPErr AcquireSuite(const char* name, int32_t version, const void** suite);
  SPErr ReleaseSuite(const char* name, int32_t version);

  struct Counts {
    int acquired = 0;  // successful acquires that handed out a suite
    int failed = 0;    // acquires that answered an error or a null suite
    int released = 0;
    int unbalancedReleases = 0;  // releases without a held acquire (or of an unknown suite)
    int Outstanding() const { return acquired - released; }
  };
  Counts CountsFor(const std::string& name, int32_t version) const;
  Counts Totals() const;

  enum class EventKind { Acquire, AcquireFailed, Release, ReleaseUnbalanced };
  struct Event {
    EventKind kind;
    std::string name;
    int32_t version;
  };
  std::vector<Event> Events() const;

 private:
  using Key = std::pair<std::string, int32_t>;
  struct Failure {
    std::string name;
    int32_t version;
    SPErr error;
  };

  const Failure* MatchingFailureLocked(const std::string& name, int32_t version) const;

  int slot_ = -1;
  mutable std::mutex mutex_;
  std::map<Key, const void*> suites_;
  std::map<Key, Counts> counts_;
  std::vector<Failure> failures_;
  std::vector<Event> events_;
};

}  // namespace HostKit
}  // namespace Glasswing
