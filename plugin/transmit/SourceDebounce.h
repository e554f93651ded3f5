// The source size the phone has been told, and the size waiting to be told. A new size is
// announced only after it has been pushed unchanged for half a second, so a resize drag or a scrub
// through clips of different sizes does not flood the phone; a size the encoder is configured for
// is announced at once (Promote).
//
// Threads: none of its own; the instance calls it under its announcement mutex.
#pragma once

#include <cstdint>

namespace Glasswing {

struct SourceDims {
  int width = 0;
  int height = 0;
  int fps = 0;

  bool AllPositive() const { return width > 0 && height > 0 && fps > 0; }
  friend bool operator==(const SourceDims&, const SourceDims&) = default;
};

class SourceDebounce {
 public:
  static constexpr int64_t kHoldNs = 500'000'000;

  enum class Verdict {
    Unchanged,  // not all positive, or already the committed source
    Waiting,    // a new candidate, or one that has not held for kHoldNs yet
    Due,        // the candidate has held for kHoldNs: announce it, then Commit on success
  };

  Verdict Offer(const SourceDims& dims, int64_t nowNs);
  void Commit(const SourceDims& dims) { committed_ = dims; }
  // Candidate and committed source become dims without waiting.
  void Promote(const SourceDims& dims);
  // The committed source is forgotten (zeros); the candidate is kept.
  void ForgetCommitted() { committed_ = SourceDims{}; }

  const SourceDims& Committed() const { return committed_; }
  const SourceDims& Candidate() const { return candidate_; }

 private:
  SourceDims committed_;
  SourceDims candidate_;
  int64_t candidateSinceNs_ = 0;
};

}  // namespace Glasswing
