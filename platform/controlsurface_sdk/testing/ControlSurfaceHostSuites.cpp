/*
 * Serves C function tables whose entries all end in a call on one IControlSurfaceTarget. A
 * reference handed to the plug-in is really the address of a Tag, which leads the static entry
 * points back to their object. An entry point checks its arguments, then passes a lambda to Serve,
 * which applies any failure set by Fail, picks the thread, waits for the result and records the
 * call. Calls refused by the argument checks never reach Serve, so they are neither recorded nor
 * affected by Fail. One mutex guards the failures, the records and the time-out, and it is free
 * while the lambda runs.
 */
#include "controlsurface_sdk/testing/ControlSurfaceHostSuites.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <optional>

#include "controlsurface_sdk/testing/HostStrings.h"
#include "controlsurface_sdk/testing/SuiteLists.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace HostKit {
namespace {

// Each kind of reference has its own value, so a transport reference passed to a command function
// is refused by FromTag.
constexpr uint32_t kHostMagic = 0x484F5354;       // "HOST"
constexpr uint32_t kTransportMagic = 0x5452414E;  // "TRAN"
constexpr uint32_t kCommandMagic = 0x434D4453;    // "CMDS"

// Fills the reserved slots of the tables, so that a plug-in calling one gets an error code and
// does not jump through a null pointer.
SPErr Reserved() { return kSPUnimplementedError; }

// A call carried to the main thread. The body lives on the caller's stack: the caller waits until
// it has run, unless the main thread has not started it by the time-out (then it never runs).
struct Hop {
  std::mutex mutex;
  std::condition_variable done;
  // started and abandoned exclude each other: whichever side takes the mutex first sets its flag,
  // and the other side acts on it. finished follows started once result is set.
  bool started = false;
  bool finished = false;
  bool abandoned = false;
  SPErr result = kSPNoError;
};

}  // namespace

const char* ControlSurfaceHostSuites::OpName(Op op) {
  switch (op) {
    case Op::GetCommandRef:
      return "GetCommandRef";
    case Op::GetTransportRef:
      return "GetTransportRef";
    case Op::GetCommandCount:
      return "GetCommandCount";
    case Op::GetCommand:
      return "GetCommand";
    case Op::RunCommand:
      return "RunCommand";
    case Op::Stop:
      return "Stop";
    case Op::ShuttleLeft:
      return "ShuttleLeft";
    case Op::ShuttleRight:
      return "ShuttleRight";
    case Op::Jog:
      return "Jog";
    case Op::GetPlayState:
      return "GetPlayState";
  }
  // Reached only for a value outside the enumeration. The switch has no default, which lets a
  // compiler warn when a new Op has no name here.
  return "?";
}

ControlSurfaceHostSuites::ControlSurfaceHostSuites(IControlSurfaceTarget& target,
                                                   MainQueue::Queue* mainQueue)
    : target_(target),
      mainQueue_(mainQueue),
      hostTag_{kHostMagic, this},
      transportTag_{kTransportMagic, this},
      commandTag_{kCommandMagic, this} {
  hostSuite_.GetCommandRef = &HostGetCommandRef;
  for (auto& slot : hostSuite_.reserved1) slot = &Reserved;
  hostSuite_.GetTransportRef = &HostGetTransportRef;

  for (auto& slot : transportSuite_.reserved0) slot = &Reserved;
  transportSuite_.ShuttleLeft = &TransportShuttleLeft;
  transportSuite_.Stop = &TransportStop;
  transportSuite_.ShuttleRight = &TransportShuttleRight;
  transportSuite_.Jog = &TransportJog;
  for (auto& slot : transportSuite_.reserved16) slot = &Reserved;
  transportSuite_.GetPlayState = &TransportGetPlayState;

  for (auto& slot : commandSuite_.reserved0) slot = &Reserved;
  commandSuite_.GetCommandCount = &CommandGetCount;
  commandSuite_.GetCommand = &CommandGet;
  commandSuite_.RunCommand = &CommandRun;
}

ControlSurfaceHostSuites::~ControlSurfaceHostSuites() {
  hostTag_.magic = transportTag_.magic = commandTag_.magic = 0;
}

// The first three tables are members of this object and are passed by address; the string and
// suite-list tables come from HostStrings and SuiteLists.
void ControlSurfaceHostSuites::RegisterWith(FakeSuiteBroker& broker) const {
  broker.Register(kADOBESDK_ControlSurfaceHostSuite, kADOBESDK_ControlSurfaceHostSuiteVersion2,
                  &hostSuite_);
  broker.Register(kADOBESDK_ControlSurfaceHostTransportSuite,
                  kADOBESDK_ControlSurfaceHostTransportSuiteVersion1, &transportSuite_);
  broker.Register(kADOBESDK_ControlSurfaceHostCommandSuite,
                  kADOBESDK_ControlSurfaceHostCommandSuiteVersion1, &commandSuite_);
  broker.Register(kADOBESDK_StringSuite, kADOBESDK_StringSuiteVersion, HostStrings::Suite());
  broker.Register(kSPSuitesSuite, kSPSuitesSuiteVersion, SuiteLists::Suite());
}

