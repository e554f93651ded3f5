/*
 * Runs the whole application on the calling thread: it brings up windows, suites and the control
 * plug-in, starts a player thread for the session, and serves the main queue until that session
 * ends. The player's last act is to post the queue's Quit, which lets Run go on to join the thread
 * and take everything down. Teardown goes from the plug-in to its suites to the windows, since
 * each may still be used by the one before it.
 */
#include "host/HostApp.h"

#include <sys/stat.h>

#include <thread>

#include "appkit/Application.h"
#include "controlsurface_sdk/testing/ControlSurfaceHostSuites.h"
#include "controlsurface_sdk/testing/ControlSurfaceModule.h"
#include "host/FrameRate.h"
#include "host/HostAfterEffects.h"
#include "host/HostControlSurface.h"
#include "mainqueue/MainQueue.h"
#include "premiere_sdk/testing/FakeHost.h"

namespace Glasswing {
namespace StandInHost {
namespace {

// What the host tells a control surface it is (only logged by ours).
constexpr int32_t kHostIdentifier = 1;

bool IsFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts, while a folder or a missing
  // path does not.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Members are destroyed in reverse order: the module first, then the suites it calls, then the
// target those suites refer to.
struct HostApp::Control {
  Control(HostTransport& transport)
      : target(transport, AppKit::Application::Shared()), suites(target, &MainQueue::Main()) {}
  HostControlSurface target;
  HostKit::ControlSurfaceHostSuites suites;
  std::unique_ptr<HostKit::ControlSurfaceModule> module;
  bool open = false;
};

// The frame count is read from config_ because the parameter has been moved from by then; this
// relies on config_ being declared before transport_.
HostApp::HostApp(AppConfig config, IVideoSource& source, IHostClock& clock)
    : config_(std::move(config)),
      source_(source),
      clock_(clock),
      transport_(std::make_unique<HostTransport>(config_.session.frames)) {}

HostApp::~HostApp() = default;

const char* HostApp::ControlPluginName(PlayedHost host) {
  switch (host) {
    case PlayedHost::Premiere:
      return "GlasswingCtrl";
    case PlayedHost::AfterEffects:
      return "GlasswingAE";
    default:
      return nullptr;
  }
}

void HostApp::LoadControlPlugin(AppResult& result) {
  const char* name = ControlPluginName(config_.host);
  // Hosts without a control plug-in and an empty folder leave the result untouched, so neither
  // counts as an error.
  if (!name || config_.pluginFolder.empty()) return;
  const std::string path = config_.pluginFolder + "/" + name;
  if (!IsFile(path)) return;  // the folder holds no control plug-in: nothing to load
  result.controlPlugin = path;
  if (config_.host == PlayedHost::AfterEffects) {
    // After Effects loads its plug-ins at start-up, then idles them from its main thread.
    A_Err entry = A_Err_NONE;
    if (afterEffects_->Load(path, result.controlError, entry)) {
      result.controlResult = entry;
      afterEffects_->StartIdling();
    }
    return;
  }
  control_->module = HostKit::ControlSurfaceModule::Load(path, result.controlError);
  if (!control_->module) return;
  result.controlResult =
      control_->module->Open(host_->BasicSuite(), control_->suites.HostRef(), kHostIdentifier);
  // A surface whose Open failed stays loaded until the teardown but is sent no play-state
  // notifications.
  control_->open = result.controlResult == kSPNoError;
}

void HostApp::UnloadControlPlugin() {
  // The window's command holds a raw pointer to afterEffects_, so it is taken away before that
  // object is destroyed.
  if (windows_) windows_->SetPlayPauseCommand(nullptr);
  afterEffects_.reset();  // death hooks, then the module goes
  if (!control_) return;
  control_->open = false;
  control_->module.reset();  // disconnects, deletes the instance, shuts down, unloads
}

AppResult HostApp::Run() {
  AppResult result;
  MainQueue::Queue& mainQueue = MainQueue::Main();
  mainQueue.BindToCurrentThread();
  AppKit::Application::Shared().Activate(true);  // the host comes up in front
  windows_ =
      std::make_unique<HostWindows>(AppKit::Application::Shared(), *transport_, config_.host);
  windows_->Show();

  host_ = std::make_unique<HostKit::FakeHost>();
  control_ = std::make_shared<Control>(*transport_);
  control_->suites.RegisterWith(host_->Broker());
  if (config_.host == PlayedHost::AfterEffects) {
    afterEffects_ = std::make_unique<HostAfterEffects>(
        *transport_, FramesPerSecond(config_.session.ticksPerFrame, config_.session.ticksPerSecond),
        host_->Broker());
    windows_->SetPlayPauseCommand(
        [ae = afterEffects_.get()] { ae->RunCommand(HostAfterEffects::kPlayPauseCommand); });
  }
  LoadControlPlugin(result);
  // The host tells its control surface when it starts and stops playing.
  transport_->OnPlayStateChanged([weak = std::weak_ptr<Control>(control_)](bool playing) {
    // The transport may change on any thread, so the notification is posted to the main one. The
    // pointer is weak because transport_ outlives control_, and open is tested when the task runs,
    // not when it is posted.
    MainQueue::Main().Post([weak, playing] {
      if (auto control = weak.lock(); control && control->open) {
        control->module->NotifyPlayState(playing);
      }
    });
  });

  // The user presses play once everything is up.
  if (!config_.startPaused) transport_->Play();

  SessionConfig session = config_.session;
  session.host = host_.get();
  session.transport = transport_.get();
  session.stopFlag = &stop_;
  // The lambda captures locals of Run by reference, which holds because Run joins the thread
  // before it returns.
  std::thread player([&] {
    HostSession play(session, source_, clock_);
    result.session = play.Run();
    MainQueue::Main().Post([] { MainQueue::Main().Quit(); });
  });
  mainQueue.Run();
  // After the join, result.session is complete and can be read here without a lock.
  player.join();

  UnloadControlPlugin();
  control_.reset();
  windows_.reset();
  result.session.suites = host_->Broker().Totals();
  mainQueue.Unbind();
  return result;
}

}  // namespace StandInHost
}  // namespace Glasswing
