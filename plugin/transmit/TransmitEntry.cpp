// The module's one export: the host finds xTransmitEntry by name after loading Glasswing.so and
// receives the table of transmit callbacks from it. Everything else in the module is hidden (see
// Glasswing.map); the callbacks live in PluginEntry.cpp, and the services of the entry and of the
// transport hub (the update checker) in ModuleServices.cpp. The first entry also installs the
// pairing dialog, through which the pairing handshake shows its code.
#include "premiere_sdk/TransmitSdk.h"
#include "transmit/ModuleServices.h"
#include "transmit/PluginEntry.h"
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
