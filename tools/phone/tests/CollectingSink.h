// A frame sink that keeps what it is given, for tests to inspect from their own thread.
#pragma once

#include <mutex>
#include <vector>

#include "phone/MediaFrame.h"

namespace Glasswing::Phone::Testing {

class CollectingSink : public IFrameSink {
 public:
  void OnFrame(const MediaFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
  }
  void OnFrameLost(MediaType type, uint16_t frameNumber) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lost_.emplace_back(type, frameNumber);
  }
  std::vector<MediaFrame> Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<std::pair<MediaType, uint16_t>> Lost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MediaFrame> frames_;
  std::vector<std::pair<MediaType, uint16_t>> lost_;
};

}  // namespace Glasswing::Phone::Testing
