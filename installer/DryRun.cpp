/*
 * Plays the install conversation from timers on the main queue. Install starts a chain in which
 * each Tick schedules the next until one reports done, and the callbacks move along with it.
 * QuitApps clears the flag that Running reads, so the list is empty afterwards.
 */
#include "DryRun.h"

#include "Setup.h"

namespace Glasswing::Installer {

DryRun::DryRun(ISystem& system, AppKitGtk::IMainQueue& queue)
    : system_(system), queue_(queue), hosts_(system.FindHosts()) {}

Json DryRun::Running() {
  Json running = Json::array();
  if (!appsOpen_) return running;
  std::optional<std::string> icon;
  // Searches from the back, so the last Premiere Pro in scan order supplies the icon; without one
  // the icon stays unset.
  for (auto it = hosts_.rbegin(); it != hosts_.rend(); ++it) {
    if (it->App() == "premiere") {
      icon = system_.IconDataURL(system_.AppPath(*it));
      break;
    }
  }
  running.push_back(AppObject("Adobe Premiere Pro", icon));
  return running;
}

void DryRun::QuitApps(std::function<void()> then) {
  // The object must be owned by a shared_ptr: otherwise this pointer is empty and the callback
  // never runs.
  std::weak_ptr<DryRun> weak = weak_from_this();
  queue_.After(kQuitDelay, [weak, then = std::move(then)] {
    auto self = weak.lock();
    if (!self) return;
    self->appsOpen_ = false;
    then();
  });
}

void DryRun::Install(std::function<void(double)> progress,
                     std::function<void(const std::string&)> step, std::function<void(bool)> done) {
  // Read before the counter grows and passed by value, so a later Install cannot change which
  // chain fails.
  const bool first = attempts_ == 0;
  ++attempts_;
  Tick(1, first, queue_.Now(), std::move(progress), std::move(step), std::move(done));
}

// Tick n fires at start + n * 0.1 s, so the schedule does not drift with the queue's latency.
void DryRun::Tick(int tick, bool first, double start, std::function<void(double)> progress,
                  std::function<void(const std::string&)> step, std::function<void(bool)> done) {
  std::weak_ptr<DryRun> weak = weak_from_this();
  // With start 10.0 and tick 3 the target is 10.3; at 10.25 the wait is 0.05 s.
  double due = start + tick * kTick - queue_.Now();
  queue_.After(due, [weak, tick, first, start, progress = std::move(progress),
                     step = std::move(step), done = std::move(done)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    progress(static_cast<double>(tick) / kTicks);
    if (tick == kPluginTick) step("plugin");
    if (tick == kControlSurfaceTick) step("controlSurface");
    // Progress 24 / 40 = 0.6 has already been reported; returning without a new Tick ends the
    // chain there.
    if (first && tick == kFailTick) {
      done(false);
      return;
    }
    if (tick == kTicks) {
      done(true);
      return;
    }
    self->Tick(tick + 1, first, start, std::move(progress), std::move(step), std::move(done));
  });
}

EnableResult DryRun::Enable(const std::vector<std::string>& ids) const {
  std::vector<std::string> ready, notReady;
  for (const AdobeHost& host : hosts_) {
    bool chosen = false;
    for (const std::string& id : ids) chosen = chosen || id == host.id;
    if (!chosen) continue;
    (host.ready ? ready : notReady).push_back(host.name);
  }
  auto join = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
  };
  std::vector<std::string> lines;
  if (!ready.empty()) lines.push_back("Tidescope is turned on in: " + join(ready) + ".");
  if (!notReady.empty()) {
    lines.push_back("Not opened yet, so nothing to change: " + join(notReady) +
                    ". Open it once, quit, then open the Tidescope installer again.");
  }
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n\n") + line;
  // Code 0 needs at least one chosen host that is ready. When no id matches a host, the code is 1
  // and the text is empty.
  return EnableResult{ready.empty() ? 1 : 0, text};
}

}  // namespace Glasswing::Installer
