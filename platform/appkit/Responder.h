// Target and action: a control sends its action to its target, with itself as the sender. The
// target is not owned by the control; its owner keeps it alive while the control may send.
#pragma once

#include <functional>

namespace AppKit {

class View;

// Anything a control can send an action to (a window controller, a view).
class Responder {
 public:
  virtual ~Responder() = default;
};

// An action: called with the target and the sender.
using Selector = std::function<void(Responder& target, View& sender)>;

// The action that calls `method` of a target of type T.
template <class T>
Selector MakeSelector(void (T::*method)(View& sender)) {
  return [method](Responder& target, View& sender) { (static_cast<T&>(target).*method)(sender); };
}

// The application's action dispatch: sends the action to the target with the sender; false (and
// nothing sent) when either is missing.
inline bool SendAction(const Selector& action, Responder* target, View& sender) {
  if (!action || target == nullptr) return false;
  action(*target, sender);
  return true;
}

}  // namespace AppKit
