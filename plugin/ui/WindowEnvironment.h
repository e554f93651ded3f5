// What the setup window and the update prompt read and drive outside the window layer: the
// transport hub, the update checker and the launcher's environment, the host, this computer's
// addresses (interfaces, route probe, VPN addresses) and the vendor's web host. The process's own
// by default; tests install one of their own before they open a window. Each window takes a copy,
// with every default filled in, when it is made.
//
// Threads: the main thread (SetWindowEnvironment, ProcessWindowEnvironment, as the windows).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/HostInfo.h"
#include "net/VpnDetect.h"
#include "transmit/SharedTransport.h"
#include "ui/LocalAddresses.h"
#include "update/UpdateCheck.h"
#include "update/UpdateLauncher.h"

namespace Glasswing {

struct WindowEnvironment {
  SharedTransport* hub = nullptr;                         // null: SharedTransport::Instance()
  UpdateCheck* updates = nullptr;                         // null: UpdateCheck::Shared()
  const UpdateLauncher::Environment* launcher = nullptr;  // null: the build's
  std::function<HostInfo::HostApp()> host;                // empty: HostInfo::DetectedHost
  std::function<std::vector<SetupWindow::LocalAddr>()> scanAddresses;  // empty: the system's
  std::function<std::string()> routeAddress;                           // empty: RouteProbeAddress
  std::function<std::vector<VpnAddress>()> vpnAddresses;  // empty: GWSocket::FindVpnAddresses
  std::string webHost;  // the vendor's web host (download page); empty: the build's setting

  // This environment with every empty member set to its default.
  WindowEnvironment Resolved() const;
};

// The environment windows are made with from now on (null: the process's own). It must outlive
// its installation.
void SetWindowEnvironment(const WindowEnvironment* environment);
// The installed one, resolved.
WindowEnvironment ProcessWindowEnvironment();

}  // namespace Glasswing
