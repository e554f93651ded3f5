// The host's end of a control-surface connection, for tests and the stand-in host: the host,
// transport and command suites (ControlSurfaceHost.h) served over an IControlSurfaceTarget, the
// host's own playback.
//
// A host runs these calls on its main thread. Given a main queue, a call made on any other thread
// is carried to the main thread and waited for, as such a host does; a call that the main thread
// does not take within the hop time-out is abandoned (it never runs) and answered with
// kHopTimedOut. Without a queue every call runs on the calling thread.
//
// Every call is recorded (operation, whether it ran on the main thread) and any operation can be
// made to fail. Threads: any; the target is called on the main thread (or the caller's, without a
// queue), never under this object's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "controlsurface_sdk/ControlSurfaceHost.h"
#include "premiere_sdk/testing/FakeSuiteBroker.h"

namespace MainQueue {
class Queue;
}

namespace Glasswing {
namespace HostKit {

struct HostCommand {
  std::string context;
  std::string category;
  std::string id;
  std::string name;
};

class IControlSurfaceTarget {
 public:
  virtual ~IControlSurfaceTarget() = default;
  virtual bool IsPlaying() = 0;
  virtual SPErr Stop() = 0;
  virtual SPErr ShuttleLeft() = 0;
  virtual SPErr ShuttleRight() = 0;
  virtual SPErr Jog(float frames, float rate) = 0;
  // An id the host does not offer is refused with a non-zero result.
  virtual SPErr RunCommand(const std::string& id) = 0;
  // The commands the host offers: how many, and the one at index (false past the end).
  virtual size_t CommandCount() = 0;
  virtual bool CommandAt(size_t index, HostCommand& out) = 0;
};

class ControlSurfaceHostSuites {
 public:
  // 'Tout'
  static constexpr SPErr kHopTimedOut = 0x546F7574;

  enum class Op {
    GetCommandRef,
    GetTransportRef,
    GetCommandCount,
    GetCommand,
    RunCommand,
    Stop,
    ShuttleLeft,
    ShuttleRight,
    Jog,
    GetPlayState,
  };
  static const char* OpName(Op op);

  // mainQueue may be null (no hop); it must outlive this object.
  ControlSurfaceHostSuites(IControlSurfaceTarget& target, MainQueue::Queue* mainQueue);
  ~ControlSurfaceHostSuites();
  ControlSurfaceHostSuites(const ControlSurfaceHostSuites&) = delete;
  ControlSurfaceHostSuites& operator=(const ControlSurfaceHostSuites&) = delete;

  // Registers the host suite (2), the transport and command suites (1), the string suite (1)
  // and the suite-list suite (2) with the broker.
  void RegisterWith(FakeSuiteBroker& broker) const;

  // The host reference a plug-in gets in Connect.
  ADOBESDK_ControlSurfaceHost* HostRef();

  // From now on op answers error without reaching the target. For GetTransportRef and
  // GetCommandRef, kSPNoError makes them answer success with a null reference.
  void Fail(Op op, SPErr error);
  void ClearFailures();
  void SetHopTimeout(std::chrono::milliseconds timeout);

  struct Call {
    Op op;
    bool onMainThread;
    std::string detail;  // the command id, the jog amount
    SPErr result;
  };
  std::vector<Call> Calls() const;
  std::vector<std::string> CommandsRun() const;
  void ClearCalls();

  // Host strings made by GetCommand and not yet disposed of are counted by HostStrings::Live.

 private:
  struct Tag {
    uint32_t magic;
    ControlSurfaceHostSuites* owner;
  };
  template <typename F>
  SPErr Serve(Op op, const std::string& detail, F&& body);
  static ControlSurfaceHostSuites* FromTag(const void* ref, uint32_t magic);

  // The C entry points.
  static SPErr HostGetCommandRef(ADOBESDK_ControlSurfaceHost* hostRef,
                                 ADOBESDK_ControlSurfaceHostCommand** out);
  static SPErr HostGetTransportRef(ADOBESDK_ControlSurfaceHost* hostRef,
                                   ADOBESDK_ControlSurfaceHostTransport** out);
  static SPErr TransportShuttleLeft(ADOBESDK_ControlSurfaceHostTransport* ref);
  static SPErr TransportStop(ADOBESDK_ControlSurfaceHostTransport* ref);
  static SPErr TransportShuttleRight(ADOBESDK_ControlSurfaceHostTransport* ref);
  static SPErr TransportJog(ADOBESDK_ControlSurfaceHostTransport* ref, int32_t target, float amount,
                            float rate);
  static SPErr TransportGetPlayState(ADOBESDK_ControlSurfaceHostTransport* ref, bool* outPlaying);
  static SPErr CommandGetCount(ADOBESDK_ControlSurfaceHostCommand* ref, uint32_t* outCount);
  static SPErr CommandGet(ADOBESDK_ControlSurfaceHostCommand* ref, uint32_t index,
                          ADOBESDK_String* outContext, ADOBESDK_String* outCategory,
                          ADOBESDK_String* outId, ADOBESDK_String* outName);
  static SPErr CommandRun(ADOBESDK_ControlSurfaceHostCommand* ref, const ADOBESDK_String* context,
                          const ADOBESDK_String* commandId);

  IControlSurfaceTarget& target_;
  MainQueue::Queue* mainQueue_;
  Tag hostTag_;
  Tag transportTag_;
  Tag commandTag_;
  ADOBESDK_ControlSurfaceHostSuite2 hostSuite_{};
  ADOBESDK_ControlSurfaceHostTransportSuite1 transportSuite_{};
  ADOBESDK_ControlSurfaceHostCommandSuite1 commandSuite_{};

  mutable std::mutex mutex_;
  std::vector<std::pair<Op, SPErr>> failures_;
  std::vector<Call> calls_;
  std::chrono::milliseconds hopTimeout_{10000};
};

}  // namespace HostKit
}  // namespace Glasswing
