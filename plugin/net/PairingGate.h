// Limits code pairing, so that the six-digit code cannot be found by guessing. Each code pairing
// draws a fresh code and the phone gets one attempt per connection, so without a limit a host on
// the network could simply reconnect and guess until it hit. The gate admits one code pairing at a
// time (parallel connections cannot multiply the guesses) and, after several wrong codes in a row,
// refuses code pairing for a cool-down that doubles with every further wrong code, up to a ceiling.
// A successful pairing clears the streak; so does a quiet period without wrong codes.
//
// Only code pairing passes the gate: a trusted phone's hello proof is checked before it and is
// never held up by it.
//
// Threads: any reader thread may call TryBegin at once; a ticket may be finished or dropped on any
// thread. One mutex guards the state and is taken alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Glasswing {

class PairingGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Policy {
    // Wrong codes in a row before the first cool-down. Three leaves room for a person's typos.
    int freeWrongCodes = 3;
    // The first cool-down; each further wrong code doubles it.
    std::chrono::seconds firstCoolDown{30};
    // At 15 minutes a guesser gets about a hundred tries a day: finding one code of a million
    // takes decades, while a person who mistyped waits a quarter of an hour at worst.
    std::chrono::seconds maxCoolDown{900};
    // With no wrong code for this long the streak is forgotten.
    std::chrono::seconds forgetStreakAfter{3600};
  };

  enum class Verdict : uint8_t {
    Admitted,
    Busy,         // another code pairing is running
    CoolingDown,  // too many wrong codes lately
  };

  enum class Outcome : uint8_t {
    Paired,     // the right code came
    WrongCode,  // a code came and it was wrong
    Abandoned,  // no code came (the phone left, the user cancelled, time ran out, the server
                // stopped)
  };

  // One admitted code pairing. Finish reports how it ended; a ticket dropped without Finish counts
  // as Abandoned. Movable, not copyable.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    bool Admitted() const { return gate_ != nullptr; }
    void Finish(Outcome outcome);

   private:
    friend class PairingGate;
    explicit Ticket(PairingGate* gate) : gate_(gate) {}
    PairingGate* gate_ = nullptr;
  };

  struct Admission {
    Verdict verdict = Verdict::Busy;
    std::chrono::seconds coolDownLeft{0};  // CoolingDown: rounded up
    Ticket ticket;                         // admitted only with Verdict::Admitted
  };

  PairingGate();
  PairingGate(Policy policy, Clock clock);
  PairingGate(const PairingGate&) = delete;
  PairingGate& operator=(const PairingGate&) = delete;

  // Admits one code pairing, or says why not. The gate must outlive the ticket.
  Admission TryBegin();

  // Wrong codes in the current streak (for tests and logs).
  int WrongStreak() const;

 private:
  void FinishTicket(Outcome outcome);
  // The cool-down that a streak of `wrong` codes earns; zero below the free attempts.
  std::chrono::steady_clock::duration CoolDownFor(int wrong) const;

  const Policy policy_;
  const Clock clock_;
  mutable std::mutex mutex_;
  bool busy_ = false;
  int wrongStreak_ = 0;
  std::chrono::steady_clock::time_point lastWrong_{};
  std::chrono::steady_clock::time_point coolDownUntil_{};
};

const char* PairingVerdictName(PairingGate::Verdict verdict);

}  // namespace Glasswing
