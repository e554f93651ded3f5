#include "transmit/HubServices.h"

#include <atomic>
#include <iterator>

#include "foundation/Log.h"
#include "net/ControlProtocol.h"
#include "transmit/BridgeClient.h"
#include "transmit/KeyFallback.h"

namespace Glasswing {
namespace {

const OsLog::Handle* SharedLog() {
  static const OsLog::Handle* handle = LogHandle("shared");
  return handle;
}

class LoggingHubServices final : public IHubServices {
 public:
  // Both flags keep their false defaults, so the caller sees neither a prepared update nor a
  // started installer.
  UpdateStatus GetUpdateStatus() override { return {}; }
  void ShowUpdatePrompt() override {
    GW_LOG_INFO(SharedLog(), "update prompt not built in: ShowUpdatePrompt does nothing");
  }
  void OpenSetupDialog(void* /*parentWindow*/) override {
    GW_LOG_INFO(SharedLog(), "setup window not built in: OpenSetupDialog does nothing");
  }
};

// The plug-in's road: the host control plug-in's bridge, else the host's keys.
class PluginTransportCommands final : public ITransportCommands {
 public:
  bool TryDispatchViaBridge(uint8_t op) override {
    return Ipc::TryDispatchViaBridge(static_cast<GWCtrlOpcode>(op));
  }
  // Each function called here only queues work on the main queue, so the control reader thread is
  // not held up. A value outside the enum matches no case and posts nothing.
  void PostKey(KeyOperation op) override {
    switch (op) {
      case KeyOperation::PlayPause:
        PostPlayPause();
        break;
      case KeyOperation::StepForward:
        PostStepForward();
        break;
      case KeyOperation::StepBack:
        PostStepBack();
        break;
      case KeyOperation::StepForwardBig:
        PostStepForwardBig();
        break;
      case KeyOperation::StepBackBig:
        PostStepBackBig();
        break;
      case KeyOperation::GotoStart:
        PostGotoStart();
        break;
      case KeyOperation::GotoEnd:
        PostGotoEnd();
        break;
      case KeyOperation::ShuttleLeft:
        PostShuttleLeft();
        break;
      case KeyOperation::ShuttleStop:
        PostShuttleStop();
        break;
      case KeyOperation::ShuttleRight:
        PostShuttleRight();
        break;
    }
  }
};

std::atomic<IHubServices*> gInstalled{nullptr};

struct KeyOperationRow {
  KeyOperation op;
  const char* name;
};

// In opcode order: row i serves opcode 0x20 + i.
constexpr KeyOperationRow kKeyOperations[] = {
    {KeyOperation::PlayPause, "PostPlayPause"},
    {KeyOperation::StepForward, "PostStepForward"},
    {KeyOperation::StepBack, "PostStepBack"},
    {KeyOperation::StepForwardBig, "PostStepForwardBig"},
    {KeyOperation::StepBackBig, "PostStepBackBig"},
    {KeyOperation::GotoStart, "PostGotoStart"},
    {KeyOperation::GotoEnd, "PostGotoEnd"},
    {KeyOperation::ShuttleLeft, "PostShuttleLeft"},
    {KeyOperation::ShuttleStop, "PostShuttleStop"},
    {KeyOperation::ShuttleRight, "PostShuttleRight"},
};
// Catches a missing or extra row at compile time, but not two rows in the wrong order.
static_assert(std::size(kKeyOperations) == FromPhone::kTransportCommandCount);

}  // namespace

IHubServices& IHubServices::Default() {
  // Leaked on purpose: a control reader may still run during static destruction.
  static IHubServices* services = new LoggingHubServices();
  return *services;
}

IHubServices& IHubServices::Process() {
  // Loaded once into a local, so that an Install(nullptr) on another thread cannot slip in between
  // the test and the dereference.
  IHubServices* installed = gInstalled.load();
  return installed != nullptr ? *installed : Default();
}

void IHubServices::Install(IHubServices* services) { gInstalled.store(services); }

std::optional<KeyOperation> KeyOperationForOpcode(uint8_t opcode) {
  if (opcode < FromPhone::TransportCommand) return std::nullopt;
  // Opcode 0x23 gives index 3, StepForwardBig; 0x2A gives index 10, one past the last row, and is
  // refused below.
  const size_t index = opcode - FromPhone::TransportCommand;
  if (index >= std::size(kKeyOperations)) return std::nullopt;
  return kKeyOperations[index].op;
}

const char* KeyOperationName(KeyOperation op) {
  // Searches by value instead of indexing, so a value without a row ends at "?".
  for (const KeyOperationRow& row : kKeyOperations) {
    if (row.op == op) return row.name;
  }
  return "?";
}

ITransportCommands& ITransportCommands::Default() {
  static ITransportCommands* commands = new PluginTransportCommands();
  return *commands;
}

}  // namespace Glasswing
