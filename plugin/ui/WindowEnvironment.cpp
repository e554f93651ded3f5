/*
 * Fills the gaps in a window's environment with the process's own services, starting from the
 * installed environment or, without one, from an empty one.
 */
#include "ui/WindowEnvironment.h"

#ifndef GW_VENDOR_WEB_HOST
#define GW_VENDOR_WEB_HOST "glasswing.example"
#endif

namespace Glasswing {
namespace {

const WindowEnvironment* gInstalled = nullptr;  // main thread only

}  // namespace

// Works on a copy and leaves set members alone, so resolving twice is harmless, as happens for the
// update prompt.
WindowEnvironment WindowEnvironment::Resolved() const {
  WindowEnvironment e = *this;
  if (e.hub == nullptr) e.hub = &SharedTransport::Instance();
  if (e.updates == nullptr) e.updates = &UpdateCheck::Shared();
  if (e.launcher == nullptr) e.launcher = &UpdateLauncher::DefaultEnvironment();
  if (!e.host) e.host = &HostInfo::DetectedHost;
  if (!e.scanAddresses) e.scanAddresses = &SetupWindow::ScanLocalAddresses;
  if (!e.routeAddress) e.routeAddress = &SetupWindow::RouteProbeAddress;
  if (!e.vpnAddresses) e.vpnAddresses = [] { return ::GWSocket::FindVpnAddresses(); };
  if (e.webHost.empty()) e.webHost = GW_VENDOR_WEB_HOST;
  return e;
}

// Keeps only the pointer; each ProcessWindowEnvironment call reads it afresh.
void SetWindowEnvironment(const WindowEnvironment* environment) { gInstalled = environment; }

WindowEnvironment ProcessWindowEnvironment() {
  return gInstalled != nullptr ? gInstalled->Resolved() : WindowEnvironment{}.Resolved();
}

}  // namespace Glasswing
