// The control-surface kit: base classes a control-surface plug-in derives its surface from. Each
// base implements one of the surface's suites (ControlSurface.h) by forwarding the host's calls to
// its virtual operations, and registers that suite in the plug-in's suite list.
//
//   ControlSurfaceBase           "ADOBESDK ControlSurface Suite" 1 and 2: GetTransportRef,
//                                GetCommandRef (default: not implemented, null), Update (0)
//   ControlSurfaceTransportBase  "ADOBESDK ControlSurface Transport Suite" 1: SetPlayState (0)
//   ControlSurfaceCommandBase    "ADOBESDK ControlSurface Command Suite" 1: CommandsChanged (0)
//
// A surface deriving from all three hands out its own parts: the reference the host gets from
// Connect is SurfaceRef(), and its GetTransportRef / GetCommandRef answer TransportRef() and
// CommandRef(). A null reference from the host gets kSPBadParameterError; an exception from an
// operation is caught at the suite boundary and answered with -1.
//
// Threads: the host calls the suites on its own threads; the bases hold no state of their own.
#pragma once

#include "controlsurface_sdk/ControlSurface.h"
#include "controlsurface_sdk/SPSuites.h"

namespace adobesdk {

class ControlSurfaceBase {
 public:
  ControlSurfaceBase() = default;
  virtual ~ControlSurfaceBase() = default;
  ControlSurfaceBase(const ControlSurfaceBase&) = delete;
  ControlSurfaceBase& operator=(const ControlSurfaceBase&) = delete;

  virtual SPErr GetTransportRef(ADOBESDK_ControlSurfaceTransport** outTransport);
  virtual SPErr GetCommandRef(ADOBESDK_ControlSurfaceCommand** outCommand);
  virtual SPErr Update();

  ADOBESDK_ControlSurface* SurfaceRef() { return reinterpret_cast<ADOBESDK_ControlSurface*>(this); }
  static ControlSurfaceBase* FromRef(ADOBESDK_ControlSurface* ref) {
    return reinterpret_cast<ControlSurfaceBase*>(ref);
  }

  // Adds "ADOBESDK ControlSurface Suite" versions 1 and 2 to list; the first error is returned.
  static SPErr RegisterSuite(const SPSuitesSuite* suites, SPSuiteList* list);
};

class ControlSurfaceTransportBase {
 public:
  ControlSurfaceTransportBase() = default;
  virtual ~ControlSurfaceTransportBase() = default;
  ControlSurfaceTransportBase(const ControlSurfaceTransportBase&) = delete;
  ControlSurfaceTransportBase& operator=(const ControlSurfaceTransportBase&) = delete;

  virtual SPErr SetPlayState(bool playing);

  ADOBESDK_ControlSurfaceTransport* TransportRef() {
    return reinterpret_cast<ADOBESDK_ControlSurfaceTransport*>(this);
  }
  static ControlSurfaceTransportBase* FromRef(ADOBESDK_ControlSurfaceTransport* ref) {
    return reinterpret_cast<ControlSurfaceTransportBase*>(ref);
  }

  static SPErr RegisterSuite(const SPSuitesSuite* suites, SPSuiteList* list);
};

class ControlSurfaceCommandBase {
 public:
  ControlSurfaceCommandBase() = default;
  virtual ~ControlSurfaceCommandBase() = default;
  ControlSurfaceCommandBase(const ControlSurfaceCommandBase&) = delete;
  ControlSurfaceCommandBase& operator=(const ControlSurfaceCommandBase&) = delete;

  virtual SPErr CommandsChanged();

  ADOBESDK_ControlSurfaceCommand* CommandRef() {
    return reinterpret_cast<ADOBESDK_ControlSurfaceCommand*>(this);
  }
  static ControlSurfaceCommandBase* FromRef(ADOBESDK_ControlSurfaceCommand* ref) {
    return reinterpret_cast<ControlSurfaceCommandBase*>(ref);
  }

  static SPErr RegisterSuite(const SPSuitesSuite* suites, SPSuiteList* list);
};

}  // namespace adobesdk
