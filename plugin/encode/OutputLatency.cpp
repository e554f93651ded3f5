#include "encode/OutputLatency.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <system_error>

#include "foundation/FileReplace.h"
#include "foundation/Paths.h"

namespace Glasswing {

namespace {

constexpr int kMinFps = 1;
constexpr int kMaxFps = 240;
constexpr int kMinMs = 1;
constexpr int kMaxMs = 1000;
constexpr int kMinSamples = 30;
// Never declare more than this unless one frame interval is longer.
constexpr int kDeclaredCapMs = 500;
// Measured latencies are no secret; the folder they live in is the user's alone.
constexpr mode_t kStoreFileMode = 0644;

bool IsBucket(int value) {
  return value == 540 || value == 720 || value == 1080 || value == 1440 || value == 2160;
}

// The fixed part of the built-in model, per bucket (larger pictures take longer end to end).
double ModelOffsetMs(int bucket) {
  switch (bucket) {
    case 540:
      return 25;
    case 720:
      return 30;
    case 1440:
      return 55;
    case 2160:
      return 95;
    default:
      return 40;
  }
}

}  // namespace

OutputLatency& OutputLatency::Shared() {
  static OutputLatency instance;
  return instance;
}

void OutputLatency::SetStorePath(std::filesystem::path path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = std::move(path);
  loaded_ = false;
}

int OutputLatency::ShortEdgeBucket(int shortEdge) {
  if (shortEdge <= 0) return 1080;
  if (shortEdge <= 540) return 540;
  if (shortEdge <= 720) return 720;
  if (shortEdge <= 1080) return 1080;
  if (shortEdge <= 1440) return 1440;
  return 2160;
}

OutputLatency::Estimate OutputLatency::Lookup(int shortEdge, double fps) {
  const int bucket = ShortEdgeBucket(shortEdge);
  // NaN compares false everywhere: treat it as the lowest rate rather than let it through.
  const double clampedFps = std::isnan(fps) ? 1.0 : std::clamp(fps, 1.0, 240.0);
  const double frameMs = 1000.0 / clampedFps;
  const int keyFps = static_cast<int>(std::lround(clampedFps));

  int raw = 0;
  int source = kSourceTable;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadLocked();
    auto it = table_.find({bucket, keyFps});
    if (it != table_.end()) {
      raw = it->second;
      source = kSourceMeasured;
      found = true;
    }
  }
  if (!found) raw = static_cast<int>(std::lround(0.5 * frameMs + ModelOffsetMs(bucket)));

  const int lo = static_cast<int>(std::ceil(frameMs));
  const int hi = std::max(lo, kDeclaredCapMs);
  return Estimate{std::clamp(raw, lo, hi), source, bucket};
}

int OutputLatency::RecordMeasurement(int shortEdge, int fpsX100, int ms, int samples) {
  if (fpsX100 < kMinFps * 100 || fpsX100 > kMaxFps * 100 || ms < kMinMs || ms > kMaxMs ||
      samples < kMinSamples) {
    return kRejected;
  }
  const int bucket = ShortEdgeBucket(shortEdge);
  const int fps = static_cast<int>(std::lround(fpsX100 / 100.0));
  std::lock_guard<std::mutex> lock(mutex_);
  LoadLocked();
  table_[{bucket, fps}] = ms;
  return SaveLocked() ? kStoredAndSaved : kStoredNotSaved;
}

void OutputLatency::LoadLocked() {
  if (loaded_ || path_.empty()) return;
  // Set first: a missing or unreadable file is not retried until the path is set again.
  loaded_ = true;
  std::ifstream in(path_);
  if (!in) return;
  int bucket = 0, fps = 0, ms = 0;
  while (in >> bucket >> fps >> ms) {
    if (ms < kMinMs || ms > kMaxMs || fps < kMinFps || fps > kMaxFps || !IsBucket(bucket)) continue;
    table_[{bucket, fps}] = ms;
  }
}

bool OutputLatency::SaveLocked() const {
  if (path_.empty()) return false;
  if (path_.has_parent_path()) Paths::EnsurePrivateDir(path_.parent_path(), 1, "output latency");
  std::string text;
  for (const auto& [key, ms] : table_) {
    text += std::to_string(key.first) + ' ' + std::to_string(key.second) + ' ' +
            std::to_string(ms) + '\n';
  }
  return static_cast<bool>(FileReplace::Write(path_, text, kStoreFileMode));
}

}  // namespace Glasswing
