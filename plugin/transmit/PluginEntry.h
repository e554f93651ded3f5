// The host-facing layer of the plug-in: the table of 19 transmit callbacks that xTransmitEntry
// hands to the host, each a few lines forwarding to the transmit instance stored in the host's
// tmInstance, to the process-wide hub, to the output-latency store, or to the entry services
// (update checker, setup window; see EntryServices.h).
//
// Every callback catches what its work throws: no exception reaches the host, which gets
// tmResult_ErrorUnsupported (the one error code of its transmit interface) and an error line
// under "main" instead.
//
// Threads: the host calls the callbacks on its own threads (pushes on its playback threads). This
// layer holds no lock; each forwarded call takes the locks of what it calls. SetServices is for
// the module's entry file and tests, before the host calls anything.
#pragma once

#include <cstdint>

#include "premiere_sdk/PremiereSdk.h"

namespace Glasswing {

class IEntryServices;

namespace PluginEntry {

// The display name in the host's output menu, and the version logged by Startup.
inline constexpr const char16_t kDisplayName[] = u"Tidescope";
inline constexpr int64_t kTicksPerSecond = 254016000000;

// What xTransmitEntry does: with a non-zero load flag, fills `table` with the 19 callbacks in slot
// order. Returns 0 in every case; the interface version and the suites are not looked at.
tmResult TransmitEntry(int32_t interfaceVersion, prBool loadModule, PrHostSuites* suites,
                       tmModule* table);

// Null: IEntryServices::Default(). The services must outlive every callback.
void SetServices(IEntryServices* services);

// The pixel format asked of the host, from GW_GPU_TRANSMIT read once per process: "16f" the GPU
// 16-bit float BGRA format, "32f" the GPU 32-bit float one, anything else 8-bit BGRA.
PrPixelFormat ExperimentalTransmitPixelFormat();
// The same rule over one value (null: unset), for tests.
PrPixelFormat TransmitPixelFormatFor(const char* value);
// One of the two GPU formats (they differ only in bit 29).
bool IsGpuTransmitFormat(PrPixelFormat format);

}  // namespace PluginEntry
}  // namespace Glasswing
