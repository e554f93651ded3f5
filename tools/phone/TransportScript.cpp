/*
 * Runs a list of transport commands and judges from the reported timecodes whether the playhead
 * obeyed. ParseTransportScript turns the text into steps, while PlayheadWatch collects timecode
 * messages as numbered frames under a mutex. RunTransportScript first watches a lead-in, then
 * sends each command, waits, and has ViewWindow reduce the frames of that time window to a first
 * frame, a last frame and a motion. JudgeStep compares this view with the one before it, so each
 * step's verdict depends on the state the previous step left behind.
 */
#include "phone/TransportScript.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Glasswing::Phone {
namespace {

struct CommandName {
  const char* name;
  Transport command;
};
// Names must match exactly, including case. "play" and "pause" send the same toggle, so which of
// the two happens depends on the playhead's state, not on the word used.
constexpr CommandName kCommands[] = {
    {"play", Transport::PlayPause},
    {"pause", Transport::PlayPause},
    {"step", Transport::StepForward},
    {"step+", Transport::StepForward},
    {"step-", Transport::StepBack},
    {"step+5", Transport::StepForwardFive},
    {"step-5", Transport::StepBackFive},
    {"start", Transport::GotoStart},
    {"end", Transport::GotoEnd},
    {"shuttle-left", Transport::ShuttleLeft},
    {"shuttle-stop", Transport::ShuttleStop},
    {"shuttle-right", Transport::ShuttleRight},
};

// A watch keeps this many samples (ten minutes at 60 frames a second); the oldest go first.
constexpr size_t kMaxSamples = 36000;

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<int> StepFrames(Transport command) {
  switch (command) {
    case Transport::StepForward:
      return 1;
    case Transport::StepBack:
      return -1;
    case Transport::StepForwardFive:
      return 5;
    case Transport::StepBackFive:
      return -5;
    default:
      return std::nullopt;
  }
}

// The windows cut with this clock are compared with the receivedMicros of messages, so both must
// come from the same steady clock.
int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string StillAt(int64_t frame) { return "standing still at frame " + std::to_string(frame); }

}  // namespace

// One bad item rejects the whole list, so nothing is sent from a script that is only partly
// understood. With a gap of 1, "step+5, wait=2" gives StepForwardFive watched for 1 s and then a
// wait of 2 s without a command. An empty item between commas is an error, but a single trailing
// comma adds no item.
std::optional<std::vector<TransportStep>> ParseTransportScript(const std::string& text,
                                                               double gapSeconds,
                                                               std::string& error) {
  std::vector<TransportStep> steps;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = Trim(item);
    if (item.rfind("wait=", 0) == 0) {
      const std::string value = item.substr(5);
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // *end catches trailing text, as in "wait=5s". The range is tested in the negated form so
      // that NaN, which fails every comparison, is refused too.
      if (value.empty() || *end != '\0' || !(seconds > 0 && seconds <= 3600)) {
        error = "bad wait in the transport list: " + item;
        return std::nullopt;
      }
      steps.push_back({"wait", std::nullopt, seconds});
      continue;
    }
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&](const CommandName& c) { return item == c.name; });
    if (it == std::end(kCommands)) {
      error = "unknown transport command: " + (item.empty() ? std::string("(empty)") : item);
      return std::nullopt;
    }
    steps.push_back({item, it->command, gapSeconds});
  }
  if (steps.empty()) {
    error = "the transport list is empty";
    return std::nullopt;
  }
  return steps;
}

int64_t FrameNumberOf(const TimecodeReport& t, unsigned nominalFps) {
  const int64_t fps = nominalFps == 0 ? 1 : nominalFps;
  const int64_t totalMinutes = int64_t{t.hours} * 60 + t.minutes;
  const int64_t frames = (totalMinutes * 60 + t.seconds) * fps + t.frames;
  if (!t.dropFrame) return frames;
  // Drop-frame skips the first fps/15 frame numbers of every minute but each tenth.
  const int64_t dropped = fps / 15;
  // At 30 frames a second dropped is 2: 00:01:00;02 counts 1802 and becomes 1800, the frame right
  // after 00:00:59;29. At 00:10:00;00 nine of the ten minutes dropped numbers, so 18000 becomes
  // 17982.
  return frames - dropped * (totalMinutes - totalMinutes / 10);
}

