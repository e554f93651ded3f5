// One play of a sequence through a transmit module, the way the host drives its transmit
// plug-ins:
//
//   load -> xTransmitEntry(4, 1, suites, &table) -> Startup -> mode queries (no instance yet)
//   -> CreateInstance -> mode queries -> ActivateDeactivate(on)
//   -> [StartPushAudio] -> [StartPlaybackClock] -> PushVideo / PushAudio in real time
//   -> [StopPushAudio] -> [StopPlaybackClock] -> PushVideo of the parked frame (stopped)
//   -> ActivateDeactivate(off) -> DisposeInstance -> Shutdown -> unload
//
// The suites come from a HostKit::FakeHost that lives for the session, so that afterwards the
// session can tell whether the module gave back every frame and every suite.
//
// Clock: with the plug-in's clock (its plug-in info says it has one and the table has
// StartPlaybackClock), the playhead moves only by the ticks the plug-in's clock callback reports,
// and the frame under the playhead is pushed whenever it changes; a clock that stays silent for
// pluginClockTimeoutNs hands over to the host's own clock. With the host's clock, frame n is
// pushed at start + n frame periods (frames whose time has passed are skipped).
//
// Audio: Pull sets the play's stream up in the playmod audio suite (a stereo tone; the plug-in
// pulls it on its clock); Push pushes the tone through PushAudio, a frame ahead of the picture, in
// blocks of the size StartPushAudio asks for.
//
// Threads: Run() makes every call into the module on the calling thread; the clock callback runs
// on the plug-in's clock thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "host/HostTransport.h"
#include "host/IHostClock.h"
#include "host/IVideoSource.h"
#include "premiere_sdk/TransmitSdk.h"
#include "premiere_sdk/testing/FakePPixSuite.h"
#include "premiere_sdk/testing/FakeSuiteBroker.h"

namespace Glasswing {
namespace HostKit {
class FakeHost;
}

namespace StandInHost {

enum class AudioMode { Pull, Push, None };

// How far a play has come, for a status line.
struct SessionProgress {
  int64_t elapsedNs = 0;  // since the first frame, on the session's clock
  int64_t framesPushed = 0;
  int64_t framesSkipped = 0;
  uint64_t audioSamplesPulled = 0;
  uint64_t audioSamplesPushed = 0;
};

// One line, e.g. "3.0 s: 90 frames pushed (0 skipped), 144000 audio samples pulled".
std::string DescribeProgress(const SessionProgress& progress);
enum class ClockMode { Auto, Plugin, Host };

struct SessionConfig {
  std::string modulePath;
  int32_t width = 1920;
  int32_t height = 1080;
  PrTime ticksPerSecond = kPrDefaultTicksPerSecond;  // what the time suite answers
  PrTime ticksPerFrame = kPrDefaultTicksPerSecond / 30;
  int64_t frames = 150;    // frames of the sequence played
  int64_t startFrame = 0;  // the sequence's zero point, in frames
  bool dropFrame = false;  // the sequence's timecode
  PrTimelineID timeline = 1;
  int32_t playId = 1;
  AudioMode audio = AudioMode::Pull;
  float sampleRate = 48000.0f;
  int32_t channels = 2;  // of the instance and of pushed audio; pulled audio is stereo
  double toneHz = 1000.0;
  ClockMode clock = ClockMode::Auto;
  int framesPerPush = 1;  // handles per PushVideo (the same picture in each)
  int64_t pluginClockTimeoutNs = 1000000000;
  bool parkAtEnd = true;
  // The host's suites to serve the module with (the application's, shared with its other
  // plug-ins). Null: the session makes its own. Must outlive Run.
  HostKit::FakeHost* host = nullptr;
  // The host's transport, to play under (its commands move the playhead; the session pushes the
  // frame under it). Null: the session plays the sequence once from frame 0. Must outlive Run.
  HostTransport* transport = nullptr;
  // Press the plug-in's Setup button (its SetupDialog callback) once the instance is activated,
  // before the first frame, as a user does in the host's playback preferences.
  bool openSetupDialog = false;
  // With a transport: once playback reached an end of the sequence, wait for further commands
  // until the stop flag is set, instead of ending the session.
  bool holdAfterEnd = false;
  // Polled between frames; set it (from anywhere, a signal handler too) to end the play early.
  const std::atomic<bool>* stopFlag = nullptr;
  // Receives the session's progress lines; may be empty.
  std::function<void(const std::string&)> log;
  // Called once the instance is created and activated, just before the first frame is pushed, and
  // once the last frame is pushed, before the instance is deactivated (both on Run's thread); may
  // be empty. Tests connect a phone in the first and wait for it to have every frame in the second.
  std::function<void()> beforePlay;
  std::function<void()> afterPlay;
  // Called on Run's thread while it plays, once the session's clock has passed each further
  // progressIntervalNs since the first frame; may be empty.
  std::function<void(const SessionProgress&)> progress;
  int64_t progressIntervalNs = 1'000'000'000;
};

struct SessionResult {
  bool ok = false;  // the module was driven through its whole life without a host-side error
  std::string error;
  tmResult entryResult = 0;
  tmResult startupResult = 0;
  tmResult createResult = 0;
  int tableSlotsFilled = 0;
  tmPluginInfo pluginInfo{};
  std::string displayName;
  int videoModes = 0;
  int audioModes = 0;
  tmVideoMode videoMode{};  // the mode played (from the queries after CreateInstance)
  tmAudioMode audioMode{};
  bool usedPluginClock = false;
  bool clockFellBack = false;
  int64_t framesPushed = 0;  // distinct sequence frames pushed while playing
  int64_t framesSkipped = 0;
  int64_t pushCalls = 0;  // PushVideo calls, the parked frame included
  int64_t clockCallbacks = 0;
  PrTime clockTicks = 0;
  uint32_t audioSamplesPerPush = 0;
  uint64_t audioSamplesPushed = 0;
  uint64_t audioSamplesPulled = 0;
  HostKit::FakePPixSuite::Counts frames;
  HostKit::FakeSuiteBroker::Counts suites;
  int gpuOutstandingAllocations = 0;

  // ok, and the module gave back every frame once and every suite it acquired.
  bool Clean() const;
};

class HostSession {
 public:
  HostSession(SessionConfig config, IVideoSource& source, IHostClock& clock);
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  SessionResult Run();

 private:
  struct Live;  // the state of one Run

  static void OnClock(void* context, PrTime ticks);
  void Log(const std::string& line) const;
  bool StopRequested() const;
  int QueryModes(Live& live, const tmInstance* instance, SessionResult& result);
  void Play(Live& live, SessionResult& result);
  // Plays from the transport's playhead at its rate until a command, a stop, or an end of the
  // sequence (true then: playback was stopped there).
  bool PlayStretch(Live& live, HostTransport& transport, const HostTransport::State& start,
                   SessionResult& result);
  void PushFrame(Live& live, int64_t frame, tmPlayMode mode, SessionResult& result);
  void PushAudioUpTo(Live& live, PrTime ticks, SessionResult& result);

  SessionConfig config_;
  IVideoSource& source_;
  IHostClock& clock_;

  // Written by the plug-in's clock thread, read by Run's thread.
  std::mutex clockMutex_;
  std::condition_variable clockMoved_;
  PrTime clockTicks_ = 0;
  int64_t clockCallbacks_ = 0;
};

}  // namespace StandInHost
}  // namespace Glasswing
