#include "foundation/HostInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;
using HostInfo::HostApp;

TEST(HostInfoTest, ClassifyPrefersBundleIdThenExecutableInRuleOrder) {
  struct Case {
    const char* bundle;
    const char* executable;
    HostApp expected;
  } cases[] = {
      {"com.adobe.AfterEffects", "", HostInfo::AfterEffects},
      {"com.adobe.ame.application", "", HostInfo::MediaEncoder},
      {"com.adobe.PremierePro.25", "", HostInfo::Premiere},
      {"com.adobe.MediaEncoder", "", HostInfo::MediaEncoder},
      // "ame" anywhere in the bundle id wins, over the executable too.
      {"com.example.game", "/Applications/Adobe Premiere Pro 2025", HostInfo::MediaEncoder},
      {"com.adobe.PremierePro", "/x/After Effects", HostInfo::Premiere},
      // Rule order inside the bundle id: "aftereffects" before "ame".
      {"com.ame.aftereffects", "", HostInfo::AfterEffects},
      {"com.example.other", "/x/Adobe Premiere Pro 2025", HostInfo::Premiere},
      {"", "/Applications/After Effects.app/Contents/MacOS/After Effects", HostInfo::AfterEffects},
      {"", "/opt/AfterFX", HostInfo::AfterEffects},
      {"", "Adobe Media Encoder 2025", HostInfo::MediaEncoder},
      {"", "/Applications/Adobe Premiere Pro 2025", HostInfo::Premiere},
      {"", "/usr/bin/PREMIERE", HostInfo::Premiere},
      // Executable rule order: "media encoder" before "premiere".
      {"", "premiere media encoder", HostInfo::MediaEncoder},
      // Only the last path component counts.
      {"", "/Applications/Adobe Premiere Pro 2025/helper", HostInfo::UnknownHost},
      {"", "/x/mediaencoder", HostInfo::UnknownHost},
      {"", "", HostInfo::UnknownHost},
      {"", "/usr/bin/resolve", HostInfo::UnknownHost},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostInfo::Classify(c.bundle, c.executable), c.expected)
        << "bundle '" << c.bundle << "', executable '" << c.executable << "'";
  }
}

TEST(HostInfoTest, DerivedNamesFollowTheHostTable) {
  struct Case {
    int app;
    const char* mdnsId;
    const char* displayName;
    const char* trustedLeaf;
    int port;
  } cases[] = {
      {0, "a1b2", "Studio Mac \xE2\x80\x94 Premiere", "trusted.json", 47100},
      {1, "a1b2-ae", "Studio Mac \xE2\x80\x94 After Effects", "trusted-ae.json", 47110},
      {2, "a1b2-ame", "Studio Mac \xE2\x80\x94 Media Encoder", "trusted-ame.json", 47120},
      {3, "a1b2-x", "Studio Mac \xE2\x80\x94 Unknown Host", "trusted-x.json", 47130},
      {7, "a1b2-x", "Studio Mac \xE2\x80\x94 Unknown Host", "trusted-x.json", 47130},
      {9, "a1b2-x", "Studio Mac \xE2\x80\x94 Unknown Host", "trusted-x.json", 47130},
  };
  for (const auto& c : cases) {
    const auto app = static_cast<HostApp>(c.app);
    EXPECT_EQ(HostInfo::DerivedMdnsId("a1b2", app), c.mdnsId) << c.app;
    EXPECT_EQ(HostInfo::DerivedDisplayName("Studio Mac", app), c.displayName) << c.app;
    EXPECT_EQ(HostInfo::TrustedFileLeaf(app), c.trustedLeaf) << c.app;
    EXPECT_EQ(HostInfo::ControlPort(app), c.port) << c.app;
  }
  EXPECT_EQ(HostInfo::DerivedDisplayName("", HostInfo::Premiere), " \xE2\x80\x94 Premiere");
}

// The real detection reads the running executable's name, so each case copies the probe program
// under a host-like name and runs the copy in a fresh process. (A symlink would not do: the
// process's executable resolves to the link's target.)
TEST(HostInfoTest, DetectedHostComesFromTheExecutableName) {
  struct Case {
    const char* relativePath;
    int expected;
  } cases[] = {
      {"Adobe Premiere Pro 2025", 0},
      {"After Effects.app/Contents/MacOS/After Effects", 1},
      {"AfterFX", 1},
      {"Adobe Media Encoder 2025", 2},
      {"Premiere.app/Contents/MacOS/foundation_probe", 3},
  };
  Testing::TempDir temp;
  for (const auto& c : cases) {
    const fs::path exe = temp.Path() / c.relativePath;
    fs::create_directories(exe.parent_path());
    ASSERT_TRUE(fs::copy_file(GW_FOUNDATION_PROBE, exe));
    const auto result = Testing::RunChild(exe.string(), {"host"});
    EXPECT_EQ(result.exitCode, 0) << c.relativePath;
    EXPECT_EQ(result.output, std::to_string(c.expected) + "\n") << c.relativePath;
  }
}

TEST(HostInfoTest, DetectedHostIsFixedForTheLifeOfTheProcess) {
  Testing::TempDir temp;
  const fs::path exe = temp.Path() / "Adobe Premiere Pro 2025";
  ASSERT_TRUE(fs::copy_file(GW_FOUNDATION_PROBE, exe));
  const fs::path renamed = temp.Path() / "AfterFX";
  const auto result = Testing::RunChild(exe.string(), {"host", renamed.string()});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "0\n0\n");
  // A fresh process under the new name sees the new name.
  EXPECT_EQ(Testing::RunChild(renamed.string(), {"host"}).output, "1\n");
}

}  // namespace
}  // namespace Glasswing
