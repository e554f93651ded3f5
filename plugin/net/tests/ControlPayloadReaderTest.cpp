#include "net/ControlPayloadReader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ControlWire.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using TestWire::Kind;

// A byte source over a fixed buffer, as the phone's bytes would arrive.
struct MemorySource {
  const std::vector<uint8_t>& bytes;
  size_t pos = 0;

  static bool Read(void* context, uint8_t* out, size_t n) {
    auto* self = static_cast<MemorySource*>(context);
    if (self->bytes.size() - self->pos < n) {
      self->pos = self->bytes.size();
      return false;
    }
    if (n > 0) std::memcpy(out, self->bytes.data() + self->pos, n);
    self->pos += n;
    return true;
  }
};

// A well-formed payload for an expected rule: counted and snapshot bodies of `n` bytes.
std::vector<uint8_t> PayloadFor(const TestWire::Expect& want, uint8_t seed, uint8_t n) {
  std::vector<uint8_t> payload;
  switch (want.kind) {
    case Kind::None:
      break;
    case Kind::Fixed:
      for (size_t i = 0; i < want.size; ++i) payload.push_back(static_cast<uint8_t>(seed + i));
      break;
    case Kind::Counted:
      payload.push_back(n);
      for (uint8_t i = 0; i < n; ++i) payload.push_back(static_cast<uint8_t>(seed + i));
      break;
    case Kind::Snapshot:
      for (uint8_t i = 0; i < 5; ++i) payload.push_back(static_cast<uint8_t>(seed + i));
      payload.push_back(n);
      for (uint8_t i = 0; i < n; ++i) payload.push_back(static_cast<uint8_t>(seed + 0x80 + i));
      break;
  }
  return payload;
}

bool LoggedExactly(const OsLog::CaptureSink& sink, const std::string& line) {
  size_t count = 0;
  for (const auto& record : sink.Records()) {
    if (record.category == "network" && record.message == line) ++count;
  }
  return count == 1;
}

std::string UnknownLine(int op) {
  char text[64];
  std::snprintf(text, sizeof text, "control: unknown opcode 0x%02x — dropping client", op);
  return text;
}

// All 256 opcode values as the control reader meets them after promotion, on one connection: known
// ones are read whole and handed on in the hub's shape; the rest end the connection, read nothing
// more and say so.
TEST(ControlPayloadReaderTest, EveryOpcodeValueIsReadByItsRuleOrDroppedAsUnknown) {
  TestWire::LoopbackConnection link;
  ASSERT_TRUE(link.Ok());
  const auto& session = TestWire::SessionMessages();
  ControlPayloadBuffer buffer;
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    OsLog::CaptureSink sink;
    const auto want = session.find(op);
    std::vector<uint8_t> payload;
    if (want != session.end()) {
      payload = PayloadFor(want->second, static_cast<uint8_t>(op), 3);
      ASSERT_TRUE(GWSocket::SendAll(link.phone, payload.data(), payload.size()));
    }
    const ControlReadResult result =
        ReadSessionPayload(link.plugIn, static_cast<uint8_t>(op), buffer);
    if (want == session.end()) {
      EXPECT_EQ(result.status, ControlReadStatus::Unknown);
      EXPECT_TRUE(LoggedExactly(sink, UnknownLine(op)));
      continue;
    }
    ASSERT_EQ(result.status, ControlReadStatus::Ok);
    EXPECT_EQ(result.len, payload.size());
    if (payload.empty()) {
      EXPECT_EQ(result.data, nullptr);
    } else {
      ASSERT_NE(result.data, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(result.data, result.data + result.len), payload);
    }
    EXPECT_TRUE(sink.Records().empty());
  }
  // Nothing of any message was left behind or over-read.
  EXPECT_FALSE(GWSocket::WaitReadable(link.plugIn, 0));
}

TEST(ControlPayloadReaderTest, HandshakeOpcodesAreUnknownAfterPromotion) {
  ControlPayloadBuffer buffer;
  for (int op : {0x00, 0x06, 0x09, 0x30, 0x32}) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
    MemorySource source{bytes};
    EXPECT_EQ(FindSessionRule(static_cast<uint8_t>(op)), nullptr) << op;
    const ControlReadResult result = ReadControlPayload(FindSessionRule(static_cast<uint8_t>(op)),
                                                        MemorySource::Read, &source, buffer);
    EXPECT_EQ(result.status, ControlReadStatus::Unknown) << op;
    EXPECT_EQ(source.pos, 0u) << "an unknown opcode reads nothing";
  }
}

