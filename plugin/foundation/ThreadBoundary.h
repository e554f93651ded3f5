// The exception boundary of the plug-in's threads. The plug-in runs inside a host application: an
// exception that leaves a thread's entry function calls std::terminate and takes the host down
// with it. Every thread the plug-in starts runs its whole body through RunGuarded, and is started
// through StartGuardedThread, which also survives the thread library's own failure (no thread can
// be made: std::system_error).
//
// What a boundary does is end that thread's work cleanly, after one fault line; the owner decides
// what then stands (a connection closed, a loop that is gone until the next start).
//
// Any thread.
#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "oslog/OsLog.h"

namespace Glasswing {

// Runs body; whatever it throws is caught and logged ("<what> ended by an exception: <text>").
// True when body returned normally.
template <class Body>
bool RunGuarded(const OsLog::Handle* log, const char* what, Body&& body) noexcept {
  const char* reason = nullptr;
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
    try {
      GW_LOG_FAULT(log, "%{public}s ended by an exception: %{public}s", what, reason);
    } catch (...) {  // not even a line could be written: the boundary still holds
    }
  } catch (...) {
    try {
      GW_LOG_FAULT(log, "%{public}s ended by an exception of unknown type", what);
    } catch (...) {
    }
  }
  return false;
}

// Starts thread running body under RunGuarded. False, with an error line, when no thread could be
// made; thread is then left as it was.
bool StartGuardedThread(std::thread& thread, const OsLog::Handle* log, const char* what,
                        std::function<void()> body) noexcept;

}  // namespace Glasswing
