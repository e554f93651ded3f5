// The plug-in's process-wide state: what the host handed over at EntryPoint and Startup. Written
// on the host's main thread at load, start-up and shut-down; read from any thread (a bridge
// dispatch, a connection's last owner releasing its suites), hence atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "controlsurface_sdk/SPSuites.h"
#include "controlsurface_sdk/StringSuite.h"
#include "premiere_sdk/SPBasic.h"

namespace Glasswing {
namespace Ctrl {

struct CtrlState {
  std::atomic<SPBasicSuite*> basicSuite{nullptr};  // sSPBasicSuite
  std::atomic<int32_t> hostIdentifier{0};          // sHostIdentifier, only logged
  std::atomic<const ADOBESDK_StringSuite1*> stringSuite{nullptr};
  std::atomic<const SPSuitesSuite*> suitesSuite{nullptr};  // sSPSuitesSuite
  std::atomic<SPSuiteList*> suiteList{nullptr};
};

CtrlState& State();

// A failure of the plug-in's own (an exception caught at a host entry).
inline constexpr SPErr kInternalFailure = -1;

}  // namespace Ctrl
}  // namespace Glasswing
