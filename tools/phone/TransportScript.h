// A scripted list of transport commands for the phone to send (glasswing-phone --transport), and
// whether the computer's host followed each one, judged from what the stream shows: the timecode
// messages (0x45) carry the playhead of every frame the host pushes.
//
//   script   play,pause,step,step-5,wait=2,end
//   names    play | pause (both the play/pause toggle) | step | step+ | step- | step+5 | step-5
//            | start | end | shuttle-left | shuttle-stop | shuttle-right; wait=S only watches
//
// Each step is watched for its seconds (a command for the gap the script was parsed with). What a
// window shows is the playhead's frames in its second half, after the command has had time to act:
// several rising frames is playing forward, falling is playing backwards, one frame (or none) is
// standing still. A command is followed when the window after it shows what the command does
// given the window before it:
//   play/pause     standing still after moving, moving forward after standing still
//   steps          standing still, at the frame before plus the step (never below 0); after a
//                  moving window, only standing still
//   start / end    standing still, not after (start) or not before (end) the frame before
//   shuttle-left   moving backwards; shuttle-right moving forward; shuttle-stop standing still
//
// Threads: PlayheadWatch::Note runs on the connection's reader thread, the rest on the caller's;
// PlayheadWatch guards itself. The other functions are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "phone/ComputerMessages.h"
#include "phone/ControlMessage.h"
#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {

struct TransportStep {
  std::string name;                  // as written ("wait" for a wait)
  std::optional<Transport> command;  // none: a wait
  double seconds = 0;                // how long to watch after it
};

// nullopt with error set for an empty list, an unknown name or a bad wait.
std::optional<std::vector<TransportStep>> ParseTransportScript(const std::string& text,
                                                               double gapSeconds,
                                                               std::string& error);

// The frame number of a timecode at its nominal whole rate (SMPTE drop-frame counted back).
int64_t FrameNumberOf(const TimecodeReport& timecode, unsigned nominalFps);
// "HH:MM:SS:FF" (';' before the frames for drop-frame).
std::string FormatTimecode(const TimecodeReport& timecode);

struct PlayheadSample {
  int64_t receivedMicros = 0;  // the phone's steady clock
  int64_t frame = 0;
  TimecodeReport timecode;
};

// Collects the playhead of every timecode message, numbered at the stream's nominal rate (from
// the stream information, 30 until one came).
class PlayheadWatch {
 public:
  void Note(const ControlMessage& m);
  // Samples received in [fromMicros, toMicros) (steady clock).
  std::vector<PlayheadSample> Between(int64_t fromMicros, int64_t toMicros) const;
  std::optional<PlayheadSample> Last() const;

 private:
  mutable std::mutex mutex_;
  unsigned nominalFps_ = 30;
  std::vector<PlayheadSample> samples_;
};

enum class Motion { Still, Forward, Backward };
const char* MotionName(Motion motion);  // "standing still", "playing forward", "playing backwards"

struct WindowView {
  Motion motion = Motion::Still;
  std::optional<PlayheadSample> first;  // of the whole window
  std::optional<PlayheadSample> last;   // of the whole window; none: no frame came
};
// What the samples of the window [startMicros, endMicros) show; the samples received in its second
// half decide the motion.
WindowView ViewWindow(const std::vector<PlayheadSample>& samples, int64_t startMicros,
                      int64_t endMicros);

struct StepVerdict {
  bool judged = false;  // false for a wait
  bool followed = false;
  std::string expected;  // what would have shown it followed
};
// `before` is the window before the command; its last frame stands for a window without frames.
StepVerdict JudgeStep(const TransportStep& step, const WindowView& before, const WindowView& after);

// "play: playing forward 00:00:01:02 .. 00:00:02:01 (followed)"; "pause: no new frame (followed)"
// when nothing came in the window.
std::string DescribeStep(const TransportStep& step, const WindowView& view,
                         const StepVerdict& verdict);

struct StepReport {
  TransportStep step;
  WindowView view;
  StepVerdict verdict;
};

struct TransportRun {
  std::vector<StepReport> steps;  // the lead-in first (a wait named "before"), then the list's
  bool complete = false;          // every step was sent and watched
  int judged = 0;
  int followed = 0;
  bool AllFollowed() const { return complete && followed == judged; }
};

// Watches the lead-in for leadSeconds, then sends each command (send) and watches its window;
// wait(seconds) sleeps and returns false to stop early, as does a send that fails. The windows
// follow one another without a gap, on the steady clock the watch's samples are stamped with.
// onStep sees each step as it is judged.
TransportRun RunTransportScript(const std::vector<TransportStep>& steps, double leadSeconds,
                                const PlayheadWatch& watch,
                                const std::function<bool(Transport)>& send,
                                const std::function<bool(double seconds)>& wait,
                                const std::function<void(const StepReport&)>& onStep = {});

}  // namespace Glasswing::Phone
