// Stand-in for the window system's application object: the one application of the process with
// its windows, the key and main window, whether it is the active application, the key events
// posted to it, and its notification centre.
//
// The host program owns the application and most windows; a plug-in loaded into it registers
// windows of its own (the setup window) and reads the host's ones (to post keys into them). This
// library is shared for that reason: every module of the process reaches the same Shared().
//
// Events: PostEvent appends a key event to the application's event queue (or puts it in front)
// and schedules its delivery on the main queue; delivery calls the target window's SendEvent, or,
// for an event posted to the application itself, the key window's (the event is dropped when
// there is none). Events are delivered one per main-queue task, in queue order.
//
// Notifications are delivered at once, on the posting thread, to every observer of the name, in
// the order they were added.
//
// Threads: like the window system's, meant for the main thread; every function here is also safe
// from any other thread (one mutex guards the record; no callback runs under it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace MainQueue {
class Queue;
}

namespace AppKit {

// Modifier flags of a key event.
inline constexpr uint64_t kShiftKeyMask = 0x20000;
inline constexpr uint64_t kControlKeyMask = 0x40000;
inline constexpr uint64_t kAlternateKeyMask = 0x80000;
inline constexpr uint64_t kCommandKeyMask = 0x100000;
inline constexpr uint64_t kNumericPadKeyMask = 0x200000;
inline constexpr uint64_t kFunctionKeyMask = 0x800000;

// Notification names.
inline constexpr const char* kWillBecomeActiveNotification =
    "NSApplicationWillBecomeActiveNotification";
inline constexpr const char* kDidBecomeActiveNotification =
    "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* kWillResignActiveNotification =
    "NSApplicationWillResignActiveNotification";
inline constexpr const char* kDidResignActiveNotification =
    "NSApplicationDidResignActiveNotification";

enum class EventType { KeyDown, KeyUp };

struct KeyEvent {
  EventType type = EventType::KeyDown;
  uint16_t keyCode = 0;
  uint64_t modifierFlags = 0;
  std::string characters;  // UTF-8
  std::string charactersIgnoringModifiers;
  double timestamp = 0;  // seconds of system uptime
  double locationX = 0;  // in the window
  double locationY = 0;
  int64_t windowNumber = 0;  // 0: no window
  bool isRepeat = false;
};

// Builds a key event as the window system's factory does. Empty when the characters are not
// valid UTF-8 (the factory answers nothing then).
std::optional<KeyEvent> MakeKeyEvent(EventType type, double locationX, double locationY,
                                     uint64_t modifierFlags, double timestamp, int64_t windowNumber,
                                     std::string characters,
                                     std::string charactersIgnoringModifiers, bool isRepeat,
                                     uint16_t keyCode);

// Seconds since the system started (the steady clock).
double SystemUptime();

class Application;

// A window of the application. Its state changes through the Application (ordering, key,
// miniaturising); title and identifier are the owner's to set.
class Window {
 public:
  explicit Window(std::string title, std::string identifier = {},
                  std::string className = "NSWindow");
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::string Title() const;
  void SetTitle(std::string title);
  std::string Identifier() const;
  void SetIdentifier(std::string identifier);
  std::string ClassName() const;

  bool IsVisible() const;
  bool IsMiniaturized() const;
  // Above 0 once the window was first shown; 0 before.
  int64_t WindowNumber() const;

  // Receives the events delivered to this window (on the main queue). The default hands them to
  // the handler set with SetEventHandler, if any.
  virtual void SendEvent(const KeyEvent& event);
  void SetEventHandler(std::function<void(const KeyEvent&)> handler);

 private:
  friend class Application;

  mutable std::mutex mutex_;
  std::string title_;
  std::string identifier_;
  std::string className_;
  std::function<void(const KeyEvent&)> handler_;
  // Written by the Application under its own mutex, read here under this one.
  bool visible_ = false;
  bool miniaturized_ = false;
  int64_t number_ = 0;
};

class Application {
 public:
  // The process's application, delivering on the process's main queue.
  static Application& Shared();

  // A private application for tests, delivering events on queue (which must outlive it; a
  // delivery the queue runs after the application is gone does nothing).
  explicit Application(MainQueue::Queue& queue);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // --- windows (front to back) ---
  // Joins the application's windows at the back, not yet shown.
  void AddWindow(std::shared_ptr<Window> window);
  // Leaves the list (and stops being key or main).
  void RemoveWindow(const Window* window);
  std::vector<std::shared_ptr<Window>> Windows() const;
  std::shared_ptr<Window> KeyWindow() const;
  std::shared_ptr<Window> MainWindow() const;

  // Shows the window in front of the others (and gives it a window number the first time).
  void OrderFront(Window* window);
  // OrderFront, then makes it the key and the main window.
  void MakeKeyAndOrderFront(Window* window);
  // Makes it key without reordering (a hidden or miniaturised window cannot become key).
  void MakeKey(Window* window);
  // Hides the window; it stops being key or main.
  void OrderOut(Window* window);
  void Miniaturize(Window* window);
  // Brings a miniaturised window back, in front.
  void Deminiaturize(Window* window);

  // --- activation ---
  bool IsActive() const;
  // Becomes the active application: "will become active", then active, then "did become active".
  // Nothing when already active. ignoringOtherApps is accepted for the caller's record only.
  void Activate(bool ignoringOtherApps);
  // Another application came to the front: the two "resign active" notifications around it.
  void Deactivate();

  // --- events ---
  // To a window (null: to the application itself); atStart puts the event ahead of the queue.
  void PostEvent(std::shared_ptr<Window> target, const KeyEvent& event, bool atStart);
  // Events posted and not yet delivered.
  size_t QueuedEvents() const;

  // --- notifications ---
  using Observer = std::function<void(const std::string& name, const void* sender)>;
  // Returns a token for RemoveObserver.
  int AddObserver(const std::string& name, Observer observer);
  void RemoveObserver(int token);
  void PostNotification(const std::string& name, const void* sender);

 private:
  struct Queued {
    std::shared_ptr<Window> target;  // null: the key window at delivery
    KeyEvent event;
  };
  struct ObserverEntry {
    int token;
    std::string name;
    std::shared_ptr<Observer> observer;
  };

  int IndexLocked(const Window* window) const;
  void OrderFrontLocked(Window* window);
  void DeliverOne();

  MainQueue::Queue& queue_;
  // Deliveries still queued when the application goes do nothing.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::weak_ptr<Window> key_;
  std::weak_ptr<Window> main_;
  bool active_ = false;
  int64_t nextNumber_ = 1;
  std::deque<Queued> events_;
  std::vector<ObserverEntry> observers_;
  int nextToken_ = 1;
};

}  // namespace AppKit
