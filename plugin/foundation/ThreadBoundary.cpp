/*
 * Hands the body to RunGuarded on the new thread, so a throw from the body is caught there and a
 * failure to create the thread is caught here.
 */
#include "foundation/ThreadBoundary.h"

namespace Glasswing {

bool StartGuardedThread(std::thread& thread, const OsLog::Handle* log, const char* what,
                        std::function<void()> body) noexcept {
  try {
    // log and what are captured as bare pointers, so both must outlive the thread. thread must not
    // be joinable, since assigning over a joinable std::thread terminates the process.
    thread = std::thread([log, what, body = std::move(body)] { RunGuarded(log, what, body); });
    return true;
  } catch (const std::exception& e) {
    // Logging may throw too, and a throw leaving this noexcept function would terminate the
    // process.
    try {
      GW_LOG_ERROR(log, "%{public}s: no thread could be started: %{public}s", what, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      GW_LOG_ERROR(log, "%{public}s: no thread could be started", what);
    } catch (...) {
    }
  }
  return false;
}

}  // namespace Glasswing
