/*
 * Checks how a machine name is judged to be arm64 and how that answer becomes the processor byte
 * and display name. The first two tests use fixed inputs; the last compares the live reading with
 * the uname program's.
 */
#include "transmit/HostPlatform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "transmit/AnnouncementPayloads.h"

namespace Glasswing {
namespace {

TEST(HostPlatformTest, MachineNames) {
  EXPECT_TRUE(IsArm64MachineName("arm64"));
  EXPECT_TRUE(IsArm64MachineName("aarch64"));
  EXPECT_FALSE(IsArm64MachineName("x86_64"));
  EXPECT_FALSE(IsArm64MachineName("i686"));
  EXPECT_FALSE(IsArm64MachineName("armv7l"));
  EXPECT_FALSE(IsArm64MachineName(""));
}

TEST(HostPlatformTest, ProcessorByteAndName) {
  EXPECT_EQ(ProcessorByteFor(true), kProcessorArm64);
  EXPECT_EQ(ProcessorByteFor(false), kProcessorOther);
  EXPECT_EQ(ProcessorByteFor(std::nullopt), kProcessorOther);  // a failed read is not arm64
  EXPECT_STREQ(ProcessorName(kProcessorArm64), "Apple silicon");
  EXPECT_STREQ(ProcessorName(kProcessorOther), "Intel");
}

// The answer must be this machine's, as the uname program reports it.
TEST(HostPlatformTest, ReadsThisMachine) {
  FILE* pipe = popen("uname -m", "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[64] = {};
  const bool got = fgets(buffer, sizeof buffer, pipe) != nullptr;
  pclose(pipe);
  ASSERT_TRUE(got);
  // fgets keeps the newline that ends uname's output, so "arm64\n" must lose it before the exact
  // comparison below.
  std::string machine(buffer);
  while (!machine.empty() && (machine.back() == '\n' || machine.back() == '\r')) machine.pop_back();

  const std::optional<bool> isArm64 = ReadMachineIsArm64();
  ASSERT_TRUE(isArm64.has_value());
  // Both spellings count: macOS reports arm64 where Linux reports aarch64.
  EXPECT_EQ(*isArm64, machine == "aarch64" || machine == "arm64") << machine;
}

}  // namespace
}  // namespace Glasswing
