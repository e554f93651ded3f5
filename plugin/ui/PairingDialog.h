// The pairing dialog: shows a phone's six-digit code in a floating panel while the pairing
// handshake waits for the phone to send it back (the handshake creates one per code pairing and
// deletes it when the handshake ends). Cancel, Escape or the panel's close box end the handshake
// through its onCancel; Close and deleting the dialog take the panel off the screen and never
// call onCancel.
//
// Threads: Show, Close and the destructor may be called on any thread (the handshake calls them
// on a connection's reader thread); all panel work runs on the main thread, the one that owns the
// process's main queue. Nothing here ever waits for the main thread: the panel is created, filled
// and shown by a task posted to the main queue, so a main thread that is itself waiting for the
// reader thread (a networking restart joining it) cannot deadlock with a Show. onCancel runs on the
// main thread.
//
// Cancel and the connection: onCancel is armed by Show and disarmed by Close (and by the
// destructor, and by the next Show) before they return, under the dialog's cancel mutex; the main
// thread calls it under the same mutex and only while it is armed. So once Close has returned,
// onCancel never runs again for that Show: a cancel can never reach a connection (or a reused
// descriptor number) the dialog was not armed for. onCancel must not wait for the reader thread
// (the handshake's only shuts the socket's read side down).
//
// Ownership: the panel's controller lives on the main thread from the first Show's task until the
// task that Close or the destructor posts; it is kept by the posted tasks, not by the dialog, so
// the dialog may be deleted before they run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/IPairingDialog.h"

namespace Glasswing {

class PairingDialog final : public IPairingDialog {
 public:
  PairingDialog();
  ~PairingDialog() override;

  // Returns at once; the panel shows the code once the main thread has run the task.
  void Show(const std::string& code, const std::string& phoneName,
            std::function<void()> onCancel) override;
  void Close() override;

  // Installs PairingDialog as the factory of IPairingDialog::Create; returns the one it replaces.
  static IPairingDialog::Factory Install();

  struct CancelSlot;
  struct MainState;

 private:
  std::shared_ptr<CancelSlot> cancel_;
  std::shared_ptr<MainState> main_;
  bool shown_ = false;  // a Show not yet followed by Close (the calling thread's view)
};

}  // namespace Glasswing