// A stream as the phone sends it, built by hand from the framing rules; zero-length counted and
// snapshot payloads come through with len 1 and 6.
TEST(ControlPayloadReaderTest, MixedStreamIsFramedMessageByMessage) {
  std::vector<uint8_t> stream = {
      0x01,                                                  // RequestIdr
      0x13, 0x00,                                            // SetEncoderEngine, n = 0
      0x18, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x00,              // snapshot, n = 0
      0x40, 0x03, 'a',  'b',  'c',                           // TestMarker "abc"
      0x20,                                                  // play/pause
      0x42, 0x00,                                            // Latency, n = 0
      0x18, 0x01, 0x02, 0x03, 0x04, 0x05, 0x02, 0xF1, 0xF2,  // snapshot, n = 2
      0x03,                                                  // ReceiverReport, 24 bytes follow
  };
  for (uint8_t i = 0; i < 24; ++i) stream.push_back(static_cast<uint8_t>(0xC0 + i));
  stream.insert(stream.end(),
                {0x29, 0x07, 0x34, 0x12, 0x46});  // shuttle right, SetMaxResolution, UpdateRequest

  struct Want {
    uint8_t op;
    size_t offset;  // of the handed-on data in the stream (after the opcode)
    size_t len;
  };
  const Want wants[] = {{0x01, 0, 0}, {0x13, 2, 1},  {0x18, 4, 6},  {0x40, 11, 4},
                        {0x20, 0, 0}, {0x42, 17, 1}, {0x18, 19, 8}, {0x03, 28, 24},
                        {0x29, 0, 0}, {0x07, 54, 2}, {0x46, 0, 0}};
  MemorySource source{stream};
  ControlPayloadBuffer buffer;
  for (const Want& want : wants) {
    uint8_t op = 0;
    ASSERT_TRUE(MemorySource::Read(&source, &op, 1));
    ASSERT_EQ(op, want.op);
    const ControlReadResult result =
        ReadControlPayload(FindSessionRule(op), MemorySource::Read, &source, buffer);
    ASSERT_EQ(result.status, ControlReadStatus::Ok) << int{op};
    ASSERT_EQ(result.len, want.len) << int{op};
    if (want.len == 0) {
      EXPECT_EQ(result.data, nullptr);
    } else {
      EXPECT_EQ(std::memcmp(result.data, stream.data() + want.offset, want.len), 0) << int{op};
    }
  }
  EXPECT_EQ(source.pos, stream.size());
}

TEST(ControlPayloadReaderTest, LongestPayloadsFitTheBuffer) {
  struct Case {
    uint8_t op;
    size_t len;
  };
  for (const Case c : {Case{0x18, 261}, Case{0x13, 256}, Case{0x40, 256}, Case{0x0E, 32}}) {
    std::vector<uint8_t> payload(c.len, 0x5C);
    if (c.op == 0x18)
      payload[5] = 255;
    else if (c.len == 256)
      payload[0] = 255;
    MemorySource source{payload};
    ControlPayloadBuffer buffer;
    const ControlReadResult result =
        ReadControlPayload(FindSessionRule(c.op), MemorySource::Read, &source, buffer);
    ASSERT_EQ(result.status, ControlReadStatus::Ok);
    EXPECT_EQ(result.len, c.len);
    EXPECT_EQ(std::vector<uint8_t>(result.data, result.data + result.len), payload);
  }
}

// The connection ends after every possible number of payload bytes: each cut names the message and
// the part that was short, exactly as the control reader logs it.
TEST(ControlPayloadReaderTest, CutAtEveryBytePositionLogsTheRightTruncatedLine) {
  ControlPayloadBuffer buffer;
  size_t cuts = 0;
  for (const auto& [op, want] : TestWire::SessionMessages()) {
    if (want.kind == Kind::None) continue;
    const std::vector<uint8_t> payload = PayloadFor(want, static_cast<uint8_t>(op), 3);
    for (size_t cut = 0; cut < payload.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "opcode " << op << " cut after " << cut << " bytes");
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      ASSERT_TRUE(GWSocket::SendAll(pair[1], payload.data(), cut));
      close(pair[1]);

      std::string name = want.firstName;
      if (want.kind == Kind::Counted && cut >= 1) name = want.secondName;
      if (want.kind == Kind::Snapshot && cut >= 6) name = want.secondName;

      OsLog::CaptureSink sink;
      const ControlReadResult result =
          ReadSessionPayload(pair[0], static_cast<uint8_t>(op), buffer);
      close(pair[0]);
      EXPECT_EQ(result.status, ControlReadStatus::Truncated);
      ASSERT_NE(result.truncatedName, nullptr);
      EXPECT_EQ(result.truncatedName, name);
      EXPECT_TRUE(LoggedExactly(sink, "control: truncated " + name));
      ++cuts;
    }
  }
  EXPECT_GT(cuts, 100u);
}

}  // namespace
}  // namespace Glasswing
