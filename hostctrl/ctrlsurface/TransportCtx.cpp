/*
 * Ties the acquired suites to the connection's lifetime and decides whether the connection can be
 * used.
 */
#include "ctrlsurface/TransportCtx.h"

#include "ctrlsurface/CtrlState.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace Ctrl {

TransportCtx::TransportCtx(ADOBESDK_ControlSurfaceHost* host)
    : hostRef(host), hostCalls(MainQueue::Main()) {}

TransportCtx::~TransportCtx() {
  SPBasicSuite* basic = State().basicSuite.load();
  if (!basic || !basic->ReleaseSuite) return;
  // Each suite is released only if its pointer was set, so a connection that was only partly
  // filled gives back just what it acquired.
  if (transportSuite) {
    basic->ReleaseSuite(kADOBESDK_ControlSurfaceHostTransportSuite,
                        kADOBESDK_ControlSurfaceHostTransportSuiteVersion1);
  }
  if (commandSuite) {
    basic->ReleaseSuite(kADOBESDK_ControlSurfaceHostCommandSuite,
                        kADOBESDK_ControlSurfaceHostCommandSuiteVersion1);
  }
  if (hostSuite) {
    basic->ReleaseSuite(kADOBESDK_ControlSurfaceHostSuite,
                        kADOBESDK_ControlSurfaceHostSuiteVersion2);
  }
}

bool TransportCtx::TransportReady() const {
  // connected starts false and is cleared on disconnect, so non-null pointers alone do not make a
  // connection ready.
  return connected.load() && transportSuite && transportRef;
}

bool TransportCtx::Ready() const { return TransportReady() && commandSuite && commandRef; }

}  // namespace Ctrl
}  // namespace Glasswing
