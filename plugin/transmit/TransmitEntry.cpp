// The module's exports: the host finds xTransmitEntry by name after loading Glasswing.so and
// receives the table of transmit callbacks from it; the After Effects plug-in finds
// gw_transmit_host_event in the process and reports the host's play/pause toggles through it.
// Everything else in the module is hidden (see Glasswing.map); the callbacks live in
// PluginEntry.cpp, and the services of the entry and of the transport hub (the update checker) in
// ModuleServices.cpp. The first entry also installs the pairing dialog, through which the pairing
// handshake shows its code.
#include "premiere_sdk/TransmitSdk.h"
#include "transmit/HostEvent.h"
#include "transmit/ModuleServices.h"
#include "transmit/PluginEntry.h"
#include "transmit/SharedTransport.h"
#include "ui/PairingDialog.h"

extern "C" TM_EXPORT tmResult xTransmitEntry(int32_t inInterfaceVersion, prBool inLoadModule,
                                             PrHostSuites* inHostSuites, tmModule* outModule) {
  static const bool dialogInstalled = [] {
    Glasswing::PairingDialog::Install();
    return true;
  }();
  (void)dialogInstalled;
  Glasswing::PluginEntry::SetServices(&Glasswing::ModuleServices());
  Glasswing::IHubServices::Install(&Glasswing::ModuleHubServices());
  return Glasswing::PluginEntry::TransmitEntry(inInterfaceVersion, inLoadModule, inHostSuites,
                                               outModule);
}

extern "C" TM_EXPORT void gw_transmit_host_event(int32_t event) {
  try {
    Glasswing::HandleHostEvent(Glasswing::SharedTransport::Instance(), event);
  } catch (...) {
    // Nothing crosses back into the plug-in that called.
  }
}
