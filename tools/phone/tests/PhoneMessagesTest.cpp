/*
 * Compares the messages that the phone builds, byte by byte, with what is expected on the wire,
 * and reads one kind of reply back. Builders that can be given unusable input return an empty
 * optional, so the tests check refusals as well as bytes. Numbers wider than a byte go out lowest
 * byte first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/ComputerMessages.h"
#include "phone/PhoneMessages.h"

namespace Glasswing::Phone {
namespace {

// Joins leading bytes and text, without adding a count: the caller puts that in the head where the
// message has one.
Bytes Cat(std::initializer_list<uint8_t> head, const std::string& text = "") {
  Bytes b(head);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

TEST(PhoneMessages, ClientHelloIsThreeCountedFields) {
  const auto hello = BuildClientHello("ID-1", "Pat's phone", "");
  ASSERT_TRUE(hello);
  Bytes want{0x30, 4, 'I', 'D', '-', '1', 11};
  const std::string name = "Pat's phone";
  want.insert(want.end(), name.begin(), name.end());
  want.push_back(0);
  EXPECT_EQ(*hello, want);

  const std::string proof(57, '\x01');
  const auto withProof = BuildClientHello("a", "", proof);
  ASSERT_TRUE(withProof);
  // Opcode, a count and one letter, a zero count for the empty name, then a count and 57 bytes of
  // proof: 62 in all. The proof's count is therefore at index 4.
  ASSERT_EQ(withProof->size(), 1u + 2 + 1 + 1 + 57);
  EXPECT_EQ((*withProof)[4], 57);

  // Over-long fields stay buildable (tests of the computer send them on purpose) up to 255.
  EXPECT_TRUE(BuildClientHello(std::string(65, 'i'), std::string(129, 'n'), ""));
  // A count is a single byte, so 256 cannot be expressed.
  EXPECT_FALSE(BuildClientHello(std::string(256, 'i'), "", ""));
}

TEST(PhoneMessages, PairingCodeIsSixDigits) {
  EXPECT_EQ(BuildPairingCode("012345"), Cat({0x32}, "012345"));
  for (const char* bad : {"", "12345", "1234567", "12345a", "12 345"}) {
    EXPECT_FALSE(BuildPairingCode(bad)) << bad;
  }
}

TEST(PhoneMessages, SettingsAndCommandsHaveTheirWireBytes) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  // 1080 is 0x0438 and goes out as 0x38, 0x04; 2997 is 0x0BB5 and goes out as 0xb5, 0x0b. In both
  // 0x42 messages the second byte counts what follows it: 1 + 8 = 9 for the ping, 1 + 5 * 2 = 11
  // for the measurement.
  const Case cases[] = {
      {"idr", BuildRequestIdr(), {0x01}},
      {"update", BuildUpdateRequest(), {0x46}},
      {"play/pause", BuildTransport(Transport::PlayPause), {0x20}},
      {"shuttle right", BuildTransport(Transport::ShuttleRight), {0x29}},
      {"gop long", BuildSetGopMode(3), {0x04, 3}},
      {"codec h264", BuildSetCodec(1), {0x05, 1}},
      {"max resolution 1080", BuildSetMaxResolution(1080), {0x07, 0x38, 0x04}},
      {"mode quality 80", BuildSetEncoderMode(1, 80), {0x08, 1, 80}},
      {"engine", *BuildSetEncoderEngine("videotoolbox"), Cat({0x13, 12}, "videotoolbox")},
      {"snapshot", *BuildAppSettingsSnapshot({1080, 1, 1, 3, "videotoolbox"}),
       Cat({0x18, 0x38, 0x04, 1, 1, 3, 12}, "videotoolbox")},
      {"snapshot without engine",
       *BuildAppSettingsSnapshot({0, 0, 0, 0, ""}),
       {0x18, 0, 0, 0, 0, 0, 0}},
      {"ping", BuildLatencyPing({1, 2, 3, 4, 5, 6, 7, 8}), {0x42, 9, 1, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"measurement",
       BuildLatencyMeasurement(1080, 2997, 95, 12, 3),
       {0x42, 11, 3, 0x38, 0x04, 0xb5, 0x0b, 95, 0, 12, 0, 3, 0}},
      {"marker", *BuildTestMarker("SELFTEST P3"), Cat({0x40, 11}, "SELFTEST P3")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // An empty engine name is refused here, although the snapshot above accepts one and writes a
  // count of zero.
  EXPECT_FALSE(BuildSetEncoderEngine(""));
  EXPECT_FALSE(BuildTestMarker(std::string(256, 'x')));
}

TEST(PhoneMessages, ReceiverReportPutsEachFieldAtItsOffset) {
  ReceiverReport r;
  // Every byte set here has a different value, so swapped fields or a wrong byte order show up in
  // the comparison.
  r.windowMs = 0x0102;
  r.bytes = 0x03040506;
  r.receivedPackets = 0x0708090a;
  r.lostPackets = 0x0b0c0d0e;
  r.lateFrames = 0x0f10;
  r.queueDelayUs = 0x11121314;
  const Bytes m = BuildReceiverReportV2(r);
  ASSERT_EQ(m.size(), 33u);
  EXPECT_EQ(m[0], 0x0E);
  // Offsets count from after the opcode: window at 4, bytes at 8, received at 12, lost at 16, late
  // frames at 22, queue delay at 24. The fields left unset are expected as zeros.
  const Bytes want{0,    0,    0,    0,    0x02, 0x01, 0,    0,    0x06, 0x05, 0x04,
                   0x03, 0x0a, 0x09, 0x08, 0x07, 0x0e, 0x0d, 0x0c, 0x0b, 0,    0,
                   0x10, 0x0f, 0x14, 0x13, 0x12, 0x11, 0,    0,    0,    0};
  EXPECT_EQ(Bytes(m.begin() + 1, m.end()), want);
}

TEST(PhoneMessages, GenericBuilderChecksTheLengthRule) {
  // The payload must fit the opcode: exactly 2 bytes for 0x07 and 32 for 0x0E, while a counted
  // message must carry as many bytes as its count says.
  EXPECT_EQ(BuildMessage(0x07, {0x00, 0x05}), (Bytes{0x07, 0x00, 0x05}));
  EXPECT_FALSE(BuildMessage(0x07, {0x00}));
  EXPECT_FALSE(BuildMessage(0x0E, Bytes(31, 0)));
  EXPECT_TRUE(BuildMessage(0x0E, Bytes(32, 0)));
  EXPECT_TRUE(BuildMessage(0x13, {0}));        // counted, n = 0
  EXPECT_FALSE(BuildMessage(0x13, {2, 'a'}));  // says 2, carries 1
  // The count is the sixth payload byte, after five fixed ones. The next line stops before it and
  // is refused.
  EXPECT_TRUE(BuildMessage(0x18, {0, 0, 0, 0, 0, 1, 'x'}));
  EXPECT_FALSE(BuildMessage(0x18, {0, 0, 0, 0, 0}));
  EXPECT_FALSE(BuildMessage(0x06, Bytes(10, 0)));  // the computer's opcode
  EXPECT_EQ(BuildMessage(0x25, {}), (Bytes{0x25}));
}

TEST(PhoneMessages, ScreenSyncProbeAndItsReply) {
  const std::string probe = "screen-sync n=3 p1=18446744073709551615";
  // The second number is the largest a uint64_t can hold, so it must be printed unsigned and in
  // full.
  EXPECT_EQ(BuildScreenSyncProbe(3, 18446744073709551615ull),
            Cat({0x40, static_cast<uint8_t>(probe.size())}, probe));

  struct Case {
    std::string text;
    bool read;
  };
  // A reply needs all four numbers and nothing after them. Other text under the same opcode is not
  // an error, it just gives no reply.
  const Case cases[] = {
      {"screen-sync n=3 p1=5 h2=100 h3=101", true},
      {"screen-sync n=3 p1=5 h2=100", false},
      {"screen-sync n=3 p1=5 h2=100 h3=101 more", false},
      {"FIXTEST P1.1", false},
  };
  for (const Case& c : cases) {
    ControlMessage m;
    m.opcode = 0x40;
    m.payload = Cat({static_cast<uint8_t>(c.text.size())}, c.text);
    const auto reply = ReadScreenSyncReply(m);
    // Stops the test on a mismatch, so the fields below are read only from a reply that is there.
    ASSERT_EQ(reply.has_value(), c.read) << c.text;
    if (!reply) continue;
    EXPECT_EQ(reply->n, 3u);
    EXPECT_EQ(reply->p1, 5u);
    EXPECT_EQ(reply->h2, 100u);
    EXPECT_EQ(reply->h3, 101u);
  }
}

}  // namespace
}  // namespace Glasswing::Phone
