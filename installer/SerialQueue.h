// A serial queue: tasks run one at a time, in the order they were queued, on one worker thread of
// the queue's own (started with the first task). Any thread may queue; Drain waits until every task
// queued before it has run. The destructor runs what is queued, then joins the worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Glasswing::Installer {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& Label() const { return label_; }
  void Async(std::function<void()> task);
  void Drain();

 private:
  void Work();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace Glasswing::Installer
