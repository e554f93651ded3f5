// What the plug-in entry calls beyond the transmit core: the update checker (started by Startup,
// stopped by Shutdown) and the setup window (the host's SetupDialog), plus the encoder the entry
// builds its instances with.
//
// The update checker and the setup window live in layers above this one, so the entry reaches them
// through this interface; the module's entry file installs the real services once those layers
// exist. Until then Default() stands in: each call is logged under "main" and does nothing else.
// Tests install services of their own to watch the calls or to make the encoder fail.
//
// Threads: the host's threads call these (Startup, Shutdown and SetupDialog on its main thread).
#pragma once

#include <filesystem>
#include <memory>

#include "transmit/TransmitInstance.h"

namespace Glasswing {

class IEntryServices {
 public:
  virtual ~IEntryServices() = default;

  // UpdateCheck::Shared().Start(stateFile, updatesDir): starts the update worker.
  virtual void StartUpdateChecker(const std::filesystem::path& stateFile,
                                  const std::filesystem::path& updatesDir) = 0;
  // UpdateCheck::Shared().Stop().
  virtual void StopUpdateChecker() = 0;
  // OpenSetupDialog(parent): shows the setup window (on the main thread).
  virtual void OpenSetupDialog(void* parentWindow) = 0;
  // The encoder factory of new instances; empty: the instance's own default
  // (IHardwareEncoder::Create).
  virtual TransmitInstance::EncoderFactory EncoderFactory() { return {}; }

  // The stand-ins: log and do nothing. Never destroyed.
  static IEntryServices& Default();
};

}  // namespace Glasswing
