// The window that shows a phone's six-digit pairing code on this computer while the pairing
// handshake waits for the phone to send it back. The handshake creates one dialog per code pairing
// and deletes it when the handshake ends, whatever the outcome; deleting it takes it off the
// screen.
//
// Create() asks the installed factory for a dialog. The plug-in's windows install the real one; a
// test installs its own (for example one that hands the code to a test phone). With no factory, or
// when the factory returns null, there is no dialog: the code would be shown nowhere, so the
// handshake refuses code pairing (trusted phones still get in by their hello proof).
//
// Threads: Show is called on a connection's reader thread and returns once the dialog is up,
// without waiting for the user. The dialog calls onCancel from its own thread when the user
// cancels; it never touches the connection itself. onCancel may be called after the dialog was
// deleted and after the handshake ended: it stays safe to call (see the handshake).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Glasswing {

class IPairingDialog {
 public:
  using Factory = std::function<std::unique_ptr<IPairingDialog>()>;

  virtual ~IPairingDialog() = default;

  // Shows code and the phone's name; returns once the dialog is up.
  virtual void Show(const std::string& code, const std::string& phoneName,
                    std::function<void()> onCancel) = 0;
  // Takes the dialog off the screen without deleting it.
  virtual void Close() = 0;

  // A new dialog from the installed factory; null when there is none (no dialog available).
  static std::unique_ptr<IPairingDialog> Create();

  // Installs the factory Create() uses (empty: none) and returns the one it replaces. Any thread;
  // a Create() running at that moment uses either the old or the new factory.
  static Factory SetFactory(Factory factory);
};

}  // namespace Glasswing
