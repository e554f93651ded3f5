// IHardwareEncoder::Create lives apart from the rest of the interface so that it alone depends on
// the platform encoder.
#include "encode/IHardwareEncoder.h"

namespace Glasswing {

// The platform encoder is not built yet: until it is, there is no encoder to hand out.
std::unique_ptr<IHardwareEncoder> IHardwareEncoder::Create() { return nullptr; }

}  // namespace Glasswing
