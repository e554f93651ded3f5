/*
 * Forwards the service calls of the plug-in entry and of the hub to the one shared update checker
 * and to the setup and prompt windows. The adapters hold no state, so both sides act on the same
 * checker.
 */
#include "transmit/ModuleServices.h"

#include "ui/SetupWindow.h"
#include "ui/UpdatePrompt.h"
#include "update/UpdateCheck.h"

namespace Glasswing {
namespace {

class UpdateEntryServices final : public IEntryServices {
 public:
  void StartUpdateChecker(const std::filesystem::path& stateFile,
                          const std::filesystem::path& updatesDir) override {
    UpdateCheck::Shared().Start(stateFile, updatesDir);
  }
  void StopUpdateChecker() override { UpdateCheck::Shared().Stop(); }
  // The qualified name selects the namespace function; unqualified, the call would find this
  // method and recurse.
  void OpenSetupDialog(void* parentWindow) override { Glasswing::OpenSetupDialog(parentWindow); }
};

class UpdateHubServices final : public IHubServices {
 public:
  UpdateStatus GetUpdateStatus() override {
    const UpdateCheck::Status status = UpdateCheck::Shared().GetStatus();
    return {status.ready, status.launched};
  }
  void ShowUpdatePrompt() override { Glasswing::ShowUpdatePrompt(); }
  void OpenSetupDialog(void* parentWindow) override { Glasswing::OpenSetupDialog(parentWindow); }
};

}  // namespace

IEntryServices& ModuleServices() {
  // Built on first use, and only once even when threads race to it.
  static IEntryServices* services = new UpdateEntryServices();
  return *services;
}

IHubServices& ModuleHubServices() {
  static IHubServices* services = new UpdateHubServices();
  return *services;
}

}  // namespace Glasswing
