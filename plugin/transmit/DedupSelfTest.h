// The concurrency self-test of the instance's announcement state ("P3"): writers, readers and a
// reset run on a stand-in for the announcement record under its recursive mutex while a frame
// writer and a frame reader share a buffer under a mutex of its own; every copy of the frame must
// come out whole. All of it is local to one run; the instance's own state is never touched.
//
// Threads: Run starts seven threads on the caller's thread, lets them run, stops and joins them
// all before it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Glasswing {

class DedupSelfTest {
 public:
  // The counters of a run as it goes.
  struct Progress {
    const std::atomic<uint64_t>& ops;
    const std::atomic<uint64_t>& tornCopies;
  };

  // Each empty member is the plug-in's own.
  struct Functions {
    // The frame writer's step, under the frame mutex: the buffer becomes 4,096 bytes (odd fill)
    // or 12,288 bytes (even fill), every one of them the fill value.
    std::function<void(std::vector<uint8_t>& frame, uint8_t fill)> writeFrame;
    // How long the threads run once started: 150 ms.
    std::function<void(const Progress& progress)> letRun;
  };

  DedupSelfTest();
  explicit DedupSelfTest(Functions functions);

  // out = "concurrent dedup+frame stress: <ops> ops, tornCopies=<n> (want 0)"; true when no copy
  // of the frame was torn.
  bool Run(std::string& out) const;

 private:
  Functions f_;
};

}  // namespace Glasswing
