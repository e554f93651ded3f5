#include "ui/PairingDialog.h"

#include <mutex>
#include <utility>

#include "appkit/Application.h"
#include "foundation/Log.h"
#include "mainqueue/MainQueue.h"
#include "ui/PairingWindow.h"

namespace Glasswing {
namespace {

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("pairing");
  return handle;
}

// Runs the task on the main thread: at once when already there, else posted.
void OnMain(MainQueue::Task task) {
  MainQueue::Queue& queue = MainQueue::Main();
  if (queue.IsMainThread()) {
    task();
  } else {
    queue.Post(std::move(task));
  }
}

}  // namespace

// onCancel of the current Show, and which Show is current.
struct PairingDialog::CancelSlot {
  std::mutex mutex;
  std::function<void()> onCancel;  // empty: disarmed
  uint64_t generation = 0;         // the current Show's number; 0 after Close
  uint64_t shows = 0;              // Shows so far: numbers are never reused

  uint64_t Arm(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex);
    onCancel = std::move(callback);
    generation = ++shows;
    return generation;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex);
    onCancel = nullptr;
    generation = 0;
  }
  bool Current(uint64_t g) {
    std::lock_guard<std::mutex> lock(mutex);
    return g != 0 && g == generation;
  }
  // Main thread: calls onCancel once if the Show g is still current and armed.
  void Fire(uint64_t g) {
    std::lock_guard<std::mutex> lock(mutex);
    if (g == 0 || g != generation || !onCancel) return;
    std::function<void()> callback = std::move(onCancel);
    onCancel = nullptr;
    callback();  // under the mutex, so that a Close returns only after it
  }
};

// The main thread's side: the controller, from the first Show's task on.
struct PairingDialog::MainState {
  std::unique_ptr<GWPairingWindowController> controller;
};

PairingDialog::PairingDialog()
    : cancel_(std::make_shared<CancelSlot>()), main_(std::make_shared<MainState>()) {}

PairingDialog::~PairingDialog() { Close(); }

void PairingDialog::Show(const std::string& code, const std::string& phoneName,
                         std::function<void()> onCancel) {
  const bool cancellable = static_cast<bool>(onCancel);
  const uint64_t generation = cancel_->Arm(std::move(onCancel));
  shown_ = true;
  OnMain([main = main_, cancel = cancel_, generation, code, phoneName, cancellable] {
    // A Close (or another Show) that came before this task ran makes it moot: nothing flashes up.
    if (!cancel->Current(generation)) return;
    if (!main->controller) main->controller = std::make_unique<GWPairingWindowController>();
    GWPairingWindowController& controller = *main->controller;
    controller.UpdateCode(code, phoneName);
    if (cancellable) {
      controller.SetCancelBlock([cancel, generation] { cancel->Fire(generation); });
    } else {
      controller.SetCancelBlock(nullptr);
    }
    if (SetupWindow::GetPreview() == nullptr) {
      controller.Panel().MakeKeyAndOrderFront();
      AppKit::Application::Shared().Activate(true);
    }
    GW_LOG_INFO(Log(), "pairing dialog shown for iPhone name=%{public}s", phoneName.c_str());
  });
}

void PairingDialog::Close() {
  if (!shown_) return;
  shown_ = false;
  cancel_->Disarm();
  OnMain([main = main_] {
    if (!main->controller) return;
    main->controller->SetCancelBlock(nullptr);
    main->controller->Panel().OrderOut();
    main->controller.reset();
  });
}

IPairingDialog::Factory PairingDialog::Install() {
  return IPairingDialog::SetFactory(
      [] { return std::unique_ptr<IPairingDialog>(new PairingDialog()); });
}

}  // namespace Glasswing
