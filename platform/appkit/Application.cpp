/*
 * Keeps the process's windows, the key and main window, the active state, queued key events and
 * notification observers. A key event goes into the queue through PostEvent, and DeliverOne, run
 * by the main queue, hands it to a window's handler. Application and Window each have a mutex;
 * where both are needed the application's is taken first, and the reverse order could deadlock.
 * Handlers and observers run with neither held, so they may call back.
 */
#include "appkit/Application.h"

#include <algorithm>
#include <chrono>

#include "mainqueue/MainQueue.h"

namespace AppKit {
namespace {

bool ValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    // The last continuation byte is at i + extra and must lie inside the text. A lone C3 has 1 >=
    // 1 and fails; C3 A9 has 1 >= 2 and goes on.
    if (i + extra >= text.size()) return false;
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 continuation bytes. E2
    // 82 AC gives 2, then 0x82, then 0x20AC.
    uint32_t cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
    // below the 0x80 a two-byte form must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<KeyEvent> MakeKeyEvent(EventType type, double locationX, double locationY,
                                     uint64_t modifierFlags, double timestamp, int64_t windowNumber,
                                     std::string characters,
                                     std::string charactersIgnoringModifiers, bool isRepeat,
                                     uint16_t keyCode) {
  if (!ValidUtf8(characters) || !ValidUtf8(charactersIgnoringModifiers)) return std::nullopt;
  KeyEvent event;
  event.type = type;
  event.keyCode = keyCode;
  event.modifierFlags = modifierFlags;
  event.characters = std::move(characters);
  event.charactersIgnoringModifiers = std::move(charactersIgnoringModifiers);
  event.timestamp = timestamp;
  event.locationX = locationX;
  event.locationY = locationY;
  event.windowNumber = windowNumber;
  event.isRepeat = isRepeat;
  return event;
}

double SystemUptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// --- Window ---

Window::Window(std::string title, std::string identifier, std::string className)
    : title_(std::move(title)),
      identifier_(std::move(identifier)),
      className_(std::move(className)) {}

Window::~Window() = default;

std::string Window::Title() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return title_;
}

void Window::SetTitle(std::string title) {
  std::lock_guard<std::mutex> lock(mutex_);
  title_ = std::move(title);
}

std::string Window::Identifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identifier_;
}

void Window::SetIdentifier(std::string identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  identifier_ = std::move(identifier);
}

std::string Window::ClassName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return className_;
}

bool Window::IsVisible() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return visible_;
}

bool Window::IsMiniaturized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return miniaturized_;
}

int64_t Window::WindowNumber() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return number_;
}

// Runs a copy of the handler after unlocking, since the handler may read the window or replace
// itself, and both take mutex_.
void Window::SendEvent(const KeyEvent& event) {
  std::function<void(const KeyEvent&)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(event);
}

void Window::SetEventHandler(std::function<void(const KeyEvent&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

// --- Application ---

Application& Application::Shared() {
  // Never deleted, so it is still there for code that runs during static destruction.
  static Application* const application = new Application(MainQueue::Main());
  return *application;
}

Application::Application(MainQueue::Queue& queue) : queue_(queue) {}

Application::~Application() = default;

// Needs mutex_ held. Compares addresses and does not read through the pointer, so null or a window
// no longer listed gives -1.
int Application::IndexLocked(const Window* window) const {
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].get() == window) return static_cast<int>(i);
  }
  return -1;
}

void Application::AddWindow(std::shared_ptr<Window> window) {
  if (!window) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (IndexLocked(window.get()) >= 0) return;
  windows_.push_back(std::move(window));
}

void Application::RemoveWindow(const Window* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int index = IndexLocked(window);
  if (index < 0) return;
  // key_ and main_ are weak, but another owner may keep the window alive, so they must be cleared
  // by hand.
  if (key_.lock().get() == window) key_.reset();
  if (main_.lock().get() == window) main_.reset();
  windows_.erase(windows_.begin() + index);
}

std::vector<std::shared_ptr<Window>> Application::Windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_;
}

std::shared_ptr<Window> Application::KeyWindow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_.lock();
}

std::shared_ptr<Window> Application::MainWindow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return main_.lock();
}

