/*
 * Checks how the phone's hello is parsed piece by piece: opcode 0x30, then id, name and proof,
 * each behind a one-byte length. FeedInPieces plays the connection and stops once the reader
 * leaves Reading. The tests compare the final state, the bytes taken and the fields, so an
 * over-read shows as well as a wrong result.
 */
#include "net/ClientHelloReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerTestSupport.h"

namespace Glasswing {
namespace {

using State = ClientHelloReader::State;
using Testing::Bytes;
using Testing::ClientHello;

// Feeds bytes in pieces of at most `piece`, never more than the reader wants; the final state and
// how many bytes it took.
struct Fed {
  State state;
  size_t taken;
};
Fed FeedInPieces(ClientHelloReader& reader, const Bytes& bytes, size_t piece) {
  size_t at = 0;
  // A refusal or a complete hello ends the loop with bytes left over; input that runs out leaves
  // the state at Reading.
  while (reader.Current() == State::Reading && at < bytes.size()) {
    const size_t n = std::min({piece, reader.Wanted(), bytes.size() - at});
    EXPECT_GT(n, 0u);
    reader.Feed(bytes.data() + at, n);
    at += n;
  }
  return {reader.Current(), at};
}

TEST(ClientHelloReaderTest, GathersTheThreeFieldsHoweverTheBytesArrive) {
  const std::string id64(64, 'i');
  const std::string name128(128, 'n');
  const std::string proof128(128, 'p');
  struct Case {
    const char* what;
    std::string id, name, proof;
  };
  const std::vector<Case> cases = {
      {"longest fields", id64, name128, proof128},
      {"empty name and proof", "id", "", ""},
      {"all empty", "", "", ""},
      {"a proof", "3F2504E0", "Anna's phone", std::string(57, '\x01')},
  };
  for (const Case& c : cases) {
    // The longest hello here is 324 bytes (opcode, three lengths, 64 + 128 + 128), so at 500 only
    // Wanted() limits a piece.
    for (size_t piece : {1u, 2u, 7u, 500u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << piece);
      Bytes bytes = ClientHello(c.id, c.name, c.proof);
      const size_t helloSize = bytes.size();
      bytes.push_back(0x32);  // the next message must not be taken
      ClientHelloReader reader;
      const Fed fed = FeedInPieces(reader, bytes, piece);
      EXPECT_EQ(fed.state, State::Complete);
      EXPECT_EQ(fed.taken, helloSize);
      EXPECT_EQ(reader.Wanted(), 0u);
      EXPECT_EQ(reader.Message().id, c.id);
      EXPECT_EQ(reader.Message().name, c.name);
      EXPECT_EQ(reader.Message().proof, c.proof);
    }
  }
}

TEST(ClientHelloReaderTest, RefusesAnotherOpcodeAndOverlongFields) {
  struct Case {
    const char* what;
    Bytes bytes;
    State state;
    size_t taken;  // bytes taken before the reader stopped
  };
  // An overlong field is refused at its length byte, before its content: for the name, opcode 1 +
  // id length 1 + id 2 + name length 1 = 5 bytes taken.
  const std::vector<Case> cases = {
      {"another opcode", {0x32, '1', '2'}, State::NotAHello, 1},
      {"id of 65", ClientHello(std::string(65, 'i'), "n"), State::Malformed, 2},
      {"name of 129", ClientHello("id", std::string(129, 'n')), State::Malformed, 5},
      {"proof of 129", ClientHello("id", "n", std::string(129, 'p')), State::Malformed, 7},
      {"cut short", {0x30, 2, 'i'}, State::Reading, 3},
      {"nothing yet", {}, State::Reading, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientHelloReader reader;
    const Fed fed = FeedInPieces(reader, c.bytes, 1);
    EXPECT_EQ(fed.state, c.state);
    EXPECT_EQ(fed.taken, c.taken);
    // Even a refused first byte counts as started; only empty input does not.
    EXPECT_EQ(reader.Started(), !c.bytes.empty());
  }
  // The refused opcode stays readable after the reader has stopped.
  ClientHelloReader reader;
  const uint8_t other = 0x09;
  reader.Feed(&other, 1);
  EXPECT_EQ(reader.Opcode(), 0x09);
  EXPECT_EQ(reader.Wanted(), 0u);
}

}  // namespace
}  // namespace Glasswing
