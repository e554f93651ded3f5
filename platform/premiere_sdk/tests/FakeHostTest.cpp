/*
 * Drives a fake host the way a plug-in would: from the standard parameters to the broker, from the
 * broker to a suite table, and through the table into the fake behind it. The host's own accessors
 * then set the state up and confirm what arrived. The tests cover lookup by name and version,
 * separation of two hosts, injected failures, the order of the event log, null arguments and the
 * reuse of context slots.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "premiere_sdk/PremiereSdk.h"
#include "premiere_sdk/testing/ContextSlots.h"
#include "premiere_sdk/testing/FakeHost.h"

namespace Glasswing {
namespace HostKit {
namespace {

// What a plug-in does: the broker through the standard parameters.
SPBasicSuite* BrokerOf(const tmStdParms* parms) {
  return parms->inHostSuites->utilityFuncs->getSPBasicSuite();
}

// The cast is unchecked, so the caller must pair Suite with the matching name and version; void
// serves where only the pointer is compared.
template <class Suite>
const Suite* Acquire(SPBasicSuite* basic, const char* name, int32_t version,
                     SPErr* error = nullptr) {
  const void* suite = reinterpret_cast<const void*>(0x1);  // must be overwritten
  const SPErr result = basic->AcquireSuite(name, version, &suite);
  if (error) *error = result;
  return static_cast<const Suite*>(suite);
}

TEST(FakeHost, StandardParametersLeadToTheBroker) {
  FakeHost host;
  ASSERT_TRUE(host.Valid());
  EXPECT_EQ(host.StdParms()->inInterfaceVersion, kTmInterfaceVersion);
  // The same pointer must come out of both routes, so later tests may use either one.
  EXPECT_EQ(BrokerOf(host.StdParms()), host.BasicSuite());
  EXPECT_NE(host.BasicSuite(), nullptr);
}

TEST(FakeHost, ServesTheFiveSuitesByNameAndVersion) {
  FakeHost host;
  SPBasicSuite* basic = BrokerOf(host.StdParms());
  struct Case {
    const char* name;
    int32_t version;
    const void* expected;
  };
  const Case cases[] = {
      {kPrPPixSuiteName, kPrPPixSuiteVersion, host.PPix().Suite()},
      {kPrGpuDeviceSuiteName, kPrGpuDeviceSuiteVersion, host.Gpu().Suite()},
      {kPrSequenceInfoSuiteName, kPrSequenceInfoSuiteVersion, host.SequenceInfo().Suite()},
      {kPrPlaymodAudioSuiteName, kPrPlaymodAudioSuiteVersion, host.PlaymodAudio().Suite()},
      {kPrTimeSuiteName, kPrTimeSuiteVersion, host.Time().Suite()},
  };
  for (const Case& c : cases) {
    SPErr error = -1;
    EXPECT_EQ(Acquire<void>(basic, c.name, c.version, &error), c.expected) << c.name;
    EXPECT_EQ(error, kSPNoError) << c.name;
    // The same name at another version is not there.
    EXPECT_EQ(Acquire<void>(basic, c.name, c.version + 1, &error), nullptr) << c.name;
    EXPECT_EQ(error, kSPSuiteNotFoundError) << c.name;
  }
  // Ten acquires were made, but the five at version + 1 failed and hold nothing, so 5 are
  // outstanding.
  EXPECT_EQ(host.OutstandingSuites(), 5);
  for (const Case& c : cases) EXPECT_EQ(basic->ReleaseSuite(c.name, c.version), kSPNoError);
  EXPECT_EQ(host.OutstandingSuites(), 0);
}

TEST(FakeHost, AcquiredTablesReachThisHostsState) {
  FakeHost host;
  host.Time().SetTicksPerSecond(1000);
  // The three values differ from each other, so GetFrameRate below can give 1001 only by reading
  // the frame duration of timeline 7.
  host.SequenceInfo().SetTimeline(7, TimelineInfo{1001, 5, true});
  SPBasicSuite* basic = BrokerOf(host.StdParms());

  const auto* time = Acquire<PrTimeSuite>(basic, kPrTimeSuiteName, kPrTimeSuiteVersion);
  ASSERT_NE(time, nullptr);
  PrTime ticks = 0;
  EXPECT_EQ(time->GetTicksPerSecond(&ticks), kPrSuiteErrorNone);
  EXPECT_EQ(ticks, 1000);

  const auto* sequence =
      Acquire<PrSequenceInfoSuite>(basic, kPrSequenceInfoSuiteName, kPrSequenceInfoSuiteVersion);
  ASSERT_NE(sequence, nullptr);
  PrTime frame = 0;
  EXPECT_EQ(sequence->GetFrameRate(7, &frame), kPrSuiteErrorNone);
  EXPECT_EQ(frame, 1001);

  const auto* ppix = Acquire<PrPPixSuite>(basic, kPrPPixSuiteName, kPrPPixSuiteVersion);
  ASSERT_NE(ppix, nullptr);
  // Made on the host's side and disposed through the acquired table: the disposed count of 1 shows
  // that both reach the same PPix fake.
  PPixHand handle = host.PPix().Create(FrameSpec{32, 16});
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ppix->Dispose(handle), kPrSuiteErrorNone);
  EXPECT_EQ(host.PPix().GetCounts().disposed, 1);
}

// Each fake answers from its own state even though the C tables carry no context.
TEST(FakeHost, TwoHostsAtOnceKeepTheirOwnState) {
  FakeHost a;
  FakeHost b;
  ASSERT_TRUE(a.Valid());
  ASSERT_TRUE(b.Valid());
  a.Time().SetTicksPerSecond(111);
  b.Time().SetTicksPerSecond(222);
  SPBasicSuite* basicA = BrokerOf(a.StdParms());
  SPBasicSuite* basicB = BrokerOf(b.StdParms());
  // Equal tables would mean that both hosts share a slot, and everything below would then test a
  // single broker.
  ASSERT_NE(basicA, basicB);

  const auto* timeA = Acquire<PrTimeSuite>(basicA, kPrTimeSuiteName, kPrTimeSuiteVersion);
  const auto* timeB = Acquire<PrTimeSuite>(basicB, kPrTimeSuiteName, kPrTimeSuiteVersion);
  ASSERT_NE(timeA, nullptr);
  ASSERT_NE(timeB, nullptr);
  PrTime ticks = 0;
  timeA->GetTicksPerSecond(&ticks);
  EXPECT_EQ(ticks, 111);
  timeB->GetTicksPerSecond(&ticks);
  EXPECT_EQ(ticks, 222);
  // One acquire on each side, rather than two on one, shows that the calls were not routed to the
  // wrong host.
  EXPECT_EQ(a.Broker().Totals().acquired, 1);
  EXPECT_EQ(b.Broker().Totals().acquired, 1);
  EXPECT_EQ(a.Time().Calls(), 1);
  EXPECT_EQ(b.Time().Calls(), 1);
}

TEST(FakeHost, AnyAcquireCanBeMadeToFail) {
  FakeHost host;
  SPBasicSuite* basic = BrokerOf(host.StdParms());
  // This failure covers every version, while the one for the time suite names a single version, so
  // both ways of matching are exercised.
  host.Broker().FailAcquire(kPrPlaymodAudioSuiteName, FakeSuiteBroker::kAnyVersion,
                            kPrSuiteErrorFail);
  host.Broker().FailAcquire(kPrTimeSuiteName, kPrTimeSuiteVersion, kSPNoError);  // success, null

  SPErr error = 0;
  EXPECT_EQ(Acquire<void>(basic, kPrPlaymodAudioSuiteName, kPrPlaymodAudioSuiteVersion, &error),
            nullptr);
  EXPECT_EQ(error, kPrSuiteErrorFail);
  EXPECT_EQ(Acquire<void>(basic, kPrTimeSuiteName, kPrTimeSuiteVersion, &error), nullptr);
  // Success with a null table is a case of its own: a caller that checks only the error code would
  // go on to use null.
  EXPECT_EQ(error, kSPNoError);
  // The others still work.
  EXPECT_NE(Acquire<void>(basic, kPrPPixSuiteName, kPrPPixSuiteVersion, &error), nullptr);

  // Failures are counted under the version that was asked for, not under kAnyVersion, so the
  // lookup uses the real version.
  const auto counts =
      host.Broker().CountsFor(kPrPlaymodAudioSuiteName, kPrPlaymodAudioSuiteVersion);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.acquired, 0);
  // A failed acquire holds nothing, so releasing it is unbalanced.
  EXPECT_NE(basic->ReleaseSuite(kPrTimeSuiteName, kPrTimeSuiteVersion), kSPNoError);
  EXPECT_EQ(host.Broker().CountsFor(kPrTimeSuiteName, kPrTimeSuiteVersion).unbalancedReleases, 1);

  // Every suite at once, then back to normal.
  host.Broker().ClearFailures();
  // The empty name and kAnyVersion together match each acquire, whatever the host has registered.
  host.Broker().FailAcquire("", FakeSuiteBroker::kAnyVersion, kSPSuiteNotFoundError);
  EXPECT_EQ(Acquire<void>(basic, kPrPPixSuiteName, kPrPPixSuiteVersion, &error), nullptr);
  EXPECT_EQ(error, kSPSuiteNotFoundError);
  host.Broker().ClearFailures();
  // Clearing removes only the failures; the registered tables stay, so the suite is found again
  // without a new Register.
  EXPECT_NE(Acquire<void>(basic, kPrTimeSuiteName, kPrTimeSuiteVersion, &error), nullptr);
}

TEST(FakeHost, BrokerKeepsTheOrderOfAcquiresAndReleases) {
  FakeHost host;
  SPBasicSuite* basic = host.BasicSuite();
  // Version 1 must be one the host registers for this suite, otherwise the first event would be
  // AcquireFailed.
  Acquire<void>(basic, kPrPPixSuiteName, 1);
  Acquire<void>(basic, "No Such Suite", 1);
  basic->ReleaseSuite(kPrPPixSuiteName, 1);
  basic->ReleaseSuite(kPrPPixSuiteName, 1);  // once too often

  using Kind = FakeSuiteBroker::EventKind;
  const auto events = host.Broker().Events();
  // Four calls give four events: failed and unbalanced calls are logged too, in the order they
  // were made.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Kind::Acquire);
  EXPECT_EQ(events[0].name, kPrPPixSuiteName);
  EXPECT_EQ(events[1].kind, Kind::AcquireFailed);
  EXPECT_EQ(events[1].name, "No Such Suite");
  EXPECT_EQ(events[2].kind, Kind::Release);
  EXPECT_EQ(events[3].kind, Kind::ReleaseUnbalanced);
  const auto totals = host.Broker().Totals();
  EXPECT_EQ(totals.acquired, 1);
  EXPECT_EQ(totals.failed, 1);
  EXPECT_EQ(totals.released, 1);
  EXPECT_EQ(totals.unbalancedReleases, 1);
}

TEST(FakeHost, BrokerRejectsNullArguments) {
  FakeHost host;
  SPBasicSuite* basic = host.BasicSuite();
  const void* suite = nullptr;
  EXPECT_EQ(basic->AcquireSuite(nullptr, 1, &suite), kSPBadParameterError);
  EXPECT_EQ(basic->AcquireSuite(kPrPPixSuiteName, 1, nullptr), kSPBadParameterError);
  EXPECT_EQ(basic->ReleaseSuite(nullptr, 1), kSPBadParameterError);
  // Null arguments are turned away before anything is counted, so the rejected acquires leave
  // nothing held.
  EXPECT_EQ(host.OutstandingSuites(), 0);
}

TEST(FakeHost, ContextSlotsRunOutAndComeBack) {
  std::vector<std::unique_ptr<FakeTimeSuite>> suites;
  // The loop runs to i == kContextSlotCount inclusive, one fake more than there are slots, so the
  // last one must go without.
  for (size_t i = 0; i <= kContextSlotCount; ++i)
    suites.push_back(std::make_unique<FakeTimeSuite>());
  size_t bound = 0;
  for (const auto& suite : suites) bound += suite->Suite() != nullptr;
  // An upper bound rather than an exact number, because another live FakeTimeSuite in the process
  // would take a slot of the same pool.
  EXPECT_LE(bound, kContextSlotCount);
  EXPECT_EQ(suites.back()->Suite(), nullptr);
  // A freed slot serves the next fake, and routes to it.
  suites.front().reset();
  // Has to be constructed after the reset: a slot is claimed in the constructor only, so a fake
  // made while all were taken would stay without a table.
  FakeTimeSuite next;
  ASSERT_NE(next.Suite(), nullptr);
  next.SetTicksPerSecond(42);
  PrTime ticks = 0;
  EXPECT_EQ(next.Suite()->GetTicksPerSecond(&ticks), kPrSuiteErrorNone);
  EXPECT_EQ(ticks, 42);
}

}  // namespace
}  // namespace HostKit
}  // namespace Glasswing
