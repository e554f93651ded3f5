/*
 * Acquires suites through the basic suite and notes each success in held_, so that a release gives
 * back exactly what was taken.
 */
#include "aegp_sdk/kit/AEGP_SuiteHandler.h"

const void* AEGP_SuiteHandler::Acquire(const char* name, int32_t version) {
  if (!basic_ || !basic_->AcquireSuite) return nullptr;
  const void* suite = nullptr;
  if (basic_->AcquireSuite(name, version, &suite) != kSPNoError || !suite) return nullptr;
  held_.push_back({name, version});
  return suite;
}

void AEGP_SuiteHandler::ReleaseAllSuites() {
  if (basic_ && basic_->ReleaseSuite) {
    for (const Held& h : held_) basic_->ReleaseSuite(h.name, h.version);
  }
  held_.clear();
  // Clears the cached pointers too, so the next use acquires the suite afresh.
  utility_ = register_ = command_ = item_ = comp_ = nullptr;
}