ADOBESDK_ControlSurfaceHost* ControlSurfaceHostSuites::HostRef() {
  return reinterpret_cast<ADOBESDK_ControlSurfaceHost*>(&hostTag_);
}

// Entries add up until ClearFailures, and Serve takes the last one for an operation: after
// Fail(Op::Stop, 5) and Fail(Op::Stop, 7), Stop answers 7.
void ControlSurfaceHostSuites::Fail(Op op, SPErr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.emplace_back(op, error);
}

void ControlSurfaceHostSuites::ClearFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
}

void ControlSurfaceHostSuites::SetHopTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  hopTimeout_ = timeout;
}

std::vector<ControlSurfaceHostSuites::Call> ControlSurfaceHostSuites::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Lists the ids in the order the calls were recorded, whatever their result: commands that were
// refused, made to fail or timed out are included.
std::vector<std::string> ControlSurfaceHostSuites::CommandsRun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const Call& c : calls_) {
    if (c.op == Op::RunCommand) ids.push_back(c.detail);
  }
  return ids;
}

void ControlSurfaceHostSuites::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// Answers null for a null reference or one of another kind. The magic is read through the pointer
// before anything is known about it, so ref must at least point to readable memory.
ControlSurfaceHostSuites* ControlSurfaceHostSuites::FromTag(const void* ref, uint32_t magic) {
  const Tag* tag = static_cast<const Tag*>(ref);
  return tag && tag->magic == magic ? tag->owner : nullptr;
}