std::string FormatTimecode(const TimecodeReport& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", t.hours, t.minutes, t.seconds,
                t.dropFrame ? ';' : ':', t.frames);
  return text;
}

void PlayheadWatch::Note(const ControlMessage& m) {
  if (m.opcode == FromComputer::kStreamInfo) {
    if (const auto info = ReadStreamInfo(m); info && info->fps > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A new rate applies to later timecodes only; samples already stored keep the frame number
      // worked out with the old one.
      nominalFps_ = info->fps;
    }
    return;
  }
  if (m.opcode != FromComputer::kTimecode) return;
  const auto timecode = ReadTimecode(m);
  // A hidden readout is a time-less frame pushed while the host scrubs: no playhead.
  if (!timecode || timecode->readoutHidden) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples_.size() >= kMaxSamples) samples_.erase(samples_.begin());
  samples_.push_back({m.receivedMicros, FrameNumberOf(*timecode, nominalFps_), *timecode});
}

std::vector<PlayheadSample> PlayheadWatch::Between(int64_t fromMicros, int64_t toMicros) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PlayheadSample> out;
  for (const PlayheadSample& s : samples_) {
    // The end is exclusive, so a sample on the edge shared by two consecutive windows belongs to
    // the later one alone.
    if (s.receivedMicros >= fromMicros && s.receivedMicros < toMicros) out.push_back(s);
  }
  return out;
}

std::optional<PlayheadSample> PlayheadWatch::Last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples_.empty()) return std::nullopt;
  return samples_.back();
}

const char* MotionName(Motion motion) {
  switch (motion) {
    case Motion::Forward:
      return "playing forward";
    case Motion::Backward:
      return "playing backwards";
    case Motion::Still:
      break;
  }
  return "standing still";
}

WindowView ViewWindow(const std::vector<PlayheadSample>& samples, int64_t startMicros,
                      int64_t endMicros) {
  WindowView view;
  if (samples.empty()) return view;
  view.first = samples.front();
  view.last = samples.back();
  // Motion is read from the second half of the window only, which leaves the first half for the
  // command to take effect. In a 2 s window after a pause, frames that still advance in the first
  // second do not count as playing.
  const int64_t middle = startMicros + (endMicros - startMicros) / 2;
  std::vector<int64_t> late;
  for (const PlayheadSample& s : samples) {
    if (s.receivedMicros >= middle) late.push_back(s.frame);
  }
  if (late.size() < 2) return view;
  const auto [low, high] = std::minmax_element(late.begin(), late.end());
  if (*low == *high) return view;
  // Direction is the net change between the first and last late samples: 100, 101, 103 is forward,
  // while 10, 12, 10 sets no direction.
  if (late.back() > late.front()) view.motion = Motion::Forward;
  if (late.back() < late.front()) view.motion = Motion::Backward;
  return view;
}

StepVerdict JudgeStep(const TransportStep& step, const WindowView& before,
                      const WindowView& after) {
  StepVerdict v;
  if (!step.command) return v;
  v.judged = true;
  const std::optional<PlayheadSample> priorSample = before.last;
  // No new frame in the window means the playhead is taken to be where it was before the step.
  const std::optional<PlayheadSample> landed = after.last ? after.last : before.last;
  const bool still = after.motion == Motion::Still;
  const Transport command = *step.command;

  if (command == Transport::PlayPause) {
    // The command is a toggle, so the expected result is the opposite of the earlier state: a
    // moving playhead should stop and a still one should play forward.
    const bool wasMoving = before.motion != Motion::Still;
    v.expected = wasMoving ? "standing still" : "playing forward";
    v.followed = wasMoving ? still : after.motion == Motion::Forward;
    return v;
  }
  if (const auto frames = StepFrames(command)) {
    // A moving or unknown playhead gives no exact frame to count from, so only stopping is asked
    // for.
    if (before.motion != Motion::Still || !priorSample) {
      v.expected = "standing still";
      v.followed = still;
      return v;
    }
    // The target stops at 0: five frames back from frame 3 should land on 0, not on -2.
    const int64_t target = std::max<int64_t>(0, priorSample->frame + *frames);
    v.expected = StillAt(target);
    v.followed = still && landed && landed->frame == target;
    return v;
  }
  switch (command) {
    case Transport::GotoStart:
    case Transport::GotoEnd: {
      const bool toStart = command == Transport::GotoStart;
      v.expected = std::string("standing still at or ") + (toStart ? "before" : "after") +
                   (priorSample ? " frame " + std::to_string(priorSample->frame) : " the playhead");
      // The first and last frame of the material are not known here, so the landing is only
      // compared with the earlier position: from frame 500, GotoStart may land on 0 or 500 but not
      // on 501. Without an earlier position, standing still is enough.
      const bool placed =
          !priorSample || (landed && (toStart ? landed->frame <= priorSample->frame
                                              : landed->frame >= priorSample->frame));
      v.followed = still && placed;
      return v;
    }
    case Transport::ShuttleLeft:
      v.expected = MotionName(Motion::Backward);
      v.followed = after.motion == Motion::Backward;
      return v;
    case Transport::ShuttleRight:
      v.expected = MotionName(Motion::Forward);
      v.followed = after.motion == Motion::Forward;
      return v;
    default:  // ShuttleStop
      v.expected = MotionName(Motion::Still);
      v.followed = still;
      return v;
  }
}

