// How late the plug-in's output is, per picture size and frame rate: measured end-to-end latencies
// kept in a small text file ("output-latency.txt"), with a built-in model where nothing was
// measured.
//
// Threads: RecordMeasurement runs on a control reader thread, Lookup on the host's thread; one
// mutex serialises them and is held while the file is read or written. ShortEdgeBucket takes no
// lock.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace Glasswing {

class OutputLatency {
 public:
  struct Estimate {
    int ms = 0;      // the latency to declare
    int source = 0;  // kSourceMeasured or kSourceTable
    int bucket = 0;  // the bucket used
  };
  static constexpr int kSourceTable = 0;
  static constexpr int kSourceMeasured = 1;

  // RecordMeasurement results.
  static constexpr int kRejected = 0;
  static constexpr int kStoredAndSaved = 1;
  static constexpr int kStoredNotSaved = 2;

  // The process-wide store (created on first use, destroyed at exit).
  static OutputLatency& Shared();

  // Tests build their own; the plug-in uses Shared().
  OutputLatency() = default;
  OutputLatency(const OutputLatency&) = delete;
  OutputLatency& operator=(const OutputLatency&) = delete;

  // Replaces the path; the table in memory is kept and the next access reads the new file over it.
  void SetStorePath(std::filesystem::path path);

  // Classes a picture by its short edge: 540, 720, 1080, 1440 or 2160 (0 or less counts as 1080).
  static int ShortEdgeBucket(int shortEdge);

  Estimate Lookup(int shortEdge, double fps);

  // Returns kRejected, kStoredAndSaved or kStoredNotSaved.
  int RecordMeasurement(int shortEdge, int fpsX100, int ms, int samples);

 private:
  void LoadLocked();
  bool SaveLocked() const;

  std::mutex mutex_;
  std::filesystem::path path_;
  bool loaded_ = false;
  std::map<std::pair<int, int>, int> table_;  // (bucket, fps) -> ms
};

}  // namespace Glasswing
