/*
 * Checks the random identifiers: version 4 UUIDs, hex strings and six-digit codes. The functions
 * accept the path of a random source, so most tests pass a small file with known bytes and compare
 * the exact result. Calls without a path use the default source, where only the form and, for
 * UUIDs and hex, the difference between two results can be checked.
 */
#include "foundation/Uuid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "TempDir.h"

namespace Glasswing {
namespace {

using Testing::TempDir;

// Four bytes that read back as value on this machine (the code takes them in native order).
std::string NativeBytes(uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

TEST(UuidTest, NewV4IsCanonicalLowerCaseAndFresh) {
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = Uuid::NewV4Lowercase();
  const std::string b = Uuid::NewV4Lowercase();
  EXPECT_TRUE(std::regex_match(a, canonical)) << a;
  EXPECT_TRUE(std::regex_match(b, canonical)) << b;
  EXPECT_NE(a, b);
}

TEST(UuidTest, NewV4SetsVersionAndVariantOverTheRandomBytes) {
  TempDir temp;
  // All ones show which bits are cleared (ff becomes 4f and bf), all zeros which are set (00
  // becomes 40 and 80).
  const auto device = temp.WriteFile("ones", std::string(16, '\xff'));
  EXPECT_EQ(Uuid::NewV4Lowercase(device.c_str()), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  const auto zeros = temp.WriteFile("zeros", std::string(16, '\0'));
  EXPECT_EQ(Uuid::NewV4Lowercase(zeros.c_str()), "00000000-0000-4000-8000-000000000000");
}

TEST(UuidTest, RandomHexWritesEveryByteHighNibbleFirst) {
  const std::string hex = Uuid::RandomHex(32);
  EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{64}"))) << hex;
  EXPECT_NE(Uuid::RandomHex(32), hex);
  EXPECT_EQ(Uuid::RandomHex(0), "");

  TempDir temp;
  // The explicit length is needed because the first byte is zero, which would otherwise end the
  // string at once.
  const auto device = temp.WriteFile("bytes", std::string("\x00\xab\xff\x10\x0f", 5));
  EXPECT_EQ(Uuid::RandomHex(5, device.c_str()), "00abff100f");
  EXPECT_EQ(Uuid::RandomHex(3, device.c_str()), "00abff");
}

TEST(UuidTest, SixDigitCodeIsTheValueModuloAMillionWithLeadingZeros) {
  TempDir temp;
  // The largest value, 4294967295, leaves 967295 after division by a million; 5 is padded to
  // 000005.
  struct Case {
    uint32_t value;
    const char* code;
  } cases[] = {{4294967295u, "967295"},
               {5, "000005"},
               {0, "000000"},
               {1000000, "000000"},
               {123456789, "456789"}};
  for (const auto& c : cases) {
    const auto device = temp.WriteFile("v" + std::to_string(c.value), NativeBytes(c.value));
    EXPECT_EQ(Uuid::Random6DigitCode(device.c_str()), c.code) << c.value;
  }
  EXPECT_TRUE(std::regex_match(Uuid::Random6DigitCode(), std::regex("[0-9]{6}")));
}

// A random source that fails gives an empty value, never a default one.
TEST(UuidTest, FailingRandomSourceGivesEmptyValues) {
  TempDir temp;
  const std::string missing = (temp.Path() / "missing").string();
  // Three bytes are fewer than the four or sixteen that the calls below need, so a partial read
  // must count as a failure.
  const std::string shortFile = temp.WriteFile("short", "abc").string();
  const std::string folder = temp.Path().string();  // opens, but every read fails
  for (const std::string& device : {missing, shortFile, folder}) {
    EXPECT_EQ(Uuid::Random6DigitCode(device.c_str()), "") << device;
    EXPECT_EQ(Uuid::RandomHex(4, device.c_str()), "") << device;
    EXPECT_EQ(Uuid::NewV4Lowercase(device.c_str()), "") << device;
  }
}

}  // namespace
}  // namespace Glasswing
