// IHardwareEncoder::Create lives apart from the rest of the interface so that it alone depends on
// the platform encoder.
#include "encode/HWEncoder.h"

namespace Glasswing {

std::unique_ptr<IHardwareEncoder> IHardwareEncoder::Create() {
  return std::make_unique<HWEncoder>();
}

}  // namespace Glasswing
