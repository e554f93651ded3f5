/*
 * Moves the hub's callbacks into the transport's own members, replacing all four at once, and
 * creates the default server, which the caller then owns.
 */
#include "transmit/NetworkControlServer.h"

#include <utility>

namespace Glasswing {

void NetworkControlServer::SetCallbacks(Callbacks callbacks) {
  transport_.onControl = std::move(callbacks.onControl);
  transport_.onClientPromoted = std::move(callbacks.onClientPromoted);
  transport_.onRequestIdr = std::move(callbacks.onRequestIdr);
  transport_.isAnyInstanceActive = std::move(callbacks.anyInstanceActive);
}

std::unique_ptr<IControlServer> IControlServer::Create() {
  return std::make_unique<NetworkControlServer>();
}

}  // namespace Glasswing
