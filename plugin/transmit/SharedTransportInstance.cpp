// The process's hub.
#include "transmit/SharedTransport.h"

namespace Glasswing {

SharedTransport& SharedTransport::Instance() {
  // Built by whichever caller comes first; destroyed at process exit, when its destructor shuts
  // everything down (the host may never have called Shutdown).
  static SharedTransport hub(Options{});
  return hub;
}

}  // namespace Glasswing
