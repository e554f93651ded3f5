// A twin of the Glasswing module for the tests: the same entry and callbacks, but its instances
// get an encoder factory that makes nothing, as on a machine without a usable encoder.
#include "premiere_sdk/TransmitSdk.h"
#include "transmit/EntryServices.h"
#include "transmit/PluginEntry.h"

namespace {

class NoEncoderServices final : public Glasswing::IEntryServices {
 public:
  void StartUpdateChecker(const std::filesystem::path& stateFile,
                          const std::filesystem::path& updatesDir) override {
    Default().StartUpdateChecker(stateFile, updatesDir);
  }
  void StopUpdateChecker() override { Default().StopUpdateChecker(); }
  void OpenSetupDialog(void* parentWindow) override { Default().OpenSetupDialog(parentWindow); }
  Glasswing::TransmitInstance::EncoderFactory EncoderFactory() override {
    return [] { return std::unique_ptr<Glasswing::IHardwareEncoder>(); };
  }
};

}  // namespace

extern "C" TM_EXPORT tmResult xTransmitEntry(int32_t inInterfaceVersion, prBool inLoadModule,
                                             PrHostSuites* inHostSuites, tmModule* outModule) {
  static NoEncoderServices services;
  Glasswing::PluginEntry::SetServices(&services);
  return Glasswing::PluginEntry::TransmitEntry(inInterfaceVersion, inLoadModule, inHostSuites,
                                               outModule);
}
