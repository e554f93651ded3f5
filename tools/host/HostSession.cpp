/*
 * Plays one sequence through a transmit module and records the outcome in a SessionResult. Run
 * loads the module, has it fill the callback table, starts it, creates an instance and passes the
 * run's state, a Live, to Play. Play switches between moving playback (PlayStretch) and still
 * frames as the transport changes; both deliver pictures through PushFrame. The module's clock
 * thread enters through OnClock and shares just the tick and callback counters with Run's thread,
 * under clockMutex_. The frame, suite and GPU counts are read after the module is unloaded, so
 * whatever it returns while shutting down is still credited.
 */
#include "host/HostSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Utf8.h"
#include "host/TransmitModule.h"
#include "premiere_sdk/PPixSuite.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "premiere_sdk/testing/ToneSource.h"

namespace Glasswing {
namespace StandInHost {
namespace {

// What the host writes into the plug-in info before Startup; the plug-in must leave it.
constexpr int32_t kHostReservedMark = 0x686F7374;  // "host"
// Bounds both query loops, so a module that answers success for every index cannot keep the host
// asking forever.
constexpr int kMaxModeQueries = 16;
// Used when StartPushAudio leaves its block size at 0; a zero block would keep the loop in
// PushAudioUpTo from advancing.
constexpr uint32_t kDefaultSamplesPerPush = 1024;
constexpr float kToneAmplitude = 0.5f;

// The formats PushFrame can deliver: BGRA8 gets the source's picture, the two GPU formats go out
// without one.
bool SupportedFormat(PrPixelFormat format) {
  return format == kPrPixelFormatBgra8 || format == kPrPixelFormatGpuBgra32f ||
         format == kPrPixelFormatGpuBgra16f;
}

// Stops at the first zero or at capacity, so a name that fills its whole array without a
// terminator is read no further than its end. An unpaired surrogate goes to AppendUtf8 unchanged.
std::string Utf16ToUtf8(const uint16_t* text, size_t capacity) {
  std::string out;
  for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < capacity && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step of i passes over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Reads the table as a flat array of pointers, which holds only as long as tmModule begins with
// kTmModuleCallbackCount pointer-sized callbacks and nothing between them.
int FilledSlots(const tmModule& table) {
  const void* const* slots = reinterpret_cast<const void* const*>(&table);
  int filled = 0;
  for (int i = 0; i < kTmModuleCallbackCount; ++i) filled += slots[i] != nullptr;
  return filled;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

}  // namespace

// The audio parts appear only once their counts are above zero, so a pull session's line has no
// "pushed" part and a silent one has neither.
std::string DescribeProgress(const SessionProgress& p) {
  char text[160];
  std::snprintf(text, sizeof text, "%.1f s: %lld frames pushed (%lld skipped)",
                static_cast<double>(p.elapsedNs) / 1e9, static_cast<long long>(p.framesPushed),
                static_cast<long long>(p.framesSkipped));
  std::string line = text;
  if (p.audioSamplesPulled > 0) {
    line += ", " + std::to_string(p.audioSamplesPulled) + " audio samples pulled";
  }
  if (p.audioSamplesPushed > 0) {
    line += ", " + std::to_string(p.audioSamplesPushed) + " audio samples pushed";
  }
  return line;
}

// Stricter than ok, which Run derives from the error text alone: a play that ran to its end but
// left a frame, suite or GPU allocation behind is ok and still not clean.
bool SessionResult::Clean() const {
  return ok && frames.live == 0 && frames.badDisposes == 0 && frames.badHandleCalls == 0 &&
         suites.Outstanding() == 0 && suites.unbalancedReleases == 0 &&
         gpuOutstandingAllocations == 0;
}

// Lives on Run's stack and refers to the host without owning it. The table's pointers lead into
// the loaded module, so none may be called once Run has unloaded it.
struct HostSession::Live {
  HostKit::FakeHost& host;
  tmModule table{};
  tmInstance instance{};
  PrPixelFormat format = kPrPixelFormatBgra8;
  bool renderFailed = false;  // logged once
  // Pushed audio.
  bool pushingAudio = false;
  uint32_t samplesPerPush = kDefaultSamplesPerPush;
  // Samples per channel sent so far, which is also the tone position where the next block starts.
  uint64_t samplesPushed = 0;
  std::unique_ptr<HostKit::ToneSource> tone;
  std::vector<std::vector<float>> channelBuffers;
  // Point into channelBuffers, whose vectors must keep their size while audio is being pushed.
  std::vector<float*> channelPointers;
  // Playing.
  bool pluginClock = false;   // the plug-in's clock drives playback (until it falls silent)
  // Counts skipped periods too and grows whatever the rate, so pushed audio moves forward even
  // while the picture plays backwards.
  int64_t playedPeriods = 0;  // frame periods played so far, over every stretch
  bool unparked = false;      // frames were shown playing since the last still frame
  int64_t playStartNs = 0;
  int64_t nextProgressNs = 0;
};

// The source and the clock are held by reference and must outlive the session.
HostSession::HostSession(SessionConfig config, IVideoSource& source, IHostClock& clock)
    : config_(std::move(config)), source_(source), clock_(clock) {}

void HostSession::Log(const std::string& line) const {
  if (config_.log) config_.log(line);
}

// Without a stop flag the answer is false, and the play ends by the transport alone.
bool HostSession::StopRequested() const { return config_.stopFlag && config_.stopFlag->load(); }

// Runs on the module's clock thread, with the session as context. The ticks are an increment, not
// a position; a negative one counts as zero, so the total cannot fall and PlayStretch cannot see
// time go back. The waiter is notified after the lock is released, so it does not wake just to
// block on it.
void HostSession::OnClock(void* context, PrTime ticks) {
  auto* session = static_cast<HostSession*>(context);
  if (!session) return;
  {
    std::lock_guard<std::mutex> lock(session->clockMutex_);
    session->clockTicks_ += std::max<PrTime>(ticks, 0);
    ++session->clockCallbacks_;
  }
  session->clockMoved_.notify_all();
}

// Asks for index 0, 1, 2 ... until the module refuses one, and takes the first video mode in a
// supported format; later ones are only counted. Returns the number of video modes, or -1 when
// none fits or the callback is absent. In that case live.format and result.videoMode stay as they
// were.
int HostSession::QueryModes(Live& live, const tmInstance* instance, SessionResult& result) {
  const tmStdParms* parms = live.host.StdParms();
  int videoModes = 0;
  bool chosen = false;
  if (live.table.QueryVideoMode) {
    for (int index = 0; index < kMaxModeQueries; ++index) {
      tmVideoMode mode{};
      if (live.table.QueryVideoMode(parms, instance, index, &mode) != tmResult_Success) break;
      ++videoModes;
      if (!chosen && SupportedFormat(mode.outPixelFormat)) {
        result.videoMode = mode;
        chosen = true;
      }
    }
  }
  int audioModes = 0;
  if (live.table.QueryAudioMode) {
    for (int index = 0; index < kMaxModeQueries; ++index) {
      tmAudioMode mode{};
      if (live.table.QueryAudioMode(parms, instance, index, &mode) != tmResult_Success) break;
      // The first audio mode is kept for the report; pushed audio takes its rate and channels from
      // config_.
      if (audioModes == 0) result.audioMode = mode;
      ++audioModes;
    }
  }
  result.videoModes = videoModes;
  result.audioModes = audioModes;
  if (!chosen) return -1;
  live.format = result.videoMode.outPixelFormat;
  return videoModes;
}

// Creates the handles, fills them and passes them to the module, without disposing of them here:
// giving them back is the module's part, and the host's frame counts show afterwards whether it
// did. A framesPerPush below 1 counts as 1.
void HostSession::PushFrame(Live& live, int64_t frame, tmPlayMode mode, SessionResult& result) {
  const bool gpu = HostKit::FakePPixSuite::IsGpuFormat(live.format);
  std::vector<tmPushedFrame> entries;
  for (int i = 0; i < std::max(1, config_.framesPerPush); ++i) {
    HostKit::FrameSpec spec;
    spec.width = config_.width;
    spec.height = config_.height;
    spec.format = live.format;
    PPixHand handle = live.host.PPix().Create(spec);
    // A handle that could not be created is left out, so the push may carry fewer frames than
    // configured, or none.
    if (!handle) continue;
    // GPU frames stay black: the host's GPU memory is not this program's business. The picture
    // is rendered into the first handle and copied into the others.
    if (!gpu) {
      uint8_t* data = live.host.PPix().Data(handle);
      // Tests for the first handle obtained, not for i == 0: if the first Create fails, the next
      // handle must still get the rendered picture.
      if (entries.empty()) {
        // Render has to stand first in the condition. With the flag tested first, one failure
        // would stop every later frame of the run from being rendered.
        if (!source_.Render(frame, data, live.host.PPix().RowBytes(handle)) && !live.renderFailed) {
          live.renderFailed = true;
          Log("cannot read frame " + std::to_string(frame) + " of the source; pushing black");
        }
      } else {
        // The size of the new handle serves for both, since all handles of a push come from the
        // same spec.
        std::memcpy(data, live.host.PPix().Data(entries.front().inFrame),
                    live.host.PPix().DataSize(handle));
      }
    }
    entries.push_back(tmPushedFrame{handle, 0});
  }
  tmPushVideo push{};
  // Time counts from frame 0 of the sequence. config_.startFrame is not added here; it reaches the
  // module as the timeline's zero point.
  push.inTime = frame * config_.ticksPerFrame;
  push.inPlayMode = mode;
  push.inFrames = entries.data();
  push.inFrameCount = entries.size();
  live.table.PushVideo(live.host.StdParms(), &live.instance, &push);
  ++result.pushCalls;
}

// Sends whole blocks until the next one would pass the given time. At 48000 Hz one second is a
// target of 48000 samples: with blocks of 1024, 46 of them (47104) go out and the remaining 896
// samples wait for a later call.
void HostSession::PushAudioUpTo(Live& live, PrTime ticks, SessionResult& result) {
  if (!live.pushingAudio || config_.ticksPerSecond <= 0) return;
  const uint64_t target = static_cast<uint64_t>(static_cast<double>(ticks) * config_.sampleRate /
                                                static_cast<double>(config_.ticksPerSecond));
  const uint32_t block = live.samplesPerPush;
  while (live.samplesPushed + block <= target) {
    // Filling from the running total keeps the tone continuous across blocks. The same buffers are
    // refilled for each block.
    live.tone->Fill(live.samplesPushed, live.channelPointers.data(),
                    static_cast<uint32_t>(live.channelPointers.size()), block);
    tmPushAudio push{};
    push.inBuffers = live.channelPointers.data();
    push.inSampleFrameCount = block;
    push.inChannelCount = static_cast<uint32_t>(live.channelPointers.size());
    live.table.PushAudio(live.host.StdParms(), &live.instance, &push);
    live.samplesPushed += block;
  }
  result.audioSamplesPushed = live.samplesPushed;
}

void HostSession::Play(Live& live, SessionResult& result) {
  const tmStdParms* parms = live.host.StdParms();
  const PrTime tpf = config_.ticksPerFrame;

  bool pluginClock = false;
  if (config_.clock != ClockMode::Host) {
    const bool offered = result.pluginInfo.outClockAvailable != 0 && live.table.StartPlaybackClock;
    // Auto needs both the module's flag and the callback. Plugin mode needs just the callback and
    // overrides a flag of 0; Host mode leaves this false.
    pluginClock = live.table.StartPlaybackClock && (offered || config_.clock == ClockMode::Plugin);
    if (config_.clock == ClockMode::Plugin && !live.table.StartPlaybackClock) {
      Log("the module has no playback clock; playing on the host clock");
    }
  }

  if (config_.audio == AudioMode::Push && live.table.StartPushAudio && live.table.PushAudio) {
    uint32_t samplesPerFrame = 0;
    live.table.StartPushAudio(parms, &live.instance, 0, 1.0f, 0, config_.frames * tpf, 0, 0,
                              &samplesPerFrame);
    live.samplesPerPush = samplesPerFrame > 0 ? samplesPerFrame : kDefaultSamplesPerPush;
    result.audioSamplesPerPush = live.samplesPerPush;
    live.pushingAudio = true;
    live.tone =
        std::make_unique<HostKit::ToneSource>(config_.toneHz, config_.sampleRate, kToneAmplitude);
    const int channels = std::max(1, config_.channels);
    live.channelBuffers.assign(static_cast<size_t>(channels),
                               std::vector<float>(live.samplesPerPush));
    // Taken after the buffers have their final size, since resizing one would leave its pointer
    // dangling.
    for (auto& buffer : live.channelBuffers) live.channelPointers.push_back(buffer.data());
  }

  {
    // Reset before any stretch starts the module's clock, so a second Run does not inherit the
    // ticks of the first.
    std::lock_guard<std::mutex> lock(clockMutex_);
    clockTicks_ = 0;
    clockCallbacks_ = 0;
  }
  result.usedPluginClock = pluginClock;
  live.pluginClock = pluginClock;

  // Without a transport of the caller's, the host plays the sequence once from frame 0.
  HostTransport own(config_.frames);
  HostTransport& transport = config_.transport ? *config_.transport : own;
  // A transport of the caller's keeps the state it is in, so the session may begin paused.
  if (!config_.transport) transport.Play();

  live.playStartNs = clock_.NowNs();
  live.nextProgressNs = live.playStartNs + config_.progressIntervalNs;
  // The frame under the playhead is pushed as a still frame whenever playback stops or a command
  // moves the paused playhead (and once at the start when the transport begins paused).
  uint64_t parkedVersion = UINT64_MAX;
  bool ended = false;
  while (!StopRequested() && config_.frames > 0) {
    const HostTransport::State state = transport.Get();
    if (state.Playing()) {
      // False means a command or a stop request ended the stretch; the loop then reads the
      // transport afresh and acts on its new state.
      ended = PlayStretch(live, transport, state, result);
      continue;
    }
    // The version check keeps the same still from being pushed again at each 50 ms wake-up, while
    // unparked covers playback that has just stopped.
    if (live.unparked || state.version != parkedVersion) {
      if (!ended || config_.parkAtEnd) PushFrame(live, state.playhead, tmPlayMode_Stopped, result);
      live.unparked = false;
      parkedVersion = state.version;
    }
    if (ended && !config_.holdAfterEnd) break;
    // The wait is cut into 50 ms pieces because setting the stop flag does not wake the
    // transport's waiters.
    transport.WaitForChange(state.version,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  }

  if (live.pushingAudio && live.table.StopPushAudio)
    live.table.StopPushAudio(parms, &live.instance);
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    result.clockCallbacks = clockCallbacks_;
    result.clockTicks = clockTicks_;
  }
  // Stopped from outside while playing: the host still parks on the last frame it showed.
  if (config_.parkAtEnd && live.unparked) {
    PushFrame(live, transport.Get().playhead, tmPlayMode_Stopped, result);
  }
  // After a fallback the line names the host's clock, even if the plug-in's clock drove the first
  // part.
  Log("played " + std::to_string(result.framesPushed) + " frames (" +
      std::to_string(result.framesSkipped) + " skipped) on the " +
      (result.usedPluginClock && !result.clockFellBack ? "plug-in's" : "host's") + " clock");
}

// Works in periods, the frame durations elapsed since the stretch began, and derives the frame
// from them. Each pass finds the current period from the module's ticks or the host's clock, shows
// its frame, and counts the periods passed over.
bool HostSession::PlayStretch(Live& live, HostTransport& transport,
                              const HostTransport::State& start, SessionResult& result) {
  const tmStdParms* parms = live.host.StdParms();
  const PrTime tpf = config_.ticksPerFrame;
  const uint64_t version = start.version;
  const int rate = start.rate;

  PrTime ticksAtStart = 0;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    // The tick total runs on across stretches, so each one measures from its own baseline. It is
    // read before the clock is started, so that the first ticks reported are not lost.
    ticksAtStart = clockTicks_;
  }
  // Remembered apart from live.pluginClock, which a fallback clears in mid-stretch: the clock
  // started here must still be stopped at the end.
  const bool startedClock = live.pluginClock;
  if (startedClock) {
    tmPlaybackClock clock{};
    clock.inClockCallback = &HostSession::OnClock;
    clock.inCallbackContext = this;
    clock.inPlayMode = tmPlayMode_Playing;
    live.table.StartPlaybackClock(parms, &live.instance, &clock);
  }

  // Period p of this stretch shows frame start + rate x p. The host clock's reference: period
  // hostPeriod was due at hostStartNs.
  const double frameNs =
      1e9 * static_cast<double>(tpf) / static_cast<double>(config_.ticksPerSecond);
  int64_t hostStartNs = clock_.NowNs();
  int64_t hostPeriod = 0;

  // With -1, the first pass shows period 0 at once, waiting for neither clock.
  int64_t last = -1;  // the last period shown
  int64_t lastFrame = start.playhead;
  PrTime seenTicks = ticksAtStart;
  bool atEnd = false;
  while (!StopRequested()) {
    int64_t period = 0;
    if (last < 0) {
      period = 0;
    } else if (live.pluginClock) {
      std::unique_lock<std::mutex> lock(clockMutex_);
      // Measured anew for each wait, so the timeout limits the silence between two advances and
      // not the length of the stretch. Real time is used because the condition variable waits in
      // real time, whatever clock_ is.
      const auto silentSince = std::chrono::steady_clock::now();
      const auto timeout = std::chrono::nanoseconds(config_.pluginClockTimeoutNs);
      // Set by comparing totals, so ticks that arrived before the wait are noticed at once, and a
      // callback that reports zero ticks does not count as movement.
      bool moved = false;
      bool commanded = false;
      while (!StopRequested()) {
        // Short slices, so that a stop request or a command is seen soon.
        moved = clockMoved_.wait_for(lock, std::chrono::milliseconds(50),
                                     [&] { return clockTicks_ != seenTicks; });
        if (moved || std::chrono::steady_clock::now() - silentSince >= timeout) break;
        // The transport is asked without clockMutex_ held, so OnClock is not kept waiting by it
        // and the two locks are not nested.
        lock.unlock();
        commanded = transport.Get().version != version;
        lock.lock();
        if (commanded) break;
      }
      if (StopRequested() || commanded) break;
      if (!moved) {
        // Released before logging, since the log function is the caller's and could hold up the
        // module's clock thread.
        lock.unlock();
        Log("the plug-in's clock stayed silent; playing on the host clock");
        live.pluginClock = false;
        result.clockFellBack = true;
        // Moves the host clock's reference to now: if period 41 was the last shown, 42 is due at
        // once and 43 one frame duration later. With live.pluginClock cleared, later stretches use
        // the host clock from their start.
        hostStartNs = clock_.NowNs();
        hostPeriod = last + 1;
        period = last + 1;
      } else {
        seenTicks = clockTicks_;
        // Divides the whole distance from the baseline, so fractions are not lost: 2.5 frame
        // durations give period 2, and half a frame more gives 3.
        period = (seenTicks - ticksAtStart) / tpf;
      }
    } else {
      const int64_t next = last + 1;
      // The due time is computed from the reference and not from the previous frame, so late
      // wake-ups do not add up.
      clock_.SleepUntilNs(hostStartNs +
                          std::llround(static_cast<double>(next - hostPeriod) * frameNs));
      const int64_t elapsed = clock_.NowNs() - hostStartNs;
      // At 30 fps, waking 240 ms after the reference when period 5 was due gives 240 / 33.3 = 7,
      // so 5 and 6 are skipped. The lower bound matters for rounding: period 1 is due at 33333333
      // ns, which divided by 33333333.3 truncates to 0.
      period =
          std::max(next, hostPeriod + static_cast<int64_t>(static_cast<double>(elapsed) / frameNs));
    }
    // Reached when the module's clock moved by less than a frame; the picture stays and the wait
    // begins again.
    if (period <= last) continue;
    // A rate of -2 from playhead 100 shows frame 94 in period 3. Playing backwards can therefore
    // run out below frame 0 as well as past the end.
    const int64_t frame = start.playhead + rate * period;
    if (frame >= config_.frames || frame < 0) {
      atEnd = true;
      break;
    }
    // A command since the stretch began ends it; the frame is not shown.
    if (!transport.Advance(version, frame)) break;
    // Counts periods, not sequence frames: going from period 4 to 7 skips 2, whereas frames
    // stepped over by a rate of 2 are not skips.
    if (last >= 0) result.framesSkipped += period - last - 1;
    PushFrame(live, frame, tmPlayMode_Playing, result);
    ++result.framesPushed;
    live.unparked = true;
    // The first period adds 1 and later ones their distance, so after periods 0 and 3 the total is
    // 4. Audio is then pushed up to the end of the period on screen, skipped ones included.
    live.playedPeriods += last < 0 ? 1 : period - last;
    last = period;
    lastFrame = frame;
    PushAudioUpTo(live, live.playedPeriods * tpf, result);
    const int64_t nowNs = clock_.NowNs();
    // The interval must be positive, or the loop that moves nextProgressNs forward would not end.
    if (config_.progress && config_.progressIntervalNs > 0 && nowNs >= live.nextProgressNs) {
      SessionProgress p;
      p.elapsedNs = nowNs - live.playStartNs;
      p.framesPushed = result.framesPushed;
      p.framesSkipped = result.framesSkipped;
      p.audioSamplesPulled = live.host.PlaymodAudio().Position(config_.playId);
      p.audioSamplesPushed = live.samplesPushed;
      config_.progress(p);
      // After a stall, the next line comes a whole interval later, not in a burst.
      while (live.nextProgressNs <= nowNs) live.nextProgressNs += config_.progressIntervalNs;
    }
  }
  if (startedClock && live.table.StopPlaybackClock) {
    live.table.StopPlaybackClock(parms, &live.instance);
  }
  // Past either end of the sequence: playback stops on the last frame shown.
  if (atEnd) transport.Finish(version, lastFrame);
  return atEnd;
}

// Failures are collected in result.error, and each step that succeeded is undone on the way out:
// DisposeInstance follows a successful CreateInstance, Shutdown a successful Startup, even if no
// frame could be played.
SessionResult HostSession::Run() {
  SessionResult result;
  std::unique_ptr<TransmitModule> module = TransmitModule::Load(config_.modulePath, result.error);
  if (!module) return result;
  // Checked before anything is played because PlayStretch divides by both ticksPerFrame and
  // ticksPerSecond.
  if (config_.width <= 0 || config_.height <= 0 || config_.ticksPerFrame <= 0 ||
      config_.ticksPerSecond <= 0) {
    result.error = "the sequence needs a positive size, frame duration and time base";
    return result;
  }

  // The host outlives the module's unloading, which ends every use of its suites.
  std::unique_ptr<HostKit::FakeHost> ownHost;
  if (!config_.host) ownHost = std::make_unique<HostKit::FakeHost>();
  HostKit::FakeHost* const host = config_.host ? config_.host : ownHost.get();
  if (!host->Valid()) {
    result.error = "no room for another fake host in this process";
    return result;
  }
  host->Time().SetTicksPerSecond(config_.ticksPerSecond);
  HostKit::TimelineInfo timeline;
  timeline.ticksPerFrame = config_.ticksPerFrame;
  timeline.zeroPoint = config_.startFrame * config_.ticksPerFrame;
  timeline.dropFrame = config_.dropFrame;
  host->SequenceInfo().SetTimeline(config_.timeline, timeline);
  if (config_.audio == AudioMode::Pull) {
    HostKit::PlayAudio play;
    play.channels = 2;
    play.sampleRate = config_.sampleRate;
    const HostKit::ToneSource tone(config_.toneHz, config_.sampleRate, kToneAmplitude);
    // The tone is captured by copy: the local object ends with this block, while the host calls
    // the source during the play.
    play.source = [tone](uint64_t first, float* const* buffers, uint32_t channels,
                         uint32_t frames) { tone.Fill(first, buffers, channels, frames); };
    host->PlaymodAudio().SetPlay(config_.playId, play);
  }

  Live live{*host};
  tmStdParms* parms = host->StdParms();
  result.entryResult = module->Entry()(kTmInterfaceVersion, 1, host->HostSuites(), &live.table);
  result.tableSlotsFilled = FilledSlots(live.table);
  if (result.entryResult != tmResult_Success) {
    result.error = "xTransmitEntry answered " + std::to_string(result.entryResult);
  } else if (!live.table.Startup || !live.table.Shutdown || !live.table.CreateInstance ||
             !live.table.DisposeInstance || !live.table.PushVideo) {
    // These five are called later without a further test; the other callbacks are optional and
    // checked for null where they are used.
    result.error =
        "the module's table lacks Startup, Shutdown, CreateInstance, DisposeInstance or PushVideo";
  }

  if (result.error.empty()) {
    result.pluginInfo.inHostInterfaceVersion = kTmInterfaceVersion;
    result.pluginInfo.inHostReserved = kHostReservedMark;
    result.startupResult = live.table.Startup(parms, &result.pluginInfo);
    if (result.startupResult != tmResult_Success) {
      result.error = "Startup answered " + std::to_string(result.startupResult);
    }
  }

  if (result.error.empty()) {
    result.displayName = Utf16ToUtf8(result.pluginInfo.outDisplayName, kTmDisplayNameLength);
    Log("loaded \"" + result.displayName + "\" from " + module->Path());
    if (live.table.NeedsReset) {
      prBool reset = 0;
      live.table.NeedsReset(parms, &reset);
    }

    // Filled in before the first mode query, which already passes this struct although no instance
    // exists yet.
    live.instance.inTimelineID = config_.timeline;
    live.instance.inPlayID = config_.playId;
    live.instance.inAudioChannelCount = config_.channels;
    live.instance.inAudioSampleRate = config_.sampleRate;
    live.instance.inVideoWidth = config_.width;
    live.instance.inVideoHeight = config_.height;
    live.instance.inVideoFrameDuration = config_.ticksPerFrame;

    // Asked before the instance exists, as the host does when it lists its outputs.
    QueryModes(live, &live.instance, result);
    result.createResult = live.table.CreateInstance(parms, &live.instance);
    if (result.createResult != tmResult_Success) {
      result.error = "CreateInstance answered " + std::to_string(result.createResult);
    } else {
      // This answer decides and replaces that of the earlier query, whose return value is ignored:
      // the modes offered may differ once the instance exists.
      if (QueryModes(live, &live.instance, result) < 0) {
        result.error = "the module offers no video mode in a pixel format the host can deliver";
      } else {
        Log("video mode " + Hex(result.videoMode.outPixelFormat) + " latency " +
            std::to_string(result.videoMode.outLatency) + " ticks; " + source_.Describe());
        if (live.table.ActivateDeactivate) {
          live.table.ActivateDeactivate(parms, &live.instance, PrActivationEvent_PlayerActivated,
                                        config_.audio != AudioMode::None, 1);
        }
        if (config_.openSetupDialog) {
          if (live.table.SetupDialog == nullptr) {
            Log("the module has no setup window");
          } else {
            // The answer is only logged; a setup window that reports failure does not end the
            // session.
            const tmResult r = live.table.SetupDialog(parms, nullptr);
            Log("pressed the module's Setup button (" + std::to_string(r) + ")");
          }
        }
        if (config_.beforePlay) config_.beforePlay();
        Play(live, result);
        if (config_.afterPlay) config_.afterPlay();
        if (live.table.ActivateDeactivate) {
          live.table.ActivateDeactivate(parms, &live.instance, PrActivationEvent_PlayerDeactivated,
                                        0, 0);
        }
      }
      live.table.DisposeInstance(parms, &live.instance);
    }
    live.table.Shutdown(parms);
  }

  // Unloaded explicitly, because ownHost is declared after module and would otherwise be destroyed
  // first, while the module could still be using its suites.
  module.reset();
  result.audioSamplesPulled = host->PlaymodAudio().Position(config_.playId);
  result.frames = host->PPix().GetCounts();
  result.suites = host->Broker().Totals();
  result.gpuOutstandingAllocations = host->Gpu().GetCounts().outstandingAllocations;
  result.ok = result.error.empty();
  return result;
}

}  // namespace StandInHost
}  // namespace Glasswing
