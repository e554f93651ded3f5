/*
 * Tests the suite tables from both ends, together with the string and suite-list services they
 * depend on. TestSurface stands at the plug-in's end, where suites found in a list call into it;
 * CountingTarget stands at the host's end, where the host suites pass on what a plug-in asks for.
 * Acquire gets the host tests their tables and references from the broker, as a plug-in would. The
 * last two tests add a main queue and check on which thread a call runs and what happens when that
 * thread does not take it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "controlsurface_sdk/adobesdk/ControlSurfaceBase.h"
#include "controlsurface_sdk/testing/ControlSurfaceHostSuites.h"
#include "controlsurface_sdk/testing/HostStrings.h"
#include "controlsurface_sdk/testing/SuiteLists.h"
#include "mainqueue/MainQueue.h"

// Defined in CLayout.c, which is compiled as C; without extern "C" the C++ name would be mangled
// and would not link.
extern "C" size_t gw_cs_c_layout(int which);

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using HostKit::ControlSurfaceHostSuites;
using Op = ControlSurfaceHostSuites::Op;

TEST(ControlSurfaceSdkLayout, CAndCppAgree) {
  const size_t cpp[] = {
      sizeof(ADOBESDK_ControlSurfaceHostSuite2),
      sizeof(ADOBESDK_ControlSurfaceHostTransportSuite1),
      sizeof(ADOBESDK_ControlSurfaceHostCommandSuite1),
      sizeof(ADOBESDK_ControlSurfacePluginSuite1),
      sizeof(ADOBESDK_ControlSurfacePluginFuncs),
      sizeof(SPSuitesSuite),
      sizeof(ADOBESDK_StringSuite1),
      sizeof(ADOBESDK_ControlSurfaceSuite2),
      offsetof(ADOBESDK_ControlSurfaceHostTransportSuite1, GetPlayState),
  };
  // Position i in the array is compared with case i of gw_cs_c_layout, so the order of the
  // elements matters.
  for (int i = 0; i < static_cast<int>(std::size(cpp)); ++i) {
    EXPECT_EQ(gw_cs_c_layout(i), cpp[i]) << "entry " << i;
  }
  // Pins the size itself, not just the agreement of both languages. CLayout.c puts GetPlayState at
  // index 19, so a table of twenty slots ends with it.
  EXPECT_EQ(cpp[1], 20 * sizeof(void*));
}

TEST(HostStrings, Utf16InUtf8OutWithTheBufferRule) {
  const auto* suite = HostKit::HostStrings::Suite();
  // The count covers the whole process, so the test compares with its starting value instead of
  // zero.
  const int live = HostKit::HostStrings::Live();
  // "cmd é" + U+1F600 (a surrogate pair) + a lone surrogate.
  const ADOBESDK_UTF16Char text[] = {'c', 'm', 'd', ' ', 0xE9, 0xD83D, 0xDE00, 0xDC00, 0};
  ADOBESDK_String s{nullptr};
  ASSERT_EQ(suite->AllocateFromUTF16(text, &s), kSPNoError);
  EXPECT_EQ(HostKit::HostStrings::Live(), live + 1);
  // Four ASCII bytes, two for 0xE9, four for the surrogate pair and three for U+FFFD, which
  // replaces the lone surrogate: 13 bytes, so needed is 14 with the terminator.
  const std::string expected = "cmd \xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD";

  struct Case {
    uint32_t size;
    SPErr result;
    uint32_t sizeAfter;
  };
  const uint32_t needed = static_cast<uint32_t>(expected.size() + 1);
  // The sizes 13 and 14 sit on either side of the limit. In each case the size comes back as 14,
  // also when the copy succeeds into a larger buffer.
  const Case cases[] = {{0, kADOBESDK_StringBufferTooSmall, needed},
                        {needed - 1, kADOBESDK_StringBufferTooSmall, needed},
                        {needed, kSPNoError, needed},
                        {200, kSPNoError, needed}};
  for (const Case& c : cases) {
    // The fill lets the test see whether a refused copy wrote anything; 256 bytes is more than the
    // largest size claimed in the cases.
    std::vector<char> buffer(256, 'x');
    uint32_t size = c.size;
    EXPECT_EQ(suite->CopyToUTF8String(&s, buffer.data(), &size), c.result) << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.size;
    if (c.result == kSPNoError) {
      EXPECT_EQ(std::string(buffer.data()), expected);
    } else {
      EXPECT_EQ(buffer[0], 'x');  // untouched
    }
  }
  EXPECT_EQ(suite->DisposeString(&s), kSPNoError);
  EXPECT_EQ(s.opaque, nullptr);
  EXPECT_EQ(suite->DisposeString(&s), kSPNoError);  // a null handle is left alone
  EXPECT_EQ(HostKit::HostStrings::Live(), live);
  EXPECT_EQ(suite->AllocateFromUTF16(nullptr, &s), kSPBadParameterError);
  EXPECT_EQ(suite->AllocateFromUTF16(text, nullptr), kSPBadParameterError);
}

TEST(SuiteLists, AddFindAndRefuseADuplicate) {
  const SPSuitesSuite* suites = HostKit::SuiteLists::Suite();
  const int live = HostKit::SuiteLists::Live();
  SPSuiteList* list = nullptr;
  ASSERT_EQ(suites->AllocateSuiteList(&list), kSPNoError);
  EXPECT_EQ(HostKit::SuiteLists::Live(), live + 1);
  // Only the addresses count: they stand for function tables, and Find hands them back without
  // calling through them.
  const int a = 1, b = 2;
  SPSuiteRef ref = nullptr;
  EXPECT_EQ(suites->AddSuite(list, "S", 1, 7, &a, &ref), kSPNoError);
  EXPECT_NE(ref, nullptr);
  // The same name with another API version is a separate suite and is accepted.
  EXPECT_EQ(suites->AddSuite(list, "S", 2, 1, &b, nullptr), kSPNoError);
  // Refused although the internal version and the table differ from the first entry: name and API
  // version alone make a duplicate.
  EXPECT_EQ(suites->AddSuite(list, "S", 1, 1, &b, nullptr), kSPBadParameterError);
  EXPECT_EQ(suites->AddSuite(list, "T", 1, 1, nullptr, nullptr), kSPBadParameterError);
  // Still the first table, so the refused duplicate replaced nothing.
  EXPECT_EQ(HostKit::SuiteLists::Find(list, "S", 1), &a);
  EXPECT_EQ(HostKit::SuiteLists::Find(list, "S", 2), &b);
  EXPECT_EQ(HostKit::SuiteLists::Find(list, "S", 3), nullptr);
  EXPECT_EQ(HostKit::SuiteLists::Entries(list).size(), 2u);
  // Entries keeps the order of adding, so element 0 is the first suite, with internal version 7.
  EXPECT_EQ(HostKit::SuiteLists::Entries(list)[0].internalVersion, 7);
  EXPECT_EQ(suites->FreeSuiteList(list), kSPNoError);
  EXPECT_EQ(HostKit::SuiteLists::Live(), live);
}

// A surface of the kit's three bases: what the host reaches through the registered suites.
class TestSurface : public adobesdk::ControlSurfaceBase,
                    public adobesdk::ControlSurfaceTransportBase,
                    public adobesdk::ControlSurfaceCommandBase {
 public:
  // Links the surface reference to the transport one. There is no such override for the command
  // reference, and the test below uses that to see the kit's default answer.
  SPErr GetTransportRef(ADOBESDK_ControlSurfaceTransport** out) override {
    if (!out) return kSPBadParameterError;
    *out = TransportRef();
    return kSPNoError;
  }
  SPErr SetPlayState(bool playing) override {
    // Throws before recording, so states holds just the calls that succeeded. The flag is not
    // reset here: calls go on throwing until a test clears it.
    if (throwNext) throw std::runtime_error("surface failure");
    states.push_back(playing);
    return kSPNoError;
  }
  std::vector<bool> states;
  bool throwNext = false;
};

TEST(ControlSurfaceKit, TheBasesRegisterTheirSuitesAndForwardToTheSurface) {
  const SPSuitesSuite* suites = HostKit::SuiteLists::Suite();
  SPSuiteList* list = nullptr;
  ASSERT_EQ(suites->AllocateSuiteList(&list), kSPNoError);
  EXPECT_EQ(adobesdk::ControlSurfaceBase::RegisterSuite(suites, list), kSPNoError);
  EXPECT_EQ(adobesdk::ControlSurfaceTransportBase::RegisterSuite(suites, list), kSPNoError);
  EXPECT_EQ(adobesdk::ControlSurfaceCommandBase::RegisterSuite(suites, list), kSPNoError);
  // Registering twice is refused by the list.
  EXPECT_NE(adobesdk::ControlSurfaceCommandBase::RegisterSuite(suites, list), kSPNoError);
  // Checks that a null suites table is answered with an error code before anything is called
  // through it.
  EXPECT_EQ(adobesdk::ControlSurfaceBase::RegisterSuite(nullptr, list), kSPBadParameterError);

  // The tables come from the list by name and version, the way a host finds them, so the calls
  // below take the path through C function pointers and not the C++ methods directly.
  const auto* v1 = static_cast<const ADOBESDK_ControlSurfaceSuite1*>(
      HostKit::SuiteLists::Find(list, kADOBESDK_ControlSurfaceSuite, 1));
  const auto* v2 = static_cast<const ADOBESDK_ControlSurfaceSuite2*>(
      HostKit::SuiteLists::Find(list, kADOBESDK_ControlSurfaceSuite, 2));
  const auto* transport = static_cast<const ADOBESDK_ControlSurfaceTransportSuite1*>(
      HostKit::SuiteLists::Find(list, kADOBESDK_ControlSurfaceTransportSuite, 1));
  const auto* command = static_cast<const ADOBESDK_ControlSurfaceCommandSuite1*>(
      HostKit::SuiteLists::Find(list, kADOBESDK_ControlSurfaceCommandSuite, 1));
  // Fatal on failure, because the rest of the test calls through these four pointers.
  ASSERT_TRUE(v1 && v2 && transport && command);

  TestSurface surface;
  ADOBESDK_ControlSurface* ref = surface.SurfaceRef();
  ADOBESDK_ControlSurfaceTransport* t = nullptr;
  ASSERT_EQ(v2->GetTransportRef(ref, &t), kSPNoError);
  // The reference must be the very one the surface hands out itself, since the transport table
  // finds its way back to the object from it.
  EXPECT_EQ(t, surface.TransportRef());
  EXPECT_EQ(transport->SetPlayState(t, true), kSPNoError);
  EXPECT_EQ(transport->SetPlayState(t, false), kSPNoError);
  EXPECT_EQ(surface.states, (std::vector<bool>{true, false}));
  surface.throwNext = true;
  EXPECT_EQ(transport->SetPlayState(t, true), -1);  // caught at the suite boundary

  // What the surface does not override keeps the kit's answer.
  ADOBESDK_ControlSurfaceCommand* c = surface.CommandRef();
  // c starts out non-null, so the null check that follows proves that the refused call cleared its
  // output.
  EXPECT_EQ(v1->GetCommandRef(ref, &c), kSPUnimplementedError);
  EXPECT_EQ(c, nullptr);
  // Not every default is a refusal: Update and CommandsChanged answer success when the surface
  // does not override them.
  EXPECT_EQ(v2->Update(ref), kSPNoError);
  EXPECT_EQ(command->CommandsChanged(surface.CommandRef()), kSPNoError);

  // A null reference from the host.
  EXPECT_EQ(v1->GetTransportRef(nullptr, &t), kSPBadParameterError);
  EXPECT_EQ(transport->SetPlayState(nullptr, true), kSPBadParameterError);
  EXPECT_EQ(command->CommandsChanged(nullptr), kSPBadParameterError);
  suites->FreeSuiteList(list);
}

// A host's playback reduced to counters, for the suites' own tests.
class CountingTarget : public HostKit::IControlSurfaceTarget {
 public:
  // Queries leave no note, so done lists just the actions that reached the target.
  bool IsPlaying() override { return playing; }
  SPErr Stop() override { return Note("stop"); }
  SPErr ShuttleLeft() override { return Note("left"); }
  SPErr ShuttleRight() override { return Note("right"); }
  // The note keeps the frames cut to a whole number, so -1.0f becomes "jog-1"; the second argument
  // is not recorded.
  SPErr Jog(float frames, float) override { return Note("jog" + std::to_string(int(frames))); }
  SPErr RunCommand(const std::string& id) override {
    // An unknown id is refused without a note, which lets a test tell a refused command from one
    // that ran.
    return id == "known" ? Note(id) : kSPBadParameterError;
  }
  size_t CommandCount() override { return 1; }
  bool CommandAt(size_t index, HostKit::HostCommand& out) override {
    // Must agree with CommandCount: one command, at index 0.
    if (index > 0) return false;
    // The host suite test reads the id and the display name back as the third and fourth strings
    // of GetCommand, so the order here matters.
    out = {"Global", "Transport", "known", "Known command"};
    return true;
  }
  SPErr Note(const std::string& what) {
    // With a main queue, notes are made on a thread other than the test's. Both vectors grow under
    // one lock, so the same index in each describes the same call.
    std::lock_guard<std::mutex> lock(mutex);
    done.push_back(what);
    onThread.push_back(std::this_thread::get_id());
    return kSPNoError;
  }
  std::mutex mutex;
  std::vector<std::string> done;
  std::vector<std::thread::id> onThread;
  bool playing = false;
};

struct HostRefs {
  const ADOBESDK_ControlSurfaceHostSuite2* host;
  const ADOBESDK_ControlSurfaceHostTransportSuite1* transport;
  const ADOBESDK_ControlSurfaceHostCommandSuite1* command;
  ADOBESDK_ControlSurfaceHostTransport* transportRef = nullptr;
  ADOBESDK_ControlSurfaceHostCommand* commandRef = nullptr;
};

// The broker and the host suites must outlive the result, which holds pointers obtained from them.
// Return codes are not checked here; each test asserts on the pointers it needs.
HostRefs Acquire(HostKit::FakeSuiteBroker& broker, ControlSurfaceHostSuites& suites) {
  HostRefs r{};
  const void* p = nullptr;
  broker.AcquireSuite(kADOBESDK_ControlSurfaceHostSuite, 2, &p);
  r.host = static_cast<const ADOBESDK_ControlSurfaceHostSuite2*>(p);
  broker.AcquireSuite(kADOBESDK_ControlSurfaceHostTransportSuite, 1, &p);
  r.transport = static_cast<const ADOBESDK_ControlSurfaceHostTransportSuite1*>(p);
  broker.AcquireSuite(kADOBESDK_ControlSurfaceHostCommandSuite, 1, &p);
  r.command = static_cast<const ADOBESDK_ControlSurfaceHostCommandSuite1*>(p);
  // The references can only be had through the host suite, so without it they stay null.
  if (r.host) {
    r.host->GetTransportRef(suites.HostRef(), &r.transportRef);
    r.host->GetCommandRef(suites.HostRef(), &r.commandRef);
  }
  return r;
}

TEST(ControlSurfaceHostSuites, ServeTheTargetRecordEveryCallAndFailOnRequest) {
  CountingTarget target;
  // The null queue means that calls run directly on the calling thread, without a hop.
  ControlSurfaceHostSuites suites(target, nullptr);
  HostKit::FakeSuiteBroker broker;
  suites.RegisterWith(broker);
  HostRefs r = Acquire(broker, suites);
  ASSERT_TRUE(r.host && r.transport && r.command && r.transportRef && r.commandRef);

  // Every reserved slot answers not-implemented.
  for (auto slot : r.transport->reserved0) EXPECT_EQ(slot(), kSPUnimplementedError);
  // Checks one slot of the host suite's second reserved block, next to the loop over the transport
  // suite's block.
  EXPECT_EQ(r.host->reserved1[1](), kSPUnimplementedError);

  // Starts as true, the opposite of the target's state, so a false afterwards shows that the call
  // wrote its answer.
  bool playing = true;
  EXPECT_EQ(r.transport->GetPlayState(r.transportRef, &playing), kSPNoError);
  EXPECT_FALSE(playing);
  EXPECT_EQ(r.transport->Stop(r.transportRef), kSPNoError);
  EXPECT_EQ(r.transport->Jog(r.transportRef, 0, -1.0f, 24.0f), kSPNoError);
  // Differs from the accepted call in the second argument, 1 instead of 0, and in the sign of the
  // frames. It must not reach the target: the list of done actions below has one jog.
  EXPECT_EQ(r.transport->Jog(r.transportRef, 1, 1.0f, 24.0f), kSPBadParameterError);

  uint32_t count = 0;
  EXPECT_EQ(r.command->GetCommandCount(r.commandRef, &count), kSPNoError);
  EXPECT_EQ(count, 1u);
  const int live = HostKit::HostStrings::Live();
  ADOBESDK_String s[4];
  EXPECT_EQ(r.command->GetCommand(r.commandRef, 0, &s[0], &s[1], &s[2], &s[3]), kSPNoError);
  EXPECT_EQ(HostKit::HostStrings::Text(s[2]), "known");
  EXPECT_EQ(HostKit::HostStrings::Text(s[3]), "Known command");
  // One call makes four strings, and they belong to the caller, who disposes of them in the next
  // step.
  EXPECT_EQ(HostKit::HostStrings::Live(), live + 4);
  for (auto& one : s) HostKit::HostStrings::Dispose(one);
  // With a count of 1, index 1 is the first one out of range.
  EXPECT_EQ(r.command->GetCommand(r.commandRef, 1, &s[0], &s[1], &s[2], &s[3]),
            kSPBadParameterError);

  ADOBESDK_String id = HostKit::HostStrings::Make("known");
  ADOBESDK_String unknown = HostKit::HostStrings::Make("cmd.nothing");
  EXPECT_EQ(r.command->RunCommand(r.commandRef, nullptr, &id), kSPNoError);
  EXPECT_NE(r.command->RunCommand(r.commandRef, nullptr, &unknown), kSPNoError);
  // The suites record the ids they were asked to run, including the one that was refused; the
  // target's own list has only "known".
  EXPECT_EQ(suites.CommandsRun(), (std::vector<std::string>{"known", "cmd.nothing"}));

  // Injected failures answer without reaching the target.
  suites.Fail(Op::Stop, 0x1234);
  // Injecting kSPNoError makes a call that claims success but delivers no reference, a case a
  // plug-in has to cope with.
  suites.Fail(Op::GetTransportRef, kSPNoError);
  EXPECT_EQ(r.transport->Stop(r.transportRef), 0x1234);
  // Starts as a valid reference, so the null afterwards shows that the output was cleared.
  ADOBESDK_ControlSurfaceHostTransport* none = r.transportRef;
  EXPECT_EQ(r.host->GetTransportRef(suites.HostRef(), &none), kSPNoError);
  EXPECT_EQ(none, nullptr);
  // One "stop" although Stop was called twice so far: the call with the injected failure was
  // answered before the target.
  EXPECT_EQ(target.done, (std::vector<std::string>{"stop", "jog-1", "known"}));
  suites.ClearFailures();
  EXPECT_EQ(r.transport->Stop(r.transportRef), kSPNoError);

  // A reference that is not one of this host's.
  int stranger = 0;
  // The address of a local variable is a non-null reference that the host never handed out, so
  // this goes further than a null check.
  EXPECT_EQ(r.transport->Stop(reinterpret_cast<ADOBESDK_ControlSurfaceHostTransport*>(&stranger)),
            kSPBadParameterError);
  const auto calls = suites.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, Op::Stop);
  // Recorded as off the main thread because the suites were given no queue, although the test
  // makes its calls on a single thread.
  EXPECT_FALSE(calls.back().onMainThread);
  HostKit::HostStrings::Dispose(id);
  HostKit::HostStrings::Dispose(unknown);
}

// With a main queue, calls from other threads run on the main thread and the caller waits.
TEST(ControlSurfaceHostSuites, CallsFromOtherThreadsHopToTheMainThread) {
  MainQueue::Queue queue;
  std::atomic<bool> bound{false};
  std::thread::id mainId;
  std::thread main([&] {
    mainId = std::this_thread::get_id();
    queue.BindToCurrentThread();
    // Set after mainId and the binding, so once the test thread sees true, both are in place.
    bound = true;
    queue.Run();
  });
  while (!bound) std::this_thread::yield();

  CountingTarget target;
  ControlSurfaceHostSuites suites(target, &queue);
  HostKit::FakeSuiteBroker broker;
  suites.RegisterWith(broker);
  // Runs on the test's thread, so the requests for the references come from off the main thread
  // too.
  HostRefs r = Acquire(broker, suites);
  ASSERT_TRUE(r.transportRef);
  EXPECT_EQ(r.transport->Stop(r.transportRef), kSPNoError);
  EXPECT_EQ(r.transport->ShuttleRight(r.transportRef), kSPNoError);
  // Quit is posted, so it runs on the main thread behind the earlier tasks. Joining before the
  // checks means that nothing else touches the target while its vectors are read without the lock.
  queue.Post([&] { queue.Quit(); });
  main.join();
  EXPECT_EQ(target.done, (std::vector<std::string>{"stop", "right"}));
  for (const auto& id : target.onThread) EXPECT_EQ(id, mainId);
  for (const auto& call : suites.Calls()) EXPECT_TRUE(call.onMainThread);
}

// A main thread that never takes the call: the caller gives up, and the call never runs later.
TEST(ControlSurfaceHostSuites, AHopTheMainThreadDoesNotTakeIsAbandoned) {
  MainQueue::Queue queue;  // bound to the test's thread, which does not run it while waiting
  queue.BindToCurrentThread();
  CountingTarget target;
  ControlSurfaceHostSuites suites(target, &queue);
  HostKit::FakeSuiteBroker broker;
  suites.RegisterWith(broker);
  HostRefs r = Acquire(broker, suites);  // on the main thread: no hop
  ASSERT_TRUE(r.transportRef);
  // Shortened so the test does not wait long; set once the references are there.
  suites.SetHopTimeout(20ms);
  SPErr result = kSPNoError;
  // join blocks the thread the queue is bound to, so nobody runs the queue and the call can only
  // end by its timeout. It also makes result ready to read afterwards.
  std::thread([&] { result = r.transport->Stop(r.transportRef); }).join();
  EXPECT_EQ(result, ControlSurfaceHostSuites::kHopTimedOut);
  // The timeout leaves the task in the queue. Running it now must do nothing, or a stop that the
  // caller was told had failed would still take effect, and done would not be empty.
  EXPECT_EQ(queue.RunDue(), 1u);  // the abandoned call's task
  EXPECT_TRUE(target.done.empty());
}

}  // namespace
}  // namespace Glasswing
