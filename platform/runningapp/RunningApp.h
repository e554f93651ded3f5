// Stand-in for the system's running-application lookup: a process registers itself under its
// bundle identifier while it runs; any process of the same user can ask whether an application
// with that identifier runs and ask it to come to the front.
//
// Mechanism: the registered process listens on the abstract unix socket
// "\0glasswing-app/<uid>/<bundleId>". The kernel removes the name when the socket closes (also when
// the process dies), so there is no stale pid file to clean up. IsRunning is "a connect succeeds";
// Activate sends the line "activate" and waits for the line "ok", which the registered process
// sends after its callback returned. Both sides check the other side's uid (SO_PEERCRED) and treat
// a socket held by another user as nothing running.
//
// Threads: every function may be called from any thread. A Registration runs one listener thread;
// the activation callback runs on it, one call at a time. Activate and IsRunning block for at most
// about two seconds.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace RunningApp {

// Keeps this process registered under one bundle identifier until destroyed. The destructor
// stops and joins the listener thread (it waits for a running activation callback to return) and
// frees the name.
class Registration {
 public:
  virtual ~Registration() = default;
};

// Registers this process. onActivate (may be empty) is called on the listener thread each time
// another process calls Activate; an exception it throws is caught and logged. Null when the
// identifier is invalid, already registered by a running process, or the socket cannot be made.
std::unique_ptr<Registration> Register(const std::string& bundleId,
                                       std::function<void()> onActivate);

// True when a process of this user is registered under the identifier.
bool IsRunning(const std::string& bundleId);

// Asks the registered process to come to the front. True when it acknowledged after running its
// callback; false when none runs, it belongs to another user or it did not answer in time.
bool Activate(const std::string& bundleId);

// A valid identifier: 1 to 80 bytes of ASCII letters, digits, '.', '-' and '_'.
bool ValidBundleId(const std::string& bundleId);

}  // namespace RunningApp
