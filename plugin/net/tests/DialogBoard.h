// A pairing dialog for tests: what the dialogs showed goes on a board the test reads the code from,
// as a person would read it off the screen. Shared by the control-server tests and the transmit
// tests that pair the test phone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/IPairingDialog.h"

namespace Glasswing::Testing {

// What the dialogs of a test showed.
class DialogBoard {
 public:
  struct Shown {
    std::string code;
    std::string phoneName;
    std::function<void()> onCancel;
  };

  void Add(Shown shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(std::move(shown));
    changed_.notify_all();
  }
  void Deleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++deleted_;
    changed_.notify_all();
  }

  // The n-th dialog shown (0-based), waiting up to `timeout` for it.
  std::optional<Shown> WaitShown(size_t n,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return shown_.size() > n; })) return std::nullopt;
    return shown_[n];
  }
  // The code of the newest dialog shown, waiting up to `timeout` for the first.
  std::optional<std::string> WaitNewestCode(
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !shown_.empty(); })) return std::nullopt;
    return shown_.back().code;
  }
  bool WaitDeleted(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return deleted_ >= n; });
  }
  size_t ShownCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_.size();
  }
  int DeletedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
  int deleted_ = 0;
};

class BoardDialog final : public IPairingDialog {
 public:
  explicit BoardDialog(std::shared_ptr<DialogBoard> board) : board_(std::move(board)) {}
  ~BoardDialog() override { board_->Deleted(); }
  void Show(const std::string& code, const std::string& phoneName,
            std::function<void()> onCancel) override {
    board_->Add({code, phoneName, std::move(onCancel)});
  }
  void Close() override {}

 private:
  std::shared_ptr<DialogBoard> board_;
};

// Installs a dialog factory for one test (or none at all) and puts the previous one back.
class ScopedDialogFactory {
 public:
  explicit ScopedDialogFactory(std::shared_ptr<DialogBoard> board)
      : previous_(IPairingDialog::SetFactory(board ? IPairingDialog::Factory([board] {
          return std::unique_ptr<IPairingDialog>(new BoardDialog(board));
        })
                                                   : IPairingDialog::Factory())) {}
  ~ScopedDialogFactory() { IPairingDialog::SetFactory(std::move(previous_)); }
  ScopedDialogFactory(const ScopedDialogFactory&) = delete;
  ScopedDialogFactory& operator=(const ScopedDialogFactory&) = delete;

 private:
  IPairingDialog::Factory previous_;
};

}  // namespace Glasswing::Testing