// At 25 frames a second a line may read "step+5: standing still at 00:00:04:05 (frame 105)
// (followed)". A step without a command shows its length instead and gets no verdict. The first
// sample is read only when there is a last one, as the two are set together.
std::string DescribeStep(const TransportStep& step, const WindowView& view,
                         const StepVerdict& verdict) {
  std::string text = step.name;
  if (!step.command) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " %g s", step.seconds);
    text += seconds;
  }
  text += ": ";
  if (!view.last) {
    text += "no new frame";
  } else if (view.motion == Motion::Still) {
    text += "standing still at " + FormatTimecode(view.last->timecode) + " (frame " +
            std::to_string(view.last->frame) + ")";
  } else {
    text += std::string(MotionName(view.motion)) + " " + FormatTimecode(view.first->timecode) +
            " .. " + FormatTimecode(view.last->timecode);
  }
  if (verdict.judged) {
    text += verdict.followed ? " (followed)" : " (NOT followed: expected " + verdict.expected + ")";
  }
  return text;
}

TransportRun RunTransportScript(const std::vector<TransportStep>& steps, double leadSeconds,
                                const PlayheadWatch& watch,
                                const std::function<bool(Transport)>& send,
                                const std::function<bool(double seconds)>& wait,
                                const std::function<void(const StepReport&)>& onStep) {
  TransportRun run;
  int64_t start = SteadyMicros();
  if (!wait(leadSeconds)) return run;
  int64_t end = SteadyMicros();
  StepReport lead{
      {"before", std::nullopt, leadSeconds}, ViewWindow(watch.Between(start, end), start, end), {}};
  // No frame in the lead-in: the playhead is where the last frame before it left it.
  if (!lead.view.last) {
    const auto last = watch.Last();
    // A frame that arrived after end belongs to the first step's window; taking it here would use
    // a position from after the lead-in as the starting point.
    if (last && last->receivedMicros < end) lead.view.first = lead.view.last = last;
  }
  run.steps.push_back(lead);
  if (onStep) onStep(lead);
  WindowView before = lead.view;
  for (const TransportStep& step : steps) {
    // Windows join without a gap, and this one opens before the send, so frames that arrive while
    // the command is being sent count towards its step.
    start = end;
    if (step.command && !send(*step.command)) return run;
    // When waiting or sending fails, the unfinished step gets no report and complete is not set,
    // but the steps before it stay in the run.
    if (!wait(step.seconds)) return run;
    end = SteadyMicros();
    StepReport report{step, ViewWindow(watch.Between(start, end), start, end), {}};
    report.verdict = JudgeStep(step, before, report.view);
    run.steps.push_back(report);
    if (onStep) onStep(report);
    run.judged += report.verdict.judged ? 1 : 0;
    run.followed += report.verdict.judged && report.verdict.followed ? 1 : 0;
    const std::optional<PlayheadSample> stayed = before.last;
    before = report.view;
    // Only this copy is filled in; the report already stored still says that no new frame came.
    // Without it, a step after a silent window would have no frame to count from.
    if (!before.last) before.last = stayed;  // no new frame: the playhead stayed where it was
  }
  run.complete = true;
  return run;
}

}  // namespace Glasswing::Phone
