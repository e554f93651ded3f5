// The stand-in host's transport: where the playhead is, whether and how fast it plays, and the
// in and out points of the sequence. Commands come from everything that drives the host: its
// control-surface suites, its key shortcuts, its After Effects suites; time comes from the player,
// which moves a playing playhead along (Advance) and pushes the frame under it.
//
// Rates: 0 paused; 1 playing; shuttling goes 1, 2, 4, 8 frames per frame forwards and -1, -2,
// -4, -8 backwards. Every command bumps the version, so that the player knows its reference moved.
//
// Threads: any; one mutex; listeners are called after the change, on the changing thread, with
// no lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace Glasswing {
namespace StandInHost {

class HostTransport {
 public:
  struct State {
    int64_t frames = 1;  // of the sequence
    int64_t playhead = 0;
    int rate = 0;
    int64_t inPoint = 0;
    int64_t outPoint = 0;
    uint64_t version = 0;  // bumped by every command
    bool Playing() const { return rate != 0; }
  };

  // A sequence of frames (at least 1): playhead 0, paused, in 0, out the last frame.
  explicit HostTransport(int64_t frames);

  State Get() const;

  // --- commands ---
  void TogglePlay();  // paused: play at 1; playing or shuttling: pause
  void Play();
  void Pause();
  void Step(int64_t frames);  // pauses, then moves by frames (clamped to the sequence)
  void Seek(int64_t frame);   // pauses, then goes to frame (clamped)
  void GotoIn();
  void GotoOut();
  void ShuttleLeft();
  void ShuttleRight();
  void SetInOut(int64_t inPoint, int64_t outPoint);  // clamped; out at least in

  // --- time ---
  // The player moves a playing playhead to frame, as long as no command came after version
  // (answers false and changes nothing then).
  bool Advance(uint64_t version, int64_t frame);
  // The player ran past an end of the sequence: playback stops with the playhead on frame (as
  // long as no command came after version).
  bool Finish(uint64_t version, int64_t frame);

  // Waits until a command moves the version past seen, or until deadline.
  State WaitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

  // Called after every change of the play state (playing or not).
  void OnPlayStateChanged(std::function<void(bool playing)> listener);

 private:
  // Runs change under the lock, bumps the version, wakes waiters, tells listeners.
  template <typename F>
  void Command(F&& change);
  int64_t ClampLocked(int64_t frame) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_;
  std::vector<std::function<void(bool)>> listeners_;
};

}  // namespace StandInHost
}  // namespace Glasswing
