/*
 * Feeds hand-built byte buffers to the readers of the phone's settings payloads and checks the
 * decoded values, as well as the answer when bytes are missing. Concat and Text put a count byte
 * directly before the text it counts, so a case can make the two disagree. Fields wider than a
 * byte are little-endian. The tests share no state; the last one follows a marker from its bytes
 * to its text, then to a self-test id and on to the part that runs it.
 */
#include "transmit/PhoneSettingsPayloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Glasswing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PhoneSettingsPayloadsTest, ReceiverReportReadsItsSixFieldsAtTheirOffsets) {
  // Every byte distinct, so a field read from the wrong offset shows.
  Bytes report(32);
  // Byte i holds 0xA0 + i, so an expected value shows its own offset: 0xA5A4 is bytes 4 and 5, low
  // byte first, and 0xBBBAB9B8 is bytes 24 to 27.
  for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(0xA0 + i);
  const auto read = ReadReceiverReportV2(report.data(), report.size());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->windowMs, 0xA5A4u);
  EXPECT_EQ(read->bytes, 0xABAAA9A8u);
  EXPECT_EQ(read->receivedPackets, 0xAFAEADACu);
  EXPECT_EQ(read->lostPackets, 0xB3B2B1B0u);
  EXPECT_EQ(read->lateFrames, 0xB7B6u);
  EXPECT_EQ(read->queueDelayUs, 0xBBBAB9B8u);

  // The last field checked ends at byte 27, yet all 32 bytes are required.
  EXPECT_FALSE(ReadReceiverReportV2(report.data(), 31).has_value());
  EXPECT_FALSE(ReadReceiverReportV2(nullptr, 32).has_value());
}

TEST(PhoneSettingsPayloadsTest, FixedSettingsNeedTheirBytes) {
  // 0x38 + 0x04 * 256 = 56 + 1024 = 1080.
  const Bytes cap = {0x38, 0x04};
  EXPECT_EQ(ReadMaxResolution(cap.data(), 2), 1080);
  EXPECT_FALSE(ReadMaxResolution(cap.data(), 1).has_value());

  const Bytes mode = {3, 150};
  const auto read = ReadEncoderMode(mode.data(), 2);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->mode, 3);
  EXPECT_EQ(read->qualityPercent, 100);  // capped
  EXPECT_FALSE(ReadEncoderMode(mode.data(), 1).has_value());
}

TEST(PhoneSettingsPayloadsTest, EngineRequestShapes) {
  using K = EngineRequest::Kind;
  struct Case {
    const char* what;
    Bytes payload;
    K kind;
    std::string id;
  };
  // The first byte counts the id's characters, except in a one-byte payload, which is a legacy
  // engine number. Bytes after the counted ones are ignored, so a count of 2 before "x264" gives
  // "x2".
  const Case cases[] = {
      {"empty", {}, K::Empty, ""},
      {"one legacy byte", {2}, K::Legacy, ""},
      {"named", Concat({{12}, Text("videotoolbox")}), K::Named, "videotoolbox"},
      {"named with bytes after it", Concat({{2}, Text("x264"), {9}}), K::Named, "x2"},
      {"count longer than the bytes", Concat({{5}, Text("abc")}), K::Malformed, ""},
      {"count zero", {0, 'a'}, K::Malformed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EngineRequest request = ReadEngineRequest(c.payload.data(), c.payload.size());
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.id, c.id);
  }
  const Bytes legacy = {7};
  EXPECT_EQ(ReadEngineRequest(legacy.data(), 1).legacyEngine, 7);
  // idLength keeps the count as claimed, 9, although only two characters follow it.
  const Bytes malformed = {9, 'a', 'b'};
  EXPECT_EQ(ReadEngineRequest(malformed.data(), 3).idLength, 9);
}

TEST(PhoneSettingsPayloadsTest, SettingsSnapshotFields) {
  // Two bytes of resolution, then codec, GOP mode, rate mode and engine length, then the engine's
  // text: 18 bytes here.
  const Bytes full = Concat({{0x38, 0x04, 1, 1, 3, 12}, Text("videotoolbox")});
  const auto snapshot = ReadSettingsSnapshot(full.data(), full.size());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->resolutionLimit, 1080);
  EXPECT_EQ(snapshot->codec, 1);
  EXPECT_EQ(snapshot->gopMode, 1);
  EXPECT_EQ(snapshot->rateMode, 3);
  EXPECT_EQ(snapshot->engineLength, 12);
  EXPECT_EQ(snapshot->engine, "videotoolbox");

  // The engine is read only when all of it is there.
  const auto cut = ReadSettingsSnapshot(full.data(), full.size() - 1);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->engine, "");
  EXPECT_EQ(cut->rateMode, 3);

  // Six bytes with an engine length of 0 are the shortest snapshot that is accepted.
  const Bytes headOnly = {0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(ReadSettingsSnapshot(headOnly.data(), 6).has_value());
  EXPECT_FALSE(ReadSettingsSnapshot(headOnly.data(), 5).has_value());
}

TEST(PhoneSettingsPayloadsTest, TestMarkerTextAndSelfTestIds) {
  const Bytes marker = Concat({{5}, Text("hello")});
  EXPECT_EQ(ReadTestMarker(marker.data(), marker.size()), "hello");
  EXPECT_EQ(ReadTestMarker(marker.data(), 3), "he");  // the count says more than arrived
  const Bytes shortCount = Concat({{2}, Text("hello")});
  EXPECT_EQ(ReadTestMarker(shortCount.data(), shortCount.size()), "he");
  EXPECT_FALSE(ReadTestMarker(marker.data(), 0).has_value());

  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // Exactly one space separates the word from the id, so a second space becomes part of the id.
  // Trailing spaces, tabs and line ends are cut, and an empty id differs from no id.
  const Case cases[] = {
      {"SELFTEST P3\r\n", "P3"},       {"SELFTEST  P3", " P3"},
      {"SELFTEST P1.1 \t", "P1.1"},    {"SELFTEST ", ""},
      {"SELFTEST", std::nullopt},      {"selftest P3", std::nullopt},
      {"gpu-ack pts=5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelfTestIdFrom(c.text), c.id) << c.text;
  }

  // "P1." counts as a prefix, so a bare "P1" goes to the transport. In the P6 group, P6.2 goes to
  // the encoder pipeline but P6.1 does not.
  EXPECT_EQ(SelfTestTargetFor("P1.1"), SelfTestTarget::EncoderPipeline);
  EXPECT_EQ(SelfTestTargetFor("P1."), SelfTestTarget::EncoderPipeline);
  EXPECT_EQ(SelfTestTargetFor("P6.2"), SelfTestTarget::EncoderPipeline);
  EXPECT_EQ(SelfTestTargetFor("P3"), SelfTestTarget::InstanceDedup);
  EXPECT_EQ(SelfTestTargetFor(" P3"), SelfTestTarget::NetworkTransport);
  EXPECT_EQ(SelfTestTargetFor("P6.1"), SelfTestTarget::NetworkTransport);
  EXPECT_EQ(SelfTestTargetFor("P1"), SelfTestTarget::NetworkTransport);
}

}  // namespace
}  // namespace Glasswing
