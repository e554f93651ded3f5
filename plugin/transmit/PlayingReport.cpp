/*
 * Publishes a change of the flag under one lock and keeps repeats silent.
 */
#include "transmit/PlayingReport.h"

namespace Glasswing {

bool PlayingReport::Set(bool reported) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reported_.exchange(reported) == reported) return false;
  if (notify_) notify_(reported);
  return true;
}

}  // namespace Glasswing
