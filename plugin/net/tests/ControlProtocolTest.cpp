/*
 * Compares the protocol's rule tables with the separate ones in TestWire, one for each direction.
 * Each sweep tries all 256 opcode values, so an extra rule fails just as a missing or different
 * one does. KindOf translates a rule's shape into the test's Kind, and ExpectRuleMatches adds the
 * size where the kind has one to compare.
 */
#include "net/ControlProtocol.h"

#include <gtest/gtest.h>

#include <string>

#include "ControlWire.h"

namespace Glasswing {
namespace {

using TestWire::Expect;
using TestWire::Kind;

Kind KindOf(const ControlMessageRule& rule) {
  switch (rule.shape) {
    case PayloadShape::Fixed:
      // The test tables keep messages without payload as a kind of their own; the rules express
      // them as Fixed with size 0.
      return rule.size == 0 ? Kind::None : Kind::Fixed;
    case PayloadShape::Counted:
      return Kind::Counted;
    case PayloadShape::Snapshot:
      return Kind::Snapshot;
    case PayloadShape::ClientHello:
      break;
  }
  return Kind::None;
}

void ExpectRuleMatches(const ControlMessageRule& rule, const Expect& want) {
  EXPECT_EQ(KindOf(rule), want.kind) << rule.name;
  if (want.kind == Kind::Fixed) {
    EXPECT_EQ(rule.size, want.size) << rule.name;
  }
  if (want.kind == Kind::Snapshot) {
    // The fixed head of a snapshot: five bytes, then the count of the bytes that follow.
    EXPECT_EQ(rule.size, 6) << rule.name;
  }
}

TEST(ControlProtocolTest, EveryPhoneOpcodeHasTheWireRuleAndNoOtherValueIsKnown) {
  const auto& session = TestWire::SessionMessages();
  // An int, because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    const ControlMessageRule* rule = FindFromPhoneRule(static_cast<uint8_t>(op));
    // The handshake opcodes are not in the session table, so they are checked here and by shape
    // after the loop.
    if (op == 0x30 || op == 0x32) {
      ASSERT_NE(rule, nullptr);
      EXPECT_EQ(rule->stage, ControlStage::Handshake);
      continue;
    }
    const auto want = session.find(op);
    if (want == session.end()) {
      EXPECT_EQ(rule, nullptr);
      continue;
    }
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->stage, ControlStage::Session);
    // One rule may cover a run of opcodes, as 0x20 to 0x29 do, so op need only lie within it.
    EXPECT_LE(rule->first, op);
    EXPECT_GE(rule->last, op);
    ExpectRuleMatches(*rule, want->second);
  }
  EXPECT_EQ(FindFromPhoneRule(0x30)->shape, PayloadShape::ClientHello);
  EXPECT_EQ(FindFromPhoneRule(0x32)->shape, PayloadShape::Fixed);
  EXPECT_EQ(FindFromPhoneRule(0x32)->size, 6);
}

TEST(ControlProtocolTest, EveryPlugInOpcodeHasTheWireRuleAndNoOtherValueIsKnown) {
  const auto& plugIn = TestWire::PlugInMessages();
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    const ControlMessageRule* rule = FindToPhoneRule(static_cast<uint8_t>(op));
    const auto want = plugIn.find(op);
    if (want == plugIn.end()) {
      EXPECT_EQ(rule, nullptr);
      continue;
    }
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->first, op);
    ExpectRuleMatches(*rule, want->second);
  }
}

TEST(ControlProtocolTest, OnlyTheHeartbeatAndTheThreeHandshakeAnswersPassBeforePairing) {
  int allowed = 0;
  for (int op = 0; op < 256; ++op) {
    // 0x32 is absent because the phone sends it; this set limits what the plug-in may send.
    const bool want = op == 0x09 || op == 0x31 || op == 0x33 || op == 0x34;
    EXPECT_EQ(IsPreAuthControlOpcode(static_cast<uint8_t>(op)), want) << "opcode " << op;
    allowed += IsPreAuthControlOpcode(static_cast<uint8_t>(op)) ? 1 : 0;
  }
  EXPECT_EQ(allowed, 4);
}

TEST(ControlProtocolTest, TransportCommandsCoverTheTenControlOpcodes) {
  for (int op = 0x20; op <= 0x29; ++op) {
    const ControlMessageRule* rule = FindFromPhoneRule(static_cast<uint8_t>(op));
    ASSERT_NE(rule, nullptr);
    EXPECT_STREQ(rule->name, "TransportCommand");
  }
  // The neighbours on both sides must be unknown, or the range would be too wide; 0x20 + 10 = 0x2A
  // is the first value past it.
  EXPECT_EQ(FindFromPhoneRule(0x1F), nullptr);
  EXPECT_EQ(FindFromPhoneRule(0x2A), nullptr);
  EXPECT_EQ(FromPhone::TransportCommand + FromPhone::kTransportCommandCount, 0x2A);
}

}  // namespace
}  // namespace Glasswing
