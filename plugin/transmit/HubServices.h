// What the transport hub calls outside the transmit core: the update checker's status and the
// two windows a phone's update request opens, and the road of a transport command into the host.
//
// The update checker and the windows live in layers above this one, so the hub reaches them
// through IHubServices; the module installs the real ones once (ModuleServices.cpp, before the
// host's first call), and until then, or in a build without them, Default() stands in: nothing
// ready, and each window call is logged under "shared" and does nothing else.
//
// A transport command goes first to the host control plug-in's bridge and, when no bridge carries
// it out, to the host's own key shortcut (ITransportCommands). Tests hand the hub their own
// implementations to watch the calls.
//
// Threads: every call comes from a phone's control reader thread. The window calls and the key
// posts return at once; their work hops to the main thread. Implementations must outlive every hub
// that uses them.
#pragma once

#include <cstdint>
#include <optional>

namespace Glasswing {

class IHubServices {
 public:
  struct UpdateStatus {
    bool ready = false;     // an update is downloaded and prepared
    bool launched = false;  // its installer has already been started
  };

  virtual ~IHubServices() = default;

  // UpdateCheck::Shared().GetStatus().
  virtual UpdateStatus GetUpdateStatus() = 0;
  // ShowUpdatePrompt(): the update panel.
  virtual void ShowUpdatePrompt() = 0;
  // OpenSetupDialog(parent): the setup window.
  virtual void OpenSetupDialog(void* parentWindow) = 0;

  // The stand-ins. Never destroyed.
  static IHubServices& Default();
  // What Install set, else Default().
  static IHubServices& Process();
  // The process's services from now on (null: the stand-ins); they must never be destroyed.
  static void Install(IHubServices* services);
};

// The key operations of the host's shortcuts that stand in for the transport commands.
enum class KeyOperation : uint8_t {
  PlayPause,
  StepForward,
  StepBack,
  StepForwardBig,
  StepBackBig,
  GotoStart,
  GotoEnd,
  ShuttleLeft,
  ShuttleStop,
  ShuttleRight,
};

// The key operation of a transport opcode 0x20-0x29; nullopt for every other byte.
std::optional<KeyOperation> KeyOperationForOpcode(uint8_t opcode);
// Its function's name: "PostPlayPause", "PostStepForward", ...
const char* KeyOperationName(KeyOperation op);

class ITransportCommands {
 public:
  virtual ~ITransportCommands() = default;

  // Ipc::TryDispatchViaBridge(op), op a GWCtrlOpcode (0-9 from the hub): true when a control
  // plug-in's bridge carried the command out or accepted it.
  virtual bool TryDispatchViaBridge(uint8_t op) = 0;
  // The key operation's post (PostPlayPause() ...).
  virtual void PostKey(KeyOperation op) = 0;

  // The plug-in's road. Never destroyed.
  static ITransportCommands& Default();
};

}  // namespace Glasswing
