/*
 * Drives a pairing gate through admissions, wrong codes and cool-downs on a clock that the tests
 * move by hand. A case asks the gate to begin, finishes the ticket it got with an outcome, or just
 * drops it, and then looks at the next verdict and the streak. The policy is small enough to reach
 * the ceiling in a few steps.
 */
#include "net/PairingGate.h"

#include <gtest/gtest.h>

#include <vector>

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Verdict = PairingGate::Verdict;
using Outcome = PairingGate::Outcome;

class PairingGateTest : public ::testing::Test {
 protected:
  PairingGate::Policy Policy() const {
    PairingGate::Policy policy;
    policy.freeWrongCodes = 3;
    policy.firstCoolDown = 30s;
    policy.maxCoolDown = 100s;
    policy.forgetStreakAfter = 3600s;
    return policy;
  }

  // One code pairing that ends with outcome; the verdict it got.
  Verdict Attempt(Outcome outcome) {
    // The ticket lives in this local, so the slot is free again when the call returns, whatever
    // the verdict.
    PairingGate::Admission admission = gate_.TryBegin();
    if (admission.verdict == Verdict::Admitted) admission.ticket.Finish(outcome);
    return admission.verdict;
  }

  // Declared before gate_, whose clock reads it, so that it already has a value when the gate is
  // built.
  std::chrono::steady_clock::time_point now_{std::chrono::steady_clock::time_point{} + 1000000s};
  PairingGate gate_{Policy(), [this] { return now_; }};
};

TEST_F(PairingGateTest, AdmitsOneAtATimeAndADroppedTicketFreesTheSlot) {
  {
    PairingGate::Admission first = gate_.TryBegin();
    ASSERT_EQ(first.verdict, Verdict::Admitted);
    EXPECT_TRUE(first.ticket.Admitted());
    const PairingGate::Admission second = gate_.TryBegin();
    EXPECT_EQ(second.verdict, Verdict::Busy);
    EXPECT_FALSE(second.ticket.Admitted());
  }  // dropped without Finish: abandoned, not a wrong code
  EXPECT_EQ(gate_.WrongStreak(), 0);
  EXPECT_EQ(Attempt(Outcome::Paired), Verdict::Admitted);
}

TEST_F(PairingGateTest, CoolDownDoublesUpToTheCeilingAndSuccessClearsIt) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Attempt(Outcome::WrongCode), Verdict::Admitted);
  EXPECT_EQ(Attempt(Outcome::Abandoned), Verdict::Admitted) << "no code, no guess";
  EXPECT_EQ(Attempt(Outcome::WrongCode), Verdict::Admitted);  // the third wrong code
  // Expected cool-downs after wrong codes 3, 4, 5, 6: 30, 60, 100 (ceiling), 100.
  for (const auto coolDown : {30s, 60s, 100s, 100s}) {
    SCOPED_TRACE(coolDown.count());
    const PairingGate::Admission refused = gate_.TryBegin();
    EXPECT_EQ(refused.verdict, Verdict::CoolingDown);
    EXPECT_EQ(refused.coolDownLeft, coolDown);
    now_ += coolDown - 1s;
    // Being refused neither counts as a wrong code nor restarts the wait: one second later the
    // gate opens.
    EXPECT_EQ(gate_.TryBegin().verdict, Verdict::CoolingDown);
    now_ += 1s;
    EXPECT_EQ(Attempt(Outcome::WrongCode), Verdict::Admitted);
  }
  // Three before the loop and four in it; the abandoned attempt added none.
  EXPECT_EQ(gate_.WrongStreak(), 7);
  now_ += 100s;
  EXPECT_EQ(Attempt(Outcome::Paired), Verdict::Admitted);
  EXPECT_EQ(gate_.WrongStreak(), 0);
  EXPECT_EQ(Attempt(Outcome::WrongCode), Verdict::Admitted);
  EXPECT_EQ(gate_.TryBegin().verdict, Verdict::Admitted)
      << "one wrong code after a success is free again";
}

TEST_F(PairingGateTest, AQuietHourForgetsTheStreak) {
  for (int i = 0; i < 3; ++i) Attempt(Outcome::WrongCode);
  EXPECT_EQ(gate_.TryBegin().verdict, Verdict::CoolingDown);
  // Exactly forgetStreakAfter is already enough. Were the streak kept, the next wrong code would
  // make it 4 and start a cool-down.
  now_ += 3600s;
  EXPECT_EQ(Attempt(Outcome::WrongCode), Verdict::Admitted);
  EXPECT_EQ(gate_.WrongStreak(), 1);
  EXPECT_EQ(gate_.TryBegin().verdict, Verdict::Admitted);
}

}  // namespace
}  // namespace Glasswing
