// gw-host: the stand-in video host. Loads a transmit plug-in module and plays a sequence into it
// in real time, then reports what the module did with the host's frames and suites.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/FrameRate.h"
#include "host/HostIdentity.h"
#include "host/HostOptions.h"
#include "host/HostSession.h"
#include "host/IHostClock.h"
#include "host/IVideoSource.h"

namespace {

using namespace Glasswing;
using namespace Glasswing::StandInHost;

std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int) { gStop.store(true); }

}  // namespace

int main(int argc, char** argv) {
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

  const int rerun = RerunAsHost(options.host, argc, argv, error);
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
  options.session.stopFlag = &gStop;
  if (!options.quiet) {
    options.session.log = [](const std::string& line) {
      std::fprintf(stderr, "gw-host: %s\n", line.c_str());
    };
    std::fprintf(stderr, "gw-host: playing as %s (%s), %dx%d at %.3f fps, %lld frames\n",
                 PlayedHostName(options.host), RunningExecutable().c_str(), options.session.width,
                 options.session.height,
                 FramesPerSecond(options.session.ticksPerFrame, options.session.ticksPerSecond),
                 static_cast<long long>(options.session.frames));
  }

  std::unique_ptr<IHostClock> clock = IHostClock::CreateSteady();
  HostSession session(options.session, *source, *clock);
  const SessionResult result = session.Run();

  std::printf("module: %s\n", result.ok ? "ok" : result.error.c_str());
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
  if (!result.ok) return 1;
  if (!result.Clean()) {
    std::fprintf(stderr, "gw-host: the module did not give back everything it was handed\n");
    return 3;
  }
  return 0;
}
