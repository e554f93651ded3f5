/*
 * Holds a new source size back until repeated offers of it span kHoldNs; a different size in
 * between restarts the wait, and committing ends it.
 */
#include "transmit/SourceDebounce.h"

namespace Glasswing {

SourceDebounce::Verdict SourceDebounce::Offer(const SourceDims& dims, int64_t nowNs) {
  if (!dims.AllPositive() || dims == committed_) {
    return Verdict::Unchanged;
  }
  if (dims != candidate_) {
    candidate_ = dims;
    candidateSinceNs_ = nowNs;
    return Verdict::Waiting;
  }
  return nowNs - candidateSinceNs_ >= kHoldNs ? Verdict::Due : Verdict::Waiting;
}

void SourceDebounce::Promote(const SourceDims& dims) {
  candidate_ = dims;
  committed_ = dims;
}

}  // namespace Glasswing