void Application::OrderFrontLocked(Window* window) {
  const int index = IndexLocked(window);
  if (index < 0) return;
  // Holds the window across the erase, which could otherwise drop its last reference. Bringing C
  // forward in A, B, C gives C, A, B.
  std::shared_ptr<Window> held = windows_[static_cast<size_t>(index)];
  windows_.erase(windows_.begin() + index);
  windows_.insert(windows_.begin(), held);
  std::lock_guard<std::mutex> windowLock(window->mutex_);
  window->visible_ = true;
  window->miniaturized_ = false;
  // 0 means not shown yet; the number given on first showing is kept through later ones.
  if (window->number_ == 0) window->number_ = nextNumber_++;
}

void Application::OrderFront(Window* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  OrderFrontLocked(window);
}

void Application::MakeKeyAndOrderFront(Window* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int index = IndexLocked(window);
  if (index < 0) return;
  OrderFrontLocked(window);
  key_ = windows_.front();
  main_ = windows_.front();
}

// Neither the window order nor main_ changes, and a hidden or miniaturized window is refused.
void Application::MakeKey(Window* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int index = IndexLocked(window);
  if (index < 0) return;
  {
    std::lock_guard<std::mutex> windowLock(window->mutex_);
    if (!window->visible_ || window->miniaturized_) return;
  }
  key_ = windows_[static_cast<size_t>(index)];
}

// The window stays listed. If it was key, no other takes its place: KeyWindow() is null until one
// is made key.
void Application::OrderOut(Window* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IndexLocked(window) < 0) return;
  if (key_.lock().get() == window) key_.reset();
  if (main_.lock().get() == window) main_.reset();
  std::lock_guard<std::mutex> windowLock(window->mutex_);
  window->visible_ = false;
}

void Application::Miniaturize(Window* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IndexLocked(window) < 0) return;
  if (key_.lock().get() == window) key_.reset();
  if (main_.lock().get() == window) main_.reset();
  std::lock_guard<std::mutex> windowLock(window->mutex_);
  window->miniaturized_ = true;
}

// Brings the window to the front without making it key, even if it was key when miniaturized.
void Application::Deminiaturize(Window* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  OrderFrontLocked(window);
}

bool Application::IsActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

// Observers may call IsActive: it is still false during the first notification and true during the
// second. When already active, nothing is posted.
void Application::Activate(bool /*ignoringOtherApps*/) {
  if (IsActive()) return;
  PostNotification(kWillBecomeActiveNotification, this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = true;
  }
  PostNotification(kDidBecomeActiveNotification, this);
}

void Application::Deactivate() {
  if (!IsActive()) return;
  PostNotification(kWillResignActiveNotification, this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = false;
  }
  PostNotification(kDidResignActiveNotification, this);
}

void Application::PostEvent(std::shared_ptr<Window> target, const KeyEvent& event, bool atStart) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (atStart) {
      events_.push_front({std::move(target), event});
    } else {
      events_.push_back({std::move(target), event});
    }
  }
  // One task is posted per event, and each delivers whatever is then at the front. With A queued
  // and B added at the start, the first task delivers B and the second A. A task does nothing once
  // life_ is gone.
  queue_.Post([this, life = std::weak_ptr<int>(life_)] {
    if (life.lock()) DeliverOne();
  });
}

void Application::DeliverOne() {
  std::shared_ptr<Window> target;
  KeyEvent event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.empty()) return;
    Queued next = std::move(events_.front());
    events_.pop_front();
    // With no target the key window is looked up at delivery, not at posting; if there is none,
    // the event is dropped.
    target = next.target ? std::move(next.target) : key_.lock();
    event = std::move(next.event);
  }
  if (target) target->SendEvent(event);
}

size_t Application::QueuedEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

int Application::AddObserver(const std::string& name, Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int token = nextToken_++;
  observers_.push_back({token, name, std::make_shared<Observer>(std::move(observer))});
  return token;
}

void Application::RemoveObserver(int token) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const ObserverEntry& e) { return e.token == token; }),
                   observers_.end());
}

// Runs the observers on the caller's thread before returning, in the order they were added.
// Matches are gathered first, so one added meanwhile waits for the next notification, and one
// removed after the gathering is still called.
void Application::PostNotification(const std::string& name, const void* sender) {
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ObserverEntry& e : observers_) {
      if (e.name == name) matching.push_back(e.observer);
    }
  }
  for (const auto& observer : matching) {
    if (*observer) (*observer)(name, sender);
  }
}

}  // namespace AppKit
