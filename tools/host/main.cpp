// gw-host: the stand-in video host. Loads a transmit plug-in module and plays a sequence into it
// in real time, with a status line a second on standard error, then reports on standard output
// what the module did with the host's frames and suites.
//
// Exit status: 0 played and everything given back, 1 the module could not be played (one line on
// standard error says why), 2 bad usage, 3 the module kept frames or suites it was handed.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/StderrFilter.h"
#include "host/FrameRate.h"
#include "host/HostApp.h"
#include "host/HostIdentity.h"
#include "host/HostOptions.h"
#include "host/HostSession.h"
#include "host/IHostClock.h"
#include "host/IVideoSource.h"
#include "host/TransmitModule.h"

namespace {

using namespace Glasswing;
using namespace Glasswing::StandInHost;

std::atomic<bool> gStop{false};
std::atomic<HostApp*> gApp{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<HostApp*>::is_always_lock_free);

void OnSignal(int) {
  gStop.store(true);
  if (HostApp* app = gApp.load()) app->Stop();
}

// What cm256cc (inside the plug-in) writes to standard error when it builds its tables.
constexpr const char* kParityLibraryStartLine = "gf256_ctx::gf256_init_: initialized";

}  // namespace

int main(int argc, char** argv) {
  // Avahi's DNS-SD compatibility layer, which the plug-in advertises through here, warns on every
  // first use that it is not Avahi's own interface; that is known and intended.
  setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(args, options, error)) {
    std::fprintf(stderr, "gw-host: %s\n%s", error.c_str(), HostUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(HostUsage().c_str(), stdout);
    return 0;
  }
  // Read by the window layer when the first window is made, in this process or the copy below.
  if (!options.windowPictures.empty()) {
    std::error_code made;
    std::filesystem::create_directories(options.windowPictures, made);
    setenv("GW_WINDOW_SNAPSHOTS", options.windowPictures.c_str(), 1);
  }
  const char* display = std::getenv("DISPLAY");
  if (options.openSetupWindow && options.windowPictures.empty() &&
      (display == nullptr || *display == '\0')) {
    std::fprintf(stderr, "gw-host: --setup-window: no display; give --window-pictures DIR\n");
    return 2;
  }

  // Installed (cmake --install), the program plays the module installed beside it rather than the
  // one the build named. The copy that runs under the host's name is always told which module,
  // so that it never looks beside itself in a temporary folder.
  std::vector<std::string> rerunArgs(argv, argv + argc);
  if (!options.moduleGiven) {
    const std::string installed = InstalledModuleBeside(RunningExecutable());
    if (!installed.empty() && std::filesystem::exists(installed)) {
      options.session.modulePath = installed;
    }
    rerunArgs.push_back("--module=" + options.session.modulePath);
  }
  std::vector<char*> rerunArgv;
  for (auto& arg : rerunArgs) rerunArgv.push_back(arg.data());
  rerunArgv.push_back(nullptr);
  const int rerun =
      RerunAsHost(options.host, static_cast<int>(rerunArgs.size()), rerunArgv.data(), error);
  if (rerun >= 0) return rerun;
  if (rerun == -2) {
    std::fprintf(stderr, "gw-host: cannot run as the %s host: %s\n", PlayedHostName(options.host),
                 error.c_str());
    return 1;
  }

  std::unique_ptr<IVideoSource> source;
  if (options.videoFile.empty()) {
    const TimecodeFormat format = TimecodeFormatFor(
        options.session.ticksPerSecond, options.session.ticksPerFrame, options.session.dropFrame);
    source = IVideoSource::CreateTestPattern(options.session.width, options.session.height, format,
                                             options.session.startFrame);
  } else {
    source = IVideoSource::CreateRawFile(options.videoFile, options.session.width,
                                         options.session.height, error);
    if (!source) {
      std::fprintf(stderr, "gw-host: %s\n", error.c_str());
      return 1;
    }
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // On a terminal the status line is rewritten in place; otherwise each one is a line of its own.
  const bool inPlace = isatty(STDERR_FILENO) == 1;
  bool statusShown = false;
  if (!options.quiet) {
    options.session.log = [&](const std::string& line) {
      if (statusShown && inPlace) std::fputs("\n", stderr);
      statusShown = false;
      std::fprintf(stderr, "gw-host: %s\n", line.c_str());
    };
    // Once the module is loaded and its instance made, just before the first frame.
    options.session.beforePlay = [&] {
      std::fprintf(stderr, "gw-host: playing as %s (%s), %dx%d at %.3f fps, %lld frames\n",
                   PlayedHostName(options.host), RunningExecutable().c_str(), options.session.width,
                   options.session.height,
                   FramesPerSecond(options.session.ticksPerFrame, options.session.ticksPerSecond),
                   static_cast<long long>(options.session.frames));
    };
    options.session.progress = [&](const SessionProgress& p) {
      const std::string line = "gw-host: status " + DescribeProgress(p);
      if (inPlace) {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
      } else {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
      std::fflush(stderr);
      statusShown = true;
    };
  }

  // The module is loaded here first, with the parity library's start-up line held back (the
  // session's own load then finds it loaded); a module that does not load is reported by the
  // session.
  std::unique_ptr<TransmitModule> preloaded;
  {
    Cli::StderrFilter parityLine({kParityLibraryStartLine});
    std::string ignored;
    preloaded = TransmitModule::Load(options.session.modulePath, ignored);
  }

  std::unique_ptr<IHostClock> clock = IHostClock::CreateSteady();
  AppConfig appConfig;
  appConfig.session = options.session;
  appConfig.host = options.host;
  appConfig.pluginFolder = PluginFolderFor(options);
  appConfig.startPaused = options.startPaused;
  HostApp app(appConfig, *source, *clock);
  gApp.store(&app);
  if (gStop.load()) app.Stop();
  // This thread is the host's main thread from here on.
  const AppResult appResult = app.Run();
  gApp.store(nullptr);
  const SessionResult& result = appResult.session;
  if (statusShown && inPlace) std::fputs("\n", stderr);
  if (!result.ok) {
    // Nothing was played: the reason, and no report of zeros.
    std::fprintf(stderr, "gw-host: %s\n", result.error.c_str());
    return 1;
  }

  std::printf("module: ok\n");
  std::printf("frames pushed: %lld (skipped %lld, push calls %lld)\n",
              static_cast<long long>(result.framesPushed),
              static_cast<long long>(result.framesSkipped),
              static_cast<long long>(result.pushCalls));
  std::printf("clock: %s, %lld callbacks\n",
              result.usedPluginClock && !result.clockFellBack ? "plug-in" : "host",
              static_cast<long long>(result.clockCallbacks));
  std::printf("audio samples: pulled %llu, pushed %llu\n",
              static_cast<unsigned long long>(result.audioSamplesPulled),
              static_cast<unsigned long long>(result.audioSamplesPushed));
  std::printf("frame handles: created %d, disposed %d, left %d, bad disposes %d\n",
              result.frames.created, result.frames.disposed, result.frames.live,
              result.frames.badDisposes);
  std::printf("suites: acquired %d, released %d, unbalanced releases %d\n", result.suites.acquired,
              result.suites.released, result.suites.unbalancedReleases);
  if (!appResult.controlPlugin.empty()) {
    if (!appResult.controlError.empty()) {
      std::printf("control plug-in: %s\n", appResult.controlError.c_str());
    } else if (appResult.controlResult != 0) {
      std::printf("control plug-in: %s failed to start (0x%08x)\n", appResult.controlPlugin.c_str(),
                  static_cast<unsigned>(appResult.controlResult));
    } else {
      std::printf("control plug-in: %s started\n", appResult.controlPlugin.c_str());
    }
  }
  if (!appResult.controlError.empty() || appResult.controlResult != 0) {
    std::fprintf(stderr, "gw-host: the control plug-in could not be brought up\n");
    return 3;
  }
  if (!result.Clean()) {
    std::fprintf(stderr, "gw-host: the module did not give back everything it was handed\n");
    return 3;
  }
  return 0;
}
