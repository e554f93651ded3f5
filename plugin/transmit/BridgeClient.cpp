/*
 * Forwards an opcode to a control plug-in already loaded in the process. TryDispatch takes the
 * getter from the cache or a fresh lookup, asks it for the record on every call, and checks the
 * version before it loads the dispatch pointer; a failure at any step returns false.
 */
#include "transmit/BridgeClient.h"

#include "bridge/LoadedImage.h"

namespace Glasswing {

const char* BridgeClient::ImageNameFor(HostInfo::HostApp host) {
  return host == HostInfo::AfterEffects ? GW_AE_IMAGE_NAME : GW_CTRL_IMAGE_NAME;
}

GWCtrlBridgeGetFn BridgeClient::Getter() {
  if (GWCtrlBridgeGetFn cached = getter_.load(std::memory_order_acquire)) return cached;
  void* found = nullptr;
  if (ResolveInLoadedImage(imageName_, GW_CTRL_BRIDGE_GET_SYMBOL, &found) !=
      ImageLookup::Resolved) {
    return nullptr;
  }
  auto getter = reinterpret_cast<GWCtrlBridgeGetFn>(found);
  getter_.store(getter, std::memory_order_release);
  return getter;
}

bool BridgeClient::TryDispatch(GWCtrlOpcode op) {
  GWCtrlBridgeGetFn getter = Getter();
  if (!getter) return false;
  GWCtrlBridge* bridge = getter();
  if (!bridge || bridge->version != GW_CTRL_BRIDGE_VERSION) return false;
  GWCtrlDispatchFn dispatch = GWCtrlBridgeLoadDispatch(bridge);
  return dispatch && dispatch(op) == GW_CTRL_DONE;
}

namespace Ipc {

bool TryDispatchViaBridge(GWCtrlOpcode op) {
  // Built on the first call, so the host is detected once and later calls share the resolved
  // getter.
  static BridgeClient client(BridgeClient::ImageNameFor(HostInfo::DetectedHost()));
  return client.TryDispatch(op);
}

}  // namespace Ipc
}  // namespace Glasswing
