/*
 * Checks how the control byte stream is cut into messages and how the cut messages are read.
 * Expected messages are joined into one run of wire bytes, fed to a framer and compared with what
 * comes out. The opcode table for the other direction is checked row by row, since a wrong length
 * there would misplace each later message. The payload readers are tested apart from the framer,
 * on messages built by hand, so malformed payloads can be given to them directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/ComputerMessages.h"
#include "phone/ControlFramer.h"
#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {
namespace {

using Bytes = std::vector<uint8_t>;

// One expected message. For a counted opcode the payload includes the count byte itself, because
// the framer keeps that byte in what it delivers.
struct WireCase {
  uint8_t opcode;
  Bytes payload;  // as it follows the opcode on the wire
};

// A counted payload: the count byte, then the characters. n is not checked against s, so the
// caller must keep them equal; Text(5, "x264 ") gives six bytes.
Bytes Text(uint8_t n, const std::string& s) {
  Bytes b{n};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// One message of every opcode the computer sends, with payload sizes from the opcode table.
std::vector<WireCase> EveryComputerMessage() {
  // Text(0, "") covers a count of zero: that message is complete as soon as its count byte
  // arrives. In the 0x44 and 0x45 rows the leading 9 counts the nine bytes after it.
  return {
      {0x09, {}},
      {0x31, {}},
      {0x33, Text(32, std::string(32, 'a'))},
      {0x34, {}},
      {0x06, {0x80, 0x07, 0x38, 0x04, 0x1e, 0x00, 0x20, 0x30, 0x05, 0x00}},
      {0x0F, {0x05}},
      {0x16, {0x80, 0x07, 0x38, 0x04, 0x00, 0x00, 0xf0, 0x41}},
      {0x1A, {0x01}},
      {0x35, {0x01}},
      {0x36, {0x00, 0x01}},
      {0x37, Text(5, "x264 ")},
      {0x38, {0x00}},
      {0x39, {0x00}},
      {0x3A, Text(6, "Second")},
      {0x40, Text(0, "")},
      {0x42, Text(25, std::string(25, '\x02'))},
      {0x44, {9, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      {0x45, {9, 1, 2, 3, 4, 1, 2, 3, 4, 3}},
      {0x47, {1, 2}},
  };
}

// Nothing separates the messages, so one wrong length in the framer shifts the start of everything
// behind it.
Bytes Concatenate(const std::vector<WireCase>& cases) {
  Bytes wire;
  for (const auto& c : cases) {
    wire.push_back(c.opcode);
    wire.insert(wire.end(), c.payload.begin(), c.payload.end());
  }
  return wire;
}

// The size check comes first because the loop indexes got by want's positions. A failed ASSERT
// leaves this helper, not the test that called it.
void ExpectSame(const std::vector<WireCase>& want, const std::vector<ControlMessage>& got) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].opcode, want[i].opcode) << "message " << i;
    EXPECT_EQ(got[i].payload, want[i].payload) << "opcode 0x" << std::hex << int(want[i].opcode);
  }
}

TEST(ControlFramer, FramesEveryComputerMessageWholeOrByteByByte) {
  const auto cases = EveryComputerMessage();
  const Bytes wire = Concatenate(cases);

  ControlFramer whole;
  std::vector<ControlMessage> got;
  EXPECT_TRUE(whole.Feed(wire.data(), wire.size(), got));
  ExpectSame(cases, got);
  EXPECT_FALSE(whole.InsideMessage());

  // One byte per call makes the framer stop at each possible place: after an opcode, after a count
  // and inside a payload. Feed appends, so one gathers the messages of all the calls.
  ControlFramer split;
  std::vector<ControlMessage> one;
  for (uint8_t b : wire) EXPECT_TRUE(split.Feed(&b, 1, one));
  ExpectSame(cases, one);
}

TEST(ControlFramer, PartialMessageWaitsForItsLastByte) {
  ControlFramer f;
  std::vector<ControlMessage> got;
  const Bytes head{0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // kStreamInfo needs 10 payload bytes
  f.Feed(head.data(), head.size(), got);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(f.InsideMessage());
  // The 10 completes the first message; the 0x09 behind it is a whole message without payload, so
  // one call has to deliver two.
  const Bytes tail{10, 0x09};
  f.Feed(tail.data(), tail.size(), got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload.size(), 10u);
  EXPECT_EQ(got[1].opcode, 0x09);

  ControlFramer counted;
  got.clear();
  // 0x37 is counted, so after the opcode alone the length is still unknown, yet the framer must
  // already report that it is inside a message.
  const Bytes lengthOnly{0x37};
  counted.Feed(lengthOnly.data(), 1, got);
  EXPECT_TRUE(counted.InsideMessage());
}

TEST(ControlFramer, UnknownOpcodeStopsForGood) {
  // Phone-to-computer opcodes and unused values are unknown in this direction.
  for (uint8_t bad : {0x00, 0x01, 0x30, 0x32, 0x3B, 0x46, 0xFF}) {
    ControlFramer f;
    std::vector<ControlMessage> got;
    // Two good messages come before the bad byte and must still be delivered although Feed returns
    // false. The 0x09 bytes after it must not be: with an unknown opcode the length is unknown, so
    // no later boundary can be found.
    const Bytes wire{0x09, 0x35, 0x01, bad, 0x09, 0x09};
    EXPECT_FALSE(f.Feed(wire.data(), wire.size(), got)) << int(bad);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(f.Failed());
    EXPECT_EQ(f.FailedOpcode(), bad);
    // A valid message in a new call is refused as well and adds nothing to got.
    const Bytes more{0x09};
    EXPECT_FALSE(f.Feed(more.data(), 1, got));
    EXPECT_EQ(got.size(), 2u);
  }
}

TEST(ControlOpcodes, PhoneTableMatchesTheOpcodeList) {
  // For Counted and Snapshot rows fixed is 0, and the loop compares it too, so those shapes must
  // leave fixedLength at zero.
  struct Row {
    uint8_t opcode;
    PayloadShape::Kind kind;
    uint8_t fixed;
  };
  const Row rows[] = {
      {0x32, PayloadShape::Kind::Fixed, 6},    {0x01, PayloadShape::Kind::Fixed, 0},
      {0x02, PayloadShape::Kind::Fixed, 4},    {0x03, PayloadShape::Kind::Fixed, 24},
      {0x04, PayloadShape::Kind::Fixed, 1},    {0x05, PayloadShape::Kind::Fixed, 1},
      {0x07, PayloadShape::Kind::Fixed, 2},    {0x08, PayloadShape::Kind::Fixed, 2},
      {0x0A, PayloadShape::Kind::Fixed, 4},    {0x0B, PayloadShape::Kind::Fixed, 4},
      {0x0C, PayloadShape::Kind::Fixed, 1},    {0x0E, PayloadShape::Kind::Fixed, 32},
      {0x10, PayloadShape::Kind::Fixed, 1},    {0x11, PayloadShape::Kind::Fixed, 1},
      {0x12, PayloadShape::Kind::Fixed, 2},    {0x13, PayloadShape::Kind::Counted, 0},
      {0x14, PayloadShape::Kind::Fixed, 10},   {0x15, PayloadShape::Kind::Fixed, 1},
      {0x18, PayloadShape::Kind::Snapshot, 0}, {0x19, PayloadShape::Kind::Fixed, 1},
      {0x20, PayloadShape::Kind::Fixed, 0},    {0x29, PayloadShape::Kind::Fixed, 0},
      {0x40, PayloadShape::Kind::Counted, 0},  {0x42, PayloadShape::Kind::Counted, 0},
      {0x46, PayloadShape::Kind::Fixed, 0},
  };
  for (const auto& r : rows) {
    const auto shape = PhoneMessageShape(r.opcode);
    ASSERT_TRUE(shape) << std::hex << int(r.opcode);
    EXPECT_EQ(shape->kind, r.kind) << std::hex << int(r.opcode);
    EXPECT_EQ(shape->fixedLength, r.fixed) << std::hex << int(r.opcode);
  }
  // Opcodes such as 0x06, 0x09 and 0x33 belong to the computer's direction, so the phone's table
  // must not know them. 0x40 and 0x42 exist in both.
  for (uint8_t unknown : {0x00, 0x06, 0x09, 0x0D, 0x2A, 0x30, 0x31, 0x33, 0x41, 0x47}) {
    EXPECT_FALSE(PhoneMessageShape(unknown)) << std::hex << int(unknown);
  }
}

ControlMessage Msg(uint8_t opcode, Bytes payload) {
  ControlMessage m;
  m.opcode = opcode;
  m.payload = std::move(payload);
  return m;
}

TEST(ComputerMessages, ReadsThePayloadLayouts) {
  // Numbers are little-endian: 0x80 0x07 is 0x0780 = 1920, and 0x20 0x30 0x05 0x00 is 0x00053020 =
  // 340000.
  const auto info =
      ReadStreamInfo(Msg(0x06, {0x80, 0x07, 0x38, 0x04, 0x3c, 0x00, 0x20, 0x30, 0x05, 0x00}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1920);
  EXPECT_EQ(info->height, 1080);
  EXPECT_EQ(info->fps, 60);
  EXPECT_EQ(info->frameCapBytes, 340000u);

  // The last four bytes are the IEEE float 0x41F00000, exactly 30, so comparing for equality is
  // sound.
  const auto source =
      ReadSourceChanged(Msg(0x16, {0x00, 0x05, 0xd0, 0x02, 0x00, 0x00, 0xf0, 0x41}));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->width, 1280);
  EXPECT_EQ(source->height, 720);
  EXPECT_EQ(source->fps, 30.0f);

  // The one-engine list: 28, 1, 12, "videotoolbox", 12, "VideoToolbox", 0.
  Bytes list{28, 1, 12};
  const std::string id = "videotoolbox", name = "VideoToolbox";
  list.insert(list.end(), id.begin(), id.end());
  list.push_back(12);
  list.insert(list.end(), name.begin(), name.end());
  // An empty detail still takes its length byte. The leading 28 covers the engine count (1), two
  // strings with their lengths (13 each) and this byte.
  list.push_back(0);
  ASSERT_EQ(list.size(), 29u);
  const auto engines = ReadEncoderEngineList(Msg(0x38, list));
  ASSERT_TRUE(engines);
  ASSERT_EQ(engines->size(), 1u);
  EXPECT_EQ((*engines)[0].id, "videotoolbox");
  EXPECT_EQ((*engines)[0].displayName, "VideoToolbox");
  EXPECT_EQ((*engines)[0].detail, "");

  const auto tc = ReadTimecode(Msg(0x45, {9, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 0x03}));
  ASSERT_TRUE(tc);
  EXPECT_EQ(tc->pts, 0x12345678u);
  EXPECT_EQ(tc->hours, 1);
  EXPECT_EQ(tc->frames, 4);
  EXPECT_TRUE(tc->dropFrame);
  EXPECT_TRUE(tc->readoutHidden);

  Bytes pong{25, 2, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) pong.push_back(i == 0 ? 0x10 : 0);
  for (int i = 0; i < 8; ++i) pong.push_back(i == 0 ? 0x20 : 0);
  const auto p = ReadLatencyPong(Msg(0x42, pong));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->cookie[7], 8);
  EXPECT_EQ(p->receivedUs, 0x10u);
  EXPECT_EQ(p->sentUs, 0x20u);
  // The bytes stay as they were and just the count drops to 24, one short of the leading 2, the
  // cookie and the two 8-byte times.
  pong[0] = 24;
  EXPECT_FALSE(ReadLatencyPong(Msg(0x42, pong)));
}

TEST(ComputerMessages, HealthPayloadAcceptanceRule) {
  struct Case {
    Bytes payload;
    bool accepted;
  };
  // A payload passes when its count is at least 9 and that many bytes really follow. The fourth
  // row has the bytes but counts 8, so it is refused.
  const Case cases[] = {
      {{9, 1, 2, 3, 4, 5, 6, 7, 8}, false},  // 9 bytes announcing 9 more
      {{9, 8, 0x40, 0x42, 0x0f, 0, 0x80, 0x84, 0x1e, 0}, true},
      {{11, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},  // longer, and says so
      {{8, 8, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadNetworkHealth(Msg(0x44, c.payload)).has_value(), c.accepted) << c.payload.size();
  }
  // Row 1 is picked by index, so keep it in place. 0x40 0x42 0x0f 0 is 0x000F4240 = 1000000.
  const auto h = ReadNetworkHealth(Msg(0x44, cases[1].payload));
  EXPECT_EQ(h->flags, 0x08);
  EXPECT_EQ(h->autoBitrate, 1000000u);
  EXPECT_EQ(h->fullBitrate, 2000000u);
}

TEST(ComputerMessages, DescriptionNeverShowsATokenOrAnswer) {
  const std::string token(64, 'f');
  Bytes payload{64};
  payload.insert(payload.end(), token.begin(), token.end());
  const std::string text = DescribeMessage(Msg(0x33, payload));
  // Searching for four f's instead of the whole token also catches a description that shows just a
  // part of it.
  EXPECT_EQ(text.find("ffff"), std::string::npos) << text;
  EXPECT_NE(text.find("64 bytes"), std::string::npos) << text;
}

}  // namespace
}  // namespace Glasswing::Phone