template <typename F>
SPErr ControlSurfaceHostSuites::Serve(Op op, const std::string& detail, F&& body) {
  // The failure and the time-out are copied under the lock, so a Fail made while this call waits
  // for the main thread affects later calls only.
  std::optional<SPErr> failure;
  std::chrono::milliseconds hopTimeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& f : failures_) {
      if (f.first == op) failure = f.second;
    }
    hopTimeout = hopTimeout_;
  }
  auto run = [&]() -> SPErr {
    // A set failure replaces the body but still takes the same path through the queue, so it can
    // also end in kHopTimedOut.
    if (failure) return *failure;
    try {
      return body();
    } catch (...) {
      // Besides shielding the C caller, this catch lets the posted task go on to set finished;
      // without it a throwing body would leave the calling thread waiting.
      return kSPBadParameterError;
    }
  };

  SPErr result = kSPNoError;
  bool onMain = false;
  // A call already on the main thread runs directly, since posting and then waiting there would
  // block the very thread that has to run the task.
  if (mainQueue_ && !mainQueue_->IsMainThread()) {
    // Shared ownership keeps the Hop alive for a task that is still queued after the caller has
    // timed out and returned.
    auto hop = std::make_shared<Hop>();
    mainQueue_->Post([hop, &run] {
      {
        std::lock_guard<std::mutex> lock(hop->mutex);
        // This test has to come before any use of run: an abandoned call's stack frame, which run
        // refers to, may be gone.
        if (hop->abandoned) return;
        hop->started = true;
      }
      // The body runs without the hop's mutex, so the waiting side can wake at its time-out and
      // see that started is set.
      const SPErr r = run();
      std::lock_guard<std::mutex> lock(hop->mutex);
      hop->result = r;
      hop->finished = true;
      hop->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(hop->mutex);
    // The time-out limits the wait for the start, not for the end. Setting started notifies
    // nobody, but wait_for tests it again when the time is up. With the default 10000 ms, a body
    // that starts at 9990 ms and takes 50 ms is seen as started at 10000 ms, and the wait below
    // ends at about 10040 ms.
    if (!hop->done.wait_for(lock, hopTimeout, [&] { return hop->started; })) {
      hop->abandoned = true;
      result = kHopTimedOut;
    } else {
      // No time limit here: the running body uses this stack frame, so returning before it has
      // finished would leave it with dangling references.
      hop->done.wait(lock, [&] { return hop->finished; });
      result = hop->result;
      onMain = true;
    }
  } else {
    result = run();
    // Without a queue no main thread is known, so the call is recorded as not on it.
    onMain = mainQueue_ != nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded on completion, so calls from several threads appear in the order they ended. A
  // timed-out call is recorded too, with onMain false.
  calls_.push_back({op, onMain, detail, result});
  return result;
}

SPErr ControlSurfaceHostSuites::HostGetCommandRef(ADOBESDK_ControlSurfaceHost* hostRef,
                                                  ADOBESDK_ControlSurfaceHostCommand** out) {
  ControlSurfaceHostSuites* self = FromTag(hostRef, kHostMagic);
  if (!self || !out) return kSPBadParameterError;
  *out = nullptr;
  // The output was set to null beforehand, so it stays null when Serve skips the body, after a set
  // failure or a time-out.
  return self->Serve(Op::GetCommandRef, "", [&] {
    *out = reinterpret_cast<ADOBESDK_ControlSurfaceHostCommand*>(&self->commandTag_);
    return kSPNoError;
  });
}

SPErr ControlSurfaceHostSuites::HostGetTransportRef(ADOBESDK_ControlSurfaceHost* hostRef,
                                                    ADOBESDK_ControlSurfaceHostTransport** out) {
  ControlSurfaceHostSuites* self = FromTag(hostRef, kHostMagic);
  if (!self || !out) return kSPBadParameterError;
  *out = nullptr;
  return self->Serve(Op::GetTransportRef, "", [&] {
    *out = reinterpret_cast<ADOBESDK_ControlSurfaceHostTransport*>(&self->transportTag_);
    return kSPNoError;
  });
}

SPErr ControlSurfaceHostSuites::TransportShuttleLeft(ADOBESDK_ControlSurfaceHostTransport* ref) {
  ControlSurfaceHostSuites* self = FromTag(ref, kTransportMagic);
  if (!self) return kSPBadParameterError;
  return self->Serve(Op::ShuttleLeft, "", [&] { return self->target_.ShuttleLeft(); });
}

SPErr ControlSurfaceHostSuites::TransportStop(ADOBESDK_ControlSurfaceHostTransport* ref) {
  ControlSurfaceHostSuites* self = FromTag(ref, kTransportMagic);
  if (!self) return kSPBadParameterError;
  return self->Serve(Op::Stop, "", [&] { return self->target_.Stop(); });
}

SPErr ControlSurfaceHostSuites::TransportShuttleRight(ADOBESDK_ControlSurfaceHostTransport* ref) {
  ControlSurfaceHostSuites* self = FromTag(ref, kTransportMagic);
  if (!self) return kSPBadParameterError;
  return self->Serve(Op::ShuttleRight, "", [&] { return self->target_.ShuttleRight(); });
}

SPErr ControlSurfaceHostSuites::TransportJog(ADOBESDK_ControlSurfaceHostTransport* ref,
                                             int32_t target, float amount, float rate) {
  ControlSurfaceHostSuites* self = FromTag(ref, kTransportMagic);
  // Only target 0 is accepted; other values are refused without a record.
  if (!self || target != 0) return kSPBadParameterError;
  char detail[48];
  std::snprintf(detail, sizeof detail, "%+g@%g", static_cast<double>(amount),
                static_cast<double>(rate));
  return self->Serve(Op::Jog, detail, [&] { return self->target_.Jog(amount, rate); });
}

SPErr ControlSurfaceHostSuites::TransportGetPlayState(ADOBESDK_ControlSurfaceHostTransport* ref,
                                                      bool* outPlaying) {
  ControlSurfaceHostSuites* self = FromTag(ref, kTransportMagic);
  if (!self || !outPlaying) return kSPBadParameterError;
  // On an error from Serve *outPlaying keeps the caller's value, as it is written only in the
  // body.
  return self->Serve(Op::GetPlayState, "", [&] {
    *outPlaying = self->target_.IsPlaying();
    return kSPNoError;
  });
}

SPErr ControlSurfaceHostSuites::CommandGetCount(ADOBESDK_ControlSurfaceHostCommand* ref,
                                                uint32_t* outCount) {
  ControlSurfaceHostSuites* self = FromTag(ref, kCommandMagic);
  if (!self || !outCount) return kSPBadParameterError;
  return self->Serve(Op::GetCommandCount, "", [&] {
    *outCount = static_cast<uint32_t>(self->target_.CommandCount());
    return kSPNoError;
  });
}

SPErr ControlSurfaceHostSuites::CommandGet(ADOBESDK_ControlSurfaceHostCommand* ref, uint32_t index,
                                           ADOBESDK_String* outContext,
                                           ADOBESDK_String* outCategory, ADOBESDK_String* outId,
                                           ADOBESDK_String* outName) {
  ControlSurfaceHostSuites* self = FromTag(ref, kCommandMagic);
  if (!self || !outContext || !outCategory || !outId || !outName) return kSPBadParameterError;
  *outContext = *outCategory = *outId = *outName = ADOBESDK_String{nullptr};
  return self->Serve(Op::GetCommand, std::to_string(index), [&] {
    HostCommand c;
    // An index past the end leaves all four outputs null. On success the caller owns four strings
    // and has to dispose of each.
    if (!self->target_.CommandAt(index, c)) return kSPBadParameterError;
    *outContext = HostStrings::Make(c.context);
    *outCategory = HostStrings::Make(c.category);
    *outId = HostStrings::Make(c.id);
    *outName = HostStrings::Make(c.name);
    return kSPNoError;
  });
}

SPErr ControlSurfaceHostSuites::CommandRun(ADOBESDK_ControlSurfaceHostCommand* ref,
                                           const ADOBESDK_String* context,
                                           const ADOBESDK_String* commandId) {
  ControlSurfaceHostSuites* self = FromTag(ref, kCommandMagic);
  // A context has to be null; a call that names one is refused.
  if (!self || !commandId || !commandId->opaque || context) return kSPBadParameterError;
  // The text is copied on the calling thread, before any hop, so the body and the record do not
  // depend on the caller's string handle.
  const std::string id = HostStrings::Text(*commandId);
  return self->Serve(Op::RunCommand, id, [&] { return self->target_.RunCommand(id); });
}

}  // namespace HostKit
}  // namespace Glasswing
