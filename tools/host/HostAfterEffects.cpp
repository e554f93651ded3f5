/*
 * Puts one composition on top of the host transport, offers it through the AEGP suites and drives
 * the loaded plug-in's hooks from the main queue. Idle passes have two sources, a timer that
 * renews itself and requests from plug-ins; both reach the suites through the shared Idler, which
 * queued tasks hold only weakly. The expected order is Load, StartIdling, Quit. The destructor
 * calls Quit as well, and a second Quit does nothing because the Idler is already gone.
 */
#include "host/HostAfterEffects.h"

#include <atomic>
#include <chrono>

#include "aegp_sdk/testing/AeHostSuites.h"
#include "aegp_sdk/testing/AeModule.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace StandInHost {
namespace {

using namespace std::chrono_literals;

// How often the host calls the idle hooks on its own.
constexpr auto kIdleInterval = 30ms;
// What the host tells the plug-in it is.
constexpr int32_t kMajorVersion = 24;
constexpr int32_t kMinorVersion = 0;
constexpr AEGP_PluginID kPluginId = 7;

}  // namespace

// The one composition: the transport's sequence, its in and out points as the work area.
struct HostAfterEffects::Composition : HostKit::IAeComposition {
  Composition(HostTransport& t, double rate) : transport(t), fps(rate) {}
  bool Open() override { return true; }
  double FrameRate() override { return fps; }
  int64_t Frames() override { return transport.Get().frames; }
  int64_t Playhead() override { return transport.Get().playhead; }
  void Seek(int64_t frame) override { transport.Seek(frame); }
  int64_t WorkAreaStart() override { return transport.Get().inPoint; }
  int64_t WorkAreaFrames() override {
    // One snapshot supplies both points, so a change in between cannot mix two states. The out
    // point is inclusive: in 10 and out 19 give 10 frames.
    const HostTransport::State s = transport.Get();
    return s.outPoint - s.inPoint + 1;
  }
  A_Err RunCommand(AEGP_Command command) override {
    if (command == HostKit::AeHostSuites::kPlayPauseCommand) transport.TogglePlay();
    return A_Err_NONE;  // other commands: nothing to do here
  }
  HostTransport& transport;
  double fps;
};

// The idle calls: alive while the host idles; one request queued at a time.
struct HostAfterEffects::Idler {
  HostKit::AeHostSuites* suites = nullptr;
  std::atomic<bool> alive{true};
  std::atomic<bool> requested{false};
};

// Runs one idle pass and only then posts the next, so passes never pile up behind a slow hook. The
// chain ends by itself once Quit clears alive or drops the Idler.
void HostAfterEffects::IdleTick(const std::weak_ptr<Idler>& weak) {
  std::shared_ptr<Idler> idler = weak.lock();
  if (!idler || !idler->alive) return;
  idler->suites->CallIdleHooks();
  MainQueue::Main().PostAfter(kIdleInterval, [weak] { IdleTick(weak); });
}

HostAfterEffects::HostAfterEffects(HostTransport& transport, double fps,
                                   HostKit::FakeSuiteBroker& broker)
    : basic_(broker.Suite()),
      composition_(std::make_unique<Composition>(transport, fps)),
      suites_(std::make_unique<HostKit::AeHostSuites>(*composition_, &MainQueue::Main())),
      idler_(std::make_shared<Idler>()) {
  suites_->RegisterWith(broker);
  idler_->suites = suites_.get();
  std::weak_ptr<Idler> weak = idler_;
  suites_->SetIdleRequestHandler([weak] {
    std::shared_ptr<Idler> idler = weak.lock();
    // The exchange lets only the first of several requests post a task; the others are covered by
    // the pass already queued.
    if (!idler || idler->requested.exchange(true)) return;
    MainQueue::Main().Post([weak] {
      std::shared_ptr<Idler> i = weak.lock();
      if (!i) return;
      // Cleared before the hooks run, so that a request made from inside a hook queues another
      // pass.
      i->requested = false;
      if (i->alive) i->suites->CallIdleHooks();
    });
  });
}

HostAfterEffects::~HostAfterEffects() { Quit(); }

HostKit::AeHostSuites& HostAfterEffects::Suites() { return *suites_; }

bool HostAfterEffects::Load(const std::string& path, std::string& error, A_Err& entryResult) {
  module_ = HostKit::AeModule::Load(path, error);
  // On this path entryResult is left as it was; an error from the entry point itself still counts
  // as loaded.
  if (!module_) return false;
  entryResult = module_->Entry(basic_, kMajorVersion, kMinorVersion, kPluginId);
  return true;
}

void HostAfterEffects::StartIdling() {
  MainQueue::Main().PostAfter(kIdleInterval,
                              [weak = std::weak_ptr<Idler>(idler_)] { IdleTick(weak); });
}

void HostAfterEffects::Quit() {
  if (!idler_) return;
  idler_->alive = false;
  // The death hooks are code in the module, so they must run before it is unloaded.
  if (module_) suites_->CallDeathHooks();
  module_.reset();
  suites_->SetIdleRequestHandler(nullptr);
  idler_.reset();
}

A_Err HostAfterEffects::RunCommand(AEGP_Command command) { return suites_->RunCommand(command); }

}  // namespace StandInHost
}  // namespace Glasswing
