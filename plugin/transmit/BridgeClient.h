// The host control plug-in's bridge, as Glasswing reaches it: the plug-in is found among the
// images loaded in the host process by its file name (GlasswingAE in After Effects, GlasswingCtrl
// in every other host), its gw_ctrl_bridge_get is resolved without loading anything and kept for
// the life of the process (its image is held open for that, see LoadedImage.h), and each
// transport opcode goes to the record's dispatch.
//
// Nothing is kept while no getter is found, so a control plug-in the host loads later is found
// by the next call. A record whose version is not 1, or whose dispatch is null, counts as absent.
//
// Threads: any (the hub calls it on a phone's control reader thread); the bridge's own dispatch
// decides where the host work happens. The getter is an atomic pointer: two finders at once store
// the same value.
#pragma once

#include <atomic>
#include <string>

#include "bridge/GWCtrlBridge.h"
#include "foundation/HostInfo.h"

namespace Glasswing {

class BridgeClient {
 public:
  explicit BridgeClient(std::string imageName) : imageName_(std::move(imageName)) {}

  // True when the bridge carried out or accepted op.
  bool TryDispatch(GWCtrlOpcode op);

  // GlasswingAE for After Effects, GlasswingCtrl for every other host value.
  static const char* ImageNameFor(HostInfo::HostApp host);

 private:
  GWCtrlBridgeGetFn Getter();

  const std::string imageName_;
  std::atomic<GWCtrlBridgeGetFn> getter_{nullptr};
};

namespace Ipc {

// The process's bridge client, for the detected host.
bool TryDispatchViaBridge(GWCtrlOpcode op);

}  // namespace Ipc
}  // namespace Glasswing
