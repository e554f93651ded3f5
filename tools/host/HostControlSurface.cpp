/*
 * Turns control-surface calls and command ids into operations on the host transport. Toggle-play
 * and shuttle-stop first pass a gate made of two atomics: the activation belief, kept up to date
 * by application notifications, and a count of toggles still to be ignored. The other operations
 * go straight to the transport.
 */
#include "host/HostControlSurface.h"

#include <cmath>
#include <iterator>

#include "appkit/Application.h"

namespace Glasswing {
namespace StandInHost {
namespace {

struct CommandEntry {
  const char* id;
  const char* name;
};

// The list offered through CommandCount and CommandAt. RunCommand compares ids by its own chain of
// strings, so a new command needs an entry here and a branch there.
constexpr CommandEntry kCommands[] = {
    {"cmd.transport.toggleplay", "Play/Stop Toggle"},
    {"cmd.transport.shuttle.stop", "Shuttle Stop"},
    {"cmd.transport.shuttle.left", "Shuttle Left"},
    {"cmd.transport.shuttle.right", "Shuttle Right"},
    {"cmd.transport.step.forward", "Step Forward"},
    {"cmd.transport.step.back", "Step Back"},
    {"cmd.transport.step.forward.five", "Step Forward Five Frames"},
    {"cmd.transport.step.back.five", "Step Back Five Frames"},
    {"cmd.goto.in", "Go to In"},
    {"cmd.goto.out", "Go to Out"},
};

}  // namespace

// The belief starts from the application's present state, since the observers report only later
// changes.
HostControlSurface::HostControlSurface(HostTransport& transport, AppKit::Application& app)
    : transport_(transport), app_(app), believesActive_(app.IsActive()) {
  for (const char* name :
       {AppKit::kWillBecomeActiveNotification, AppKit::kDidBecomeActiveNotification}) {
    observers_.push_back(app_.AddObserver(
        name, [this](const std::string&, const void*) { believesActive_.store(true); }));
  }
  for (const char* name :
       {AppKit::kWillResignActiveNotification, AppKit::kDidResignActiveNotification}) {
    observers_.push_back(app_.AddObserver(
        name, [this](const std::string&, const void*) { believesActive_.store(false); }));
  }
}

HostControlSurface::~HostControlSurface() {
  // The observers capture this, so they must be gone before the object is.
  for (int token : observers_) app_.RemoveObserver(token);
}

bool HostControlSurface::IsPlaying() { return transport_.Get().Playing(); }

SPErr HostControlSurface::Stop() {
  transport_.Pause();
  return kSPNoError;
}

SPErr HostControlSurface::ShuttleLeft() {
  transport_.ShuttleLeft();
  return kSPNoError;
}

SPErr HostControlSurface::ShuttleRight() {
  transport_.ShuttleRight();
  return kSPNoError;
}

SPErr HostControlSurface::Jog(float frames, float) {
  // lround has no defined result for infinity or NaN, so these are refused first.
  if (!std::isfinite(frames)) return kSPBadParameterError;
  // Rounds to the nearest whole frame, halves away from zero: 2.5 steps 3, -2.5 steps -3, and 0.4
  // steps 0.
  transport_.Step(std::lround(frames));
  return kSPNoError;
}

// Answers whether a toggle may act, and uses up one ignored toggle when it may not because of the
// count. With the count at 2, two calls return false and the third returns true. While the host is
// not believed active the count stays as it is.
bool HostControlSurface::ToggleAllowed() {
  if (!believesActive_.load()) return false;
  int left = ignoreToggles_.load();
  while (left > 0) {
    // A failed exchange reloads left, so the loop tries again with the current count and two
    // threads cannot use up the same one.
    if (ignoreToggles_.compare_exchange_weak(left, left - 1)) return false;
  }
  return true;
}

SPErr HostControlSurface::RunCommand(const std::string& id) {
  if (id == "cmd.transport.toggleplay") {
    if (ToggleAllowed()) transport_.TogglePlay();
  } else if (id == "cmd.transport.shuttle.stop") {
    if (ToggleAllowed()) transport_.Pause();
  } else if (id == "cmd.transport.shuttle.left") {
    transport_.ShuttleLeft();
  } else if (id == "cmd.transport.shuttle.right") {
    transport_.ShuttleRight();
  } else if (id == "cmd.transport.step.forward") {
    transport_.Step(1);
  } else if (id == "cmd.transport.step.back") {
    transport_.Step(-1);
  } else if (id == "cmd.transport.step.forward.five") {
    transport_.Step(5);
  } else if (id == "cmd.transport.step.back.five") {
    transport_.Step(-5);
  } else if (id == "cmd.goto.in") {
    transport_.GotoIn();
  } else if (id == "cmd.goto.out") {
    transport_.GotoOut();
  } else {
    // Only an unknown id is an error; a toggle held back by the gate still reaches the success
    // below.
    return kSPBadParameterError;
  }
  return kSPNoError;
}

size_t HostControlSurface::CommandCount() { return std::size(kCommands); }

bool HostControlSurface::CommandAt(size_t index, HostKit::HostCommand& out) {
  if (index >= std::size(kCommands)) return false;
  out = {"Global", "Transport", kCommands[index].id, kCommands[index].name};
  return true;
}

}  // namespace StandInHost
}  // namespace Glasswing
