/*
 * Decides whether a code pairing may start and turns the way it ended into a streak and a
 * cool-down. TryBegin sets busy_ and hands out a ticket; finishing, dropping or overwriting that
 * ticket leads to FinishTicket, which clears busy_ and updates the streak. The cool-down is stored
 * as an end time and compared with the clock at the next TryBegin, so no timer is needed.
 */
#include "net/PairingGate.h"

#include <algorithm>
#include <utility>

namespace Glasswing {

PairingGate::Ticket::Ticket(Ticket&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

PairingGate::Ticket& PairingGate::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // Overwriting a live ticket ends its pairing first; otherwise busy_ would stay set and block
    // later pairings.
    Finish(Outcome::Abandoned);
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

PairingGate::Ticket::~Ticket() { Finish(Outcome::Abandoned); }

void PairingGate::Ticket::Finish(Outcome outcome) {
  // The pointer is emptied before the call, so only the first Finish counts and the destructor
  // does nothing after it.
  if (PairingGate* gate = std::exchange(gate_, nullptr)) gate->FinishTicket(outcome);
}

PairingGate::PairingGate() : PairingGate(Policy{}, Clock{}) {}

PairingGate::PairingGate(Policy policy, Clock clock)
    : policy_(policy),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

PairingGate::Admission PairingGate::TryBegin() {
  const auto now = clock_();
  Admission admission;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the cool-down, because forgetting the streak also lifts a cool-down still in
  // force.
  if (wrongStreak_ > 0 && now - lastWrong_ >= policy_.forgetStreakAfter) {
    wrongStreak_ = 0;
    coolDownUntil_ = {};
  }
  if (now < coolDownUntil_) {
    admission.verdict = Verdict::CoolingDown;
    const auto left = coolDownUntil_ - now;
    // Rounded up so that 0.2 s left is reported as 1 s, not as 0.
    admission.coolDownLeft = std::chrono::ceil<std::chrono::seconds>(left);
    return admission;
  }
  if (busy_) {
    admission.verdict = Verdict::Busy;
    return admission;
  }
  busy_ = true;
  admission.verdict = Verdict::Admitted;
  admission.ticket = Ticket(this);
  return admission;
}

int PairingGate::WrongStreak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wrongStreak_;
}

// With the default policy, 3 wrong codes give 30 s, 5 give 120 s, and 8 would give 960 s but are
// held at 900 s.
std::chrono::steady_clock::duration PairingGate::CoolDownFor(int wrong) const {
  if (wrong < policy_.freeWrongCodes) return {};
  // Doubles per wrong code past the free ones; the shift is capped long before it could overflow.
  const int doublings = std::min(wrong - policy_.freeWrongCodes, 30);
  auto coolDown =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(policy_.firstCoolDown);
  const auto ceiling =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(policy_.maxCoolDown);
  for (int i = 0; i < doublings && coolDown < ceiling; ++i) coolDown *= 2;
  return std::min(coolDown, ceiling);
}

void PairingGate::FinishTicket(Outcome outcome) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  switch (outcome) {
    case Outcome::Paired:
      wrongStreak_ = 0;
      coolDownUntil_ = {};
      break;
    case Outcome::WrongCode:
      ++wrongStreak_;
      lastWrong_ = now;
      if (const auto coolDown = CoolDownFor(wrongStreak_); coolDown.count() > 0)
        coolDownUntil_ = now + coolDown;
      break;
    // Frees the gate but neither lengthens nor clears the streak.
    case Outcome::Abandoned:
      break;
  }
}

const char* PairingVerdictName(PairingGate::Verdict verdict) {
  switch (verdict) {
    case PairingGate::Verdict::Admitted:
      return "admitted";
    case PairingGate::Verdict::Busy:
      return "another pairing in progress";
    case PairingGate::Verdict::CoolingDown:
      return "too many wrong codes";
  }
  return "?";
}

}  // namespace Glasswing
