/*
 * Checks the hash against published examples, against stored digests for every length from 0 to
 * 130, and for reuse of one object. Each stored digest is compared with the one-call Hash and with
 * an object fed in pieces, which exercises the buffering of partial blocks between Update calls.
 */
#include "foundation/Sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Hex.h"

namespace Glasswing {
namespace {

std::string HexOf(const Sha256::Digest& digest) { return ToHex(digest.data(), digest.size()); }

// Feeds message to one object in pieces of the given sizes, cycling through them.
std::string DigestInPieces(const std::vector<uint8_t>& message, const std::vector<size_t>& pieces) {
  Sha256 sha;
  size_t offset = 0;
  for (size_t i = 0; offset < message.size(); ++i) {
    // The last piece is cut to what remains. A size of 0 makes an empty Update, but a list of
    // nothing but zeros would never finish.
    const size_t take = std::min(pieces[i % pieces.size()], message.size() - offset);
    sha.Update(message.data() + offset, take);
    offset += take;
  }
  return HexOf(sha.Finish());
}

TEST(Sha256Test, Fips180Examples) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(Sha256::Hash(c.message.data(), c.message.size())), c.digest)
        << c.message.size() << " bytes";
  }
}

// Every length 0..130 (one, two and three blocks, each padding case) in several splits, against
// digests from an independent implementation.
TEST(Sha256Test, EveryLengthInEverySplitMatchesIndependentDigests) {
  static const char* const kExpected[] = {
#include "Sha256PrefixDigests.inc"
  };
  constexpr size_t kLengths = sizeof(kExpected) / sizeof(kExpected[0]);
  // Ties the included list to lengths 0 to 130, as the index of a digest is its message length.
  static_assert(kLengths == 131);
  // The first split exceeds every message, so it is a single Update. The others fall on or beside
  // the 64-byte block edge: 55 bytes is the most that leaves room for padding in the same block,
  // and 3 + 61 fills one exactly before an empty piece.
  const std::vector<std::vector<size_t>> splits = {{1 << 20}, {1},        {64},          {63},
                                                   {65},      {55, 1, 8}, {3, 61, 0, 7}, {127, 2}};
  for (size_t n = 0; n < kLengths; ++n) {
    std::vector<uint8_t> message(n);
    // Gives 7, 38, 69 and so on. No value repeats within 130 bytes, so a misplaced byte changes
    // the message.
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>((i * 31 + 7) % 251);
    EXPECT_EQ(HexOf(Sha256::Hash(message.data(), n)), kExpected[n]) << "length " << n;
    for (const auto& pieces : splits) {
      EXPECT_EQ(DigestInPieces(message, pieces), kExpected[n])
          << "length " << n << ", first piece " << pieces[0];
    }
  }
}

TEST(Sha256Test, FinishedOrResetObjectHashesTheNextMessageAfresh) {
  Sha256 sha;
  sha.Update("abc", 3);
  const std::string first = HexOf(sha.Finish());
  sha.Update("abc", 3);
  EXPECT_EQ(HexOf(sha.Finish()), first);
  // These 15 bytes do not fill a block; left behind by Reset, they would be hashed ahead of "abc".
  sha.Update("some other text", 15);
  sha.Reset();
  sha.Update("abc", 3);
  EXPECT_EQ(HexOf(sha.Finish()), first);
}

}  // namespace
}  // namespace Glasswing
