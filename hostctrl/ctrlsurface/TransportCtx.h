// One host connection's references to the host's transport and command interfaces, shared by
// the plug-in instance that made it and by every bridge dispatch in progress. Built and filled
// by Connect on the host's main thread before anyone else sees it; afterwards only `connected`
// changes. When the last owner lets go, the suites acquired for it go back to the host.
#pragma once

#include <atomic>

#include "controlsurface_sdk/ControlSurfaceHost.h"
#include "ctrlsurface/HostCallGate.h"

namespace Glasswing {
namespace Ctrl {

struct TransportCtx {
  explicit TransportCtx(ADOBESDK_ControlSurfaceHost* host);
  ~TransportCtx();
  TransportCtx(const TransportCtx&) = delete;
  TransportCtx& operator=(const TransportCtx&) = delete;

  const ADOBESDK_ControlSurfaceHostSuite2* hostSuite = nullptr;
  const ADOBESDK_ControlSurfaceHostTransportSuite1* transportSuite = nullptr;
  const ADOBESDK_ControlSurfaceHostCommandSuite1* commandSuite = nullptr;
  ADOBESDK_ControlSurfaceHost* hostRef = nullptr;
  ADOBESDK_ControlSurfaceHostTransport* transportRef = nullptr;
  ADOBESDK_ControlSurfaceHostCommand* commandRef = nullptr;
  // Every host call through this connection is made while holding it.
  HostCallGate hostCalls;
  // True once all of the above were obtained; false after a disconnect.
  std::atomic<bool> connected{false};

  // Connected, with the transport suite and reference (what the play/pause steps need).
  bool TransportReady() const;
  // And the command suite and reference too (what a dispatch needs).
  bool Ready() const;
};

}  // namespace Ctrl
}  // namespace Glasswing
