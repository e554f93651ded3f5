// The transmit instance's diagnostics: dormant unless an environment switch or a phone's test
// marker asks for them.
#include <string>

#include "transmit/DedupSelfTest.h"
#include "transmit/TransmitInstance.h"

namespace Glasswing {

bool TransmitInstance::RunDedupSelfTest(std::string& out) { return DedupSelfTest().Run(out); }

}  // namespace Glasswing
