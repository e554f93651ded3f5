// Stand-in for the system's alert: a message, an informative text and one to three buttons in a
// small window of its own. The first button is the default one and takes Return; a button titled
// "Cancel" takes Escape. Begin shows the alert centred, in front of every window and key, and
// once a button is pressed closes it and hands the choice to the completion: kFirstButton for the
// first button, kFirstButton + 1 for the second, and so on (the system's return codes).
//
// Unlike the system's modal run, Begin does not hold the main thread in a loop of its own: the
// main queue goes on serving the rest of the process (timers, work posted by other threads)
// while the user decides, and the completion runs later, on the main thread. The window it was
// begun for keeps its events; its owner refuses a second alert while one is up.
//
// Ownership: the caller holds the alert; dropping it (or Dismiss) takes the window away without
// an answer. The completion may drop the alert.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Button.h"
#include "appkit/ContentWindow.h"
#include "appkit/View.h"

namespace AppKit {

class Alert : public Responder, public std::enable_shared_from_this<Alert> {
 public:
  static constexpr int kFirstButton = 1000;

  // Alerts live in shared pointers.
  static std::shared_ptr<Alert> Create() { return std::make_shared<Alert>(); }
  Alert();
  ~Alert() override;
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  void SetMessageText(std::string text) { message_ = std::move(text); }
  void SetInformativeText(std::string text) { informative_ = std::move(text); }
  // Up to three; the first added is the default.
  void AddButton(std::string title);

  // Lays the alert out and shows it; the completion gets the pressed button's code.
  void Begin(std::function<void(int response)> completion);
  // Closes it without calling the completion.
  void Dismiss();
  bool Shown() const;

  ContentWindow& Window() const { return *window_; }
  const std::vector<std::shared_ptr<Button>>& Buttons() const { return buttons_; }

 private:
  class Canvas;
  void Pressed(View& sender);

  std::string message_;
  std::string informative_;
  std::vector<std::string> titles_;
  std::shared_ptr<ContentWindow> window_;
  std::shared_ptr<Canvas> canvas_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::function<void(int)> completion_;
};

}  // namespace AppKit
