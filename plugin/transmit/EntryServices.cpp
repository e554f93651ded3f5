/*
 * Supplies the fallback services, whose calls end in a log line. EncoderFactory is not overridden,
 * so the base's empty factory leaves instances with their own default encoder. One object serves
 * every caller of Default(), created at the first call.
 */
#include "transmit/EntryServices.h"

#include "foundation/Log.h"

namespace Glasswing {
namespace {

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("main");
  return handle;
}

class LoggingEntryServices final : public IEntryServices {
 public:
  // The paths are only logged; neither is opened or created here.
  void StartUpdateChecker(const std::filesystem::path& stateFile,
                          const std::filesystem::path& updatesDir) override {
    GW_LOG_INFO(Log(),
                "update checker not built in: start skipped (state %{public}s, updates %{public}s)",
                stateFile.c_str(), updatesDir.c_str());
  }
  void StopUpdateChecker() override {
    GW_LOG_INFO(Log(), "update checker not built in: stop skipped");
  }
  void OpenSetupDialog(void* /*parentWindow*/) override {
    GW_LOG_INFO(Log(), "setup window not built in: SetupDialog does nothing");
  }
};

}  // namespace

IEntryServices& IEntryServices::Default() {
  // Leaked on purpose: the host may call Shutdown during static destruction.
  static IEntryServices* services = new LoggingEntryServices();
  return *services;
}

}  // namespace Glasswing
